// translateRe2Pattern: one left-to-right pass over the RE2 text that accepts exactly what
// RE2's parser accepts. Whatever both target engines read as RE2 does is copied byte for
// byte; only the constructs they read differently are respelled. Groups are tracked with
// an explicit stack, so a pattern of any nesting depth is handled without recursion.
#include "pattern/pattern_translate.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace crdforge {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
// Beyond ASCII, RE2's simple case folding ties exactly two code points to ASCII letters.
constexpr char32_t kLongS = 0x17F;    // folds with s and S
constexpr char32_t kKelvin = 0x212A;  // folds with k and K
// The highest code point that has a case mapping or is the target of one.
constexpr char32_t kLastCased = 0x1E943;
// RE2's limit on a count, and on the product of the counts of nested repetitions.
constexpr int kMaxRepeat = 1000;

// Perl classes are ASCII in RE2, whatever the engine's own \d, \w and \s mean.
// End of text (RE2's "$" and \z): ECMAScript has no \z and Python's "$" also matches before
// a final line feed, so both get "no character follows".
constexpr std::string_view kEndOfText = "(?![\\s\\S])";

// The names \p{...} takes in RE2 (general categories, scripts, Any), sorted by byte.
constexpr std::string_view kUnicodeGroups[] = {
    "Adlam",
    "Ahom",
    "Anatolian_Hieroglyphs",
    "Any",
    "Arabic",
    "Armenian",
    "Avestan",
    "Balinese",
    "Bamum",
    "Bassa_Vah",
    "Batak",
    "Bengali",
    "Bhaiksuki",
    "Bopomofo",
    "Brahmi",
    "Braille",
    "Buginese",
    "Buhid",
    "C",
    "Canadian_Aboriginal",
    "Carian",
    "Caucasian_Albanian",
    "Cc",
    "Cf",
    "Chakma",
    "Cham",
    "Cherokee",
    "Chorasmian",
    "Co",
    "Common",
    "Coptic",
    "Cs",
    "Cuneiform",
    "Cypriot",
    "Cypro_Minoan",
    "Cyrillic",
    "Deseret",
    "Devanagari",
    "Dives_Akuru",
    "Dogra",
    "Duployan",
    "Egyptian_Hieroglyphs",
    "Elbasan",
    "Elymaic",
    "Ethiopic",
    "Georgian",
    "Glagolitic",
    "Gothic",
    "Grantha",
    "Greek",
    "Gujarati",
    "Gunjala_Gondi",
    "Gurmukhi",
    "Han",
    "Hangul",
    "Hanifi_Rohingya",
    "Hanunoo",
    "Hatran",
    "Hebrew",
    "Hiragana",
    "Imperial_Aramaic",
    "Inherited",
    "Inscriptional_Pahlavi",
    "Inscriptional_Parthian",
    "Javanese",
    "Kaithi",
    "Kannada",
    "Katakana",
    "Kawi",
    "Kayah_Li",
    "Kharoshthi",
    "Khitan_Small_Script",
    "Khmer",
    "Khojki",
    "Khudawadi",
    "L",
    "Lao",
    "Latin",
    "Lepcha",
    "Limbu",
    "Linear_A",
    "Linear_B",
    "Lisu",
    "Ll",
    "Lm",
    "Lo",
    "Lt",
    "Lu",
    "Lycian",
    "Lydian",
    "M",
    "Mahajani",
    "Makasar",
    "Malayalam",
    "Mandaic",
    "Manichaean",
    "Marchen",
    "Masaram_Gondi",
    "Mc",
    "Me",
    "Medefaidrin",
    "Meetei_Mayek",
    "Mende_Kikakui",
    "Meroitic_Cursive",
    "Meroitic_Hieroglyphs",
    "Miao",
    "Mn",
    "Modi",
    "Mongolian",
    "Mro",
    "Multani",
    "Myanmar",
    "N",
    "Nabataean",
    "Nag_Mundari",
    "Nandinagari",
    "Nd",
    "New_Tai_Lue",
    "Newa",
    "Nko",
    "Nl",
    "No",
    "Nushu",
    "Nyiakeng_Puachue_Hmong",
    "Ogham",
    "Ol_Chiki",
    "Old_Hungarian",
    "Old_Italic",
    "Old_North_Arabian",
    "Old_Permic",
    "Old_Persian",
    "Old_Sogdian",
    "Old_South_Arabian",
    "Old_Turkic",
    "Old_Uyghur",
    "Oriya",
    "Osage",
    "Osmanya",
    "P",
    "Pahawh_Hmong",
    "Palmyrene",
    "Pau_Cin_Hau",
    "Pc",
    "Pd",
    "Pe",
    "Pf",
    "Phags_Pa",
    "Phoenician",
    "Pi",
    "Po",
    "Ps",
    "Psalter_Pahlavi",
    "Rejang",
    "Runic",
    "S",
    "Samaritan",
    "Saurashtra",
    "Sc",
    "Sharada",
    "Shavian",
    "Siddham",
    "SignWriting",
    "Sinhala",
    "Sk",
    "Sm",
    "So",
    "Sogdian",
    "Sora_Sompeng",
    "Soyombo",
    "Sundanese",
    "Syloti_Nagri",
    "Syriac",
    "Tagalog",
    "Tagbanwa",
    "Tai_Le",
    "Tai_Tham",
    "Tai_Viet",
    "Takri",
    "Tamil",
    "Tangsa",
    "Tangut",
    "Telugu",
    "Thaana",
    "Thai",
    "Tibetan",
    "Tifinagh",
    "Tirhuta",
    "Toto",
    "Ugaritic",
    "Vai",
    "Vithkuqi",
    "Wancho",
    "Warang_Citi",
    "Yezidi",
    "Yi",
    "Z",
    "Zanabazar_Square",
    "Zl",
    "Zp",
    "Zs",
};

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

struct Flags {
  bool fold = false;       // i
  bool multiLine = false;  // m
  bool dotAll = false;     // s
};

bool isAsciiAlnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The characters that ECMAScript in u mode lets a backslash escape.
bool isSyntaxChar(char32_t c) {
  return c < 0x80 &&
         std::string_view("^$\\.*+?()[]{}|/").find(static_cast<char>(c)) != std::string_view::npos;
}

// The code point at `pos` and its length in bytes, or 0 when no well-formed sequence is there.
size_t decodeAt(std::string_view s, size_t pos, char32_t& cp) {
  Utf8Decoded d = decodeUtf8(s.substr(pos));
  cp = d.codePoint;
  return d.status == Utf8Status::Ok ? d.length : 0;
}

void appendHex(std::string& out, char32_t cp, int digits) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(cp >> shift) & 0xF];
}

// One code point as both engines read it, inside a class or outside one.
void appendCodePoint(std::string& out, char32_t cp, bool inClass) {
  if (isSyntaxChar(cp) || (inClass && cp == '-')) {
    out += '\\';
    out += static_cast<char>(cp);
  } else if (cp == '&' || cp == '~') {
    // Doubled inside a class, Python warns of set operations to come.
    out += "\\x";
    appendHex(out, cp, 2);
  } else if (cp >= '\t' && cp <= '\r') {
    out += '\\';
    out += "tnvfr"[cp - '\t'];
  } else if ((cp >= 0x20 && cp < 0x7F) || cp > 0xFFFF) {
    appendUtf8(out, cp);
  } else if (cp < 0x100) {
    out += "\\x";
    appendHex(out, cp, 2);
  } else {
    out += "\\u";
    appendHex(out, cp, 4);
  }
}

Ranges normalized(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const auto& [lo, hi] : r) {
    if (!out.empty() && lo <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, hi);
    } else {
      out.emplace_back(lo, hi);
    }
  }
  return out;
}

Ranges complement(const Ranges& r) {
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : normalized(r)) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= kMaxCodePoint) out.emplace_back(next, kMaxCodePoint);
  return out;
}

// Whether a code point may take part in case folding: it has a simple case mapping of
// its own or is a cased letter (the target of another's mapping, like U+00DF). The case
// mappings and the general category come with ICU's code; the full property lookup would
// pull in ICU's data library, so this errs towards "cased", which only keeps a pattern as
// written.
bool mayHaveCase(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_tolower(u) != u || u_toupper(u) != u || u_totitle(u) != u ||
         u_foldCase(u, U_FOLD_CASE_DEFAULT) != u || u_islower(u) || u_isupper(u) || u_istitle(u);
}

// The code points beyond ASCII that may have a case, except the two whose RE2 orbits we
// know (U+017F, U+212A), as sorted disjoint ranges. Built once, on the first pattern that
// folds a range reaching beyond ASCII; a range is then answered by one binary search.
const Ranges& casedBeyondAscii() {
  static const Ranges kCased = [] {
    Ranges r;
    for (char32_t c = 0x80; c <= kLastCased; ++c) {
      if (c == kLongS || c == kKelvin || !mayHaveCase(c)) continue;
      if (!r.empty() && r.back().second + 1 == c) {
        r.back().second = c;
      } else {
        r.emplace_back(c, c);
      }
    }
    return r;
  }();
  return kCased;
}

bool anyCasedBeyondAscii(char32_t lo, char32_t hi) {
  lo = std::max<char32_t>(lo, 0x80);
  if (lo > hi || lo > kLastCased) return false;
  const Ranges& cased = casedBeyondAscii();
  auto it = std::lower_bound(cased.begin(), cased.end(), lo,
                             [](const auto& range, char32_t c) { return range.second < c; });
  return it != cased.end() && it->first <= hi;
}

// Adds the case variants RE2 would match under the i flag. False when a code point beyond
// ASCII has a case whose full folding orbit is not something we can spell exactly.
bool addCaseVariants(Ranges& r) {
  Ranges added;
  for (const auto& [lo, hi] : r) {
    for (char32_t c = lo; c <= std::min<char32_t>(hi, 0x7F); ++c) {
      if (c >= 'a' && c <= 'z') added.emplace_back(c - 32, c - 32);
      if (c >= 'A' && c <= 'Z') added.emplace_back(c + 32, c + 32);
      if (c == 'k' || c == 'K') added.emplace_back(kKelvin, kKelvin);
      if (c == 's' || c == 'S') added.emplace_back(kLongS, kLongS);
    }
    if (lo <= kLongS && kLongS <= hi) added.insert(added.end(), {{'S', 'S'}, {'s', 's'}});
    if (lo <= kKelvin && kKelvin <= hi) added.insert(added.end(), {{'K', 'K'}, {'k', 'k'}});
    if (anyCasedBeyondAscii(lo, hi)) return false;
  }
  r.insert(r.end(), added.begin(), added.end());
  return true;
}

// The members of `set` without the surrogates: RE2 matches UTF-8 text, where none can
// appear, while a u-flag RegExp would match a lone one.
Ranges withoutSurrogates(const Ranges& set) {
  Ranges out;
  for (const auto& [lo, hi] : set) {
    if (hi < kFirstSurrogate || lo > kLastSurrogate) {
      out.emplace_back(lo, hi);
      continue;
    }
    if (lo < kFirstSurrogate) out.emplace_back(lo, kFirstSurrogate - 1);
    if (hi > kLastSurrogate) out.emplace_back(kLastSurrogate + 1, hi);
  }
  return out;
}

void appendClass(std::string& out, const Ranges& members, bool negated) {
  Ranges set = withoutSurrogates(normalized(members));
  if (set.empty()) {
    // "[]" is no class at all in Python.
    out += negated ? "[\\s\\S]" : kNeverMatches;
    return;
  }
  out += negated ? "[^" : "[";
  for (const auto& [lo, hi] : set) {
    appendCodePoint(out, lo, true);
    if (hi == lo) continue;
    if (hi > lo + 1) out += '-';
    appendCodePoint(out, hi, true);
  }
  out += ']';
}

// The ASCII ranges of a Perl class letter (d, s, w) or POSIX class name.
bool namedRanges(std::string_view name, Ranges& r) {
  struct Named {
    std::string_view name;
    Ranges ranges;
  };
  static const Named kNamed[] = {
      {"d", {{'0', '9'}}},
      {"s", {{'\t', '\n'}, {'\f', '\r'}, {' ', ' '}}},
      {"w", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}, {'_', '_'}}},
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0, 0x7F}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0, 0x1F}, {0x7F, 0x7F}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}, {'_', '_'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  for (const Named& n : kNamed) {
    if (n.name == name) {
      r = n.ranges;
      return true;
    }
  }
  return false;
}

// Whether RE2 takes a code point in a group name: letters, marks, decimal digits, letter
// numbers and connector punctuation, as Python 3 does.
bool isNameChar(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_UPPERCASE_LETTER:
  case U_LOWERCASE_LETTER:
  case U_TITLECASE_LETTER:
  case U_MODIFIER_LETTER:
  case U_OTHER_LETTER:
  case U_LETTER_NUMBER:
  case U_NON_SPACING_MARK:
  case U_COMBINING_SPACING_MARK:
  case U_DECIMAL_DIGIT_NUMBER:
  case U_CONNECTOR_PUNCTUATION:
    return true;
  default:
    return false;
  }
}

// What the output holds last, for a repetition that may follow.
struct Operand {
  bool present = false;  // false after "(", "|" and at the start: nothing to repeat
  size_t start = 0;      // where its text begins in the output
  bool wrap = false;     // an assertion or a repetition: both engines want a group around it
  int counts = 1;        // the largest product of the counts of repetitions nested in it
};

struct Group {
  Flags flags;      // to restore at ")"
  size_t start;     // where "(" is in the output
  int outerCounts;  // the enclosing level's largest product so far
};

class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  PatternTranslation run() {
    while (pos_ < in_.size()) {
      if (!step()) return {PatternOutcome::Refused, std::string(kNeverMatches)};
    }
    if (!groups_.empty()) {
      return {PatternOutcome::Refused, std::string(kNeverMatches)};  // a group left open
    }
    if (inexact_) return {PatternOutcome::KeptAsWritten, std::string(in_)};
    return {PatternOutcome::Respelled, withGroupsOpened()};
  }

 private:
  // One token of RE2's grammar; false when RE2 refuses it.
  bool step() {
    afterRepetition_ = repeated_;
    repeated_ = false;
    switch (in_[pos_]) {
    case '(':
      return openGroup();
    case ')':
      return closeGroup();
    case '|':
      out_ += '|';
      ++pos_;
      top_ = Operand{};
      return true;
    case '*':
    case '+':
    case '?':
      return repetition(1, 0, -1, false);
    case '{': {
      int min = 0;
      int max = 0;
      size_t len = countedRepetition(min, max);
      // A brace that starts no repetition is literal.
      if (len == 0) return atom("\\{", 1);
      return repetition(len, min, max, true);
    }
    case '}':
      return atom("\\}", 1);
    case ']':
      return atom("\\]", 1);
    case '[':
      return characterClass();
    case '.':
      return atom(flags_.dotAll ? "[\\s\\S]" : "[^\\n]", 1);
    case '^':
      // Positive lookarounds only where nothing need be around: V8 tries a u-flag pattern
      // between the two halves of a surrogate pair too, and sees no character on either
      // side there, so a negative one alone would match.
      return assertion(flags_.multiLine ? "(?:^|(?<=\\n))" : "^", 1);
    case '$':
      return assertion(flags_.multiLine ? "(?![^\\n])" : kEndOfText, 1);
    case '\\':
      return escape();
    default:
      return literal();
    }
  }

  // Writes `text` for the next `len` bytes of input as the operand of what may follow.
  bool atom(std::string_view text, size_t len, bool isAssertion = false) {
    top_ = Operand{true, out_.size(), isAssertion, 1};
    out_.append(text);
    pos_ += len;
    return true;
  }

  bool assertion(std::string_view text, size_t len) { return atom(text, len, true); }

  bool copyAtom(size_t len) { return atom(in_.substr(pos_, len), len); }

  // A construct without an exact respelling: parsing goes on, so that a later error still
  // counts, but the output no longer matters.
  bool inexact(size_t len) {
    inexact_ = true;
    return atom("", len);
  }

  // The output with "(?:" written where a repetition needed a group around its operand.
  // The openings are kept aside while the pass runs, so that wrapping a long operand
  // again and again does not move its text each time.
  std::string withGroupsOpened() {
    if (opens_.empty()) return std::move(out_);
    std::sort(opens_.begin(), opens_.end());
    std::string s;
    s.reserve(out_.size() + 3 * opens_.size());
    size_t from = 0;
    for (size_t at : opens_) {
      s.append(out_, from, at - from);
      s += "(?:";
      from = at;
    }
    s.append(out_, from, std::string::npos);
    return s;
  }

  void pushGroup(std::string_view text, size_t len) {
    groups_.push_back(Group{flags_, out_.size(), levelCounts_});
    out_.append(text);
    pos_ += len;
    top_ = Operand{};
    levelCounts_ = 1;
  }

  bool closeGroup() {
    if (groups_.empty()) return false;
    Group g = groups_.back();
    groups_.pop_back();
    flags_ = g.flags;
    out_ += ')';
    ++pos_;
    top_ = Operand{true, g.start, false, levelCounts_};
    levelCounts_ = std::max(g.outerCounts, levelCounts_);
    return true;
  }

  // "(", "(?:", "(?P<name>", "(?<name>", "(?flags)" and "(?flags:".
  bool openGroup() {
    std::string_view rest = in_.substr(pos_);
    if (!rest.starts_with("(?")) {
      pushGroup("(", 1);
      return true;
    }
    // "(?<name>" is Go's spelling since Go 1.22, which API servers built with it accept.
    size_t nameAt = rest.starts_with("(?P<") ? 4 : rest.starts_with("(?<") ? 3 : 0;
    if (rest.starts_with("(?P") && nameAt == 0) return false;
    if (nameAt > 0) {
      size_t close = rest.find('>', nameAt);
      if (close == std::string_view::npos || close == nameAt) return false;
      std::string_view name = rest.substr(nameAt, close - nameAt);
      for (size_t i = 0; i < name.size();) {
        char32_t cp;
        size_t n = decodeAt(name, i, cp);
        if (n == 0 || !isNameChar(cp)) return false;
        i += n;
      }
      // Names mean nothing to a match, and the two engines spell them differently.
      pushGroup("(", close + 1);
      return true;
    }
    Flags changed = flags_;
    bool negated = false;
    bool sawFlag = false;
    for (size_t i = 2; i < rest.size(); ++i) {
      switch (rest[i]) {
      case 'i':
        changed.fold = !negated;
        break;
      case 'm':
        changed.multiLine = !negated;
        break;
      case 's':
        changed.dotAll = !negated;
        break;
      case 'U':
        // Ungreedy changes which match is found, never whether there is one.
        break;
      case '-':
        // "(?-)", "(?i-:" and a second "-" are errors.
        if (negated) return false;
        negated = true;
        sawFlag = false;
        continue;
      case ':':
      case ')':
        if (negated && !sawFlag) return false;
        if (rest[i] == ':') {
          pushGroup("(?:", i + 1);
        } else {
          // "(?i)" writes nothing: what came before stays the operand of a repetition.
          pos_ += i + 1;
        }
        flags_ = changed;
        return true;
      default:
        return false;
      }
      sawFlag = true;
    }
    return false;
  }

  // A decimal count as RE2 reads one: no leading zero, at most 100000000 before the last
  // digit; false otherwise, and then the brace is literal.
  bool count(size_t& i, int& value) const {
    if (i >= in_.size() || !isDigit(in_[i])) return false;
    if (in_[i] == '0' && i + 1 < in_.size() && isDigit(in_[i + 1])) return false;
    value = 0;
    for (; i < in_.size() && isDigit(in_[i]); ++i) {
      if (value >= 100000000) return false;
      value = value * 10 + (in_[i] - '0');
    }
    return true;
  }

  // The length of the repetition "{n}", "{n,}" or "{n,m}" at pos_, with its counts (max -1
  // for none); 0 when the brace starts none.
  size_t countedRepetition(int& min, int& max) const {
    size_t i = pos_ + 1;
    if (!count(i, min)) return 0;
    max = min;
    if (i < in_.size() && in_[i] == ',') {
      ++i;
      max = -1;
      if (i < in_.size() && in_[i] != '}' && !count(i, max)) return 0;
    }
    if (i >= in_.size() || in_[i] != '}') return 0;
    return i + 1 - pos_;
  }

  bool repetition(size_t len, int min, int max, bool counted) {
    // "a**" and "a{2}{3}" are errors, and so is a repetition of nothing.
    if (afterRepetition_ || !top_.present) return false;
    int counts = top_.counts;
    if (counted) {
      if ((max != -1 && max < min) || min > kMaxRepeat || max > kMaxRepeat) return false;
      counts *= std::max(max >= 0 ? max : min, 1);
      if (counts > kMaxRepeat) return false;
    }
    if (top_.wrap) {
      opens_.push_back(top_.start);
      out_ += ')';
    }
    out_.append(in_.substr(pos_, len));
    pos_ += len;
    if (pos_ < in_.size() && in_[pos_] == '?') {
      out_ += '?';
      ++pos_;
    }
    top_.wrap = true;
    top_.counts = counts;
    levelCounts_ = std::max(levelCounts_, counts);
    repeated_ = true;
    return true;
  }

  // A literal code point; under the i flag a letter becomes the class of its case variants.
  bool literal() {
    char32_t cp;
    size_t len = decodeAt(in_, pos_, cp);
    if (len == 0) return false;
    if (!flags_.fold) return copyAtom(len);
    return foldedLiteral(cp, len, true);
  }

  bool foldedLiteral(char32_t cp, size_t len, bool verbatim) {
    Ranges r{{cp, cp}};
    if (flags_.fold && !addCaseVariants(r)) return inexact(len);
    if (r.size() > 1 || !isUnicodeScalarValue(cp)) {
      size_t at = out_.size();
      appendClass(out_, r, false);
      pos_ += len;
      top_ = Operand{true, at, false, 1};
      return true;
    }
    if (verbatim) return copyAtom(len);
    std::string text;
    appendCodePoint(text, cp, false);
    return atom(text, len);
  }

  // A class escape (\d, \D, ...) or POSIX name as ranges, folded under i and then negated,
  // in the order RE2 applies them. False when folding has no exact spelling.
  bool namedClass(std::string_view name, bool negated, Ranges& into) const {
    Ranges r;
    namedRanges(name, r);
    if (flags_.fold && !addCaseVariants(r)) return false;
    if (negated) r = complement(r);
    into.insert(into.end(), r.begin(), r.end());
    return true;
  }

  // \pN, \p{Name}, \p{^Name} and the same with \P at pos_: the length, or 0 when RE2
  // refuses it. Both engines lack RE2's tables, so the pattern is kept as written.
  size_t unicodeGroup() const {
    size_t i = pos_ + 2;
    if (i >= in_.size()) return 0;
    std::string_view name;
    size_t end;
    if (in_[i] == '{') {
      size_t close = in_.find('}', i + 1);
      if (close == std::string_view::npos) return 0;
      name = in_.substr(i + 1, close - i - 1);
      end = close + 1;
    } else {
      char32_t cp;
      size_t n = decodeAt(in_, i, cp);
      if (n == 0) return 0;
      name = in_.substr(i, n);
      end = i + n;
    }
    if (name.starts_with('^')) name.remove_prefix(1);
    if (!std::binary_search(std::begin(kUnicodeGroups), std::end(kUnicodeGroups), name)) return 0;
    return end - pos_;
  }

  // The character of an escape that stands for one code point, starting at the backslash.
  // `verbatim` says whether both engines read the escape's own text the same way.
  bool escapedChar(size_t at, bool inClass, char32_t& cp, size_t& len, bool& verbatim) const {
    if (at + 1 >= in_.size()) return false;  // a trailing backslash
    char e = in_[at + 1];
    len = 2;
    verbatim = true;
    switch (e) {
    case 'a':
      cp = 0x07;
      verbatim = false;
      return true;
    case 'f':
      cp = '\f';
      return true;
    case 't':
      cp = '\t';
      return true;
    case 'n':
      cp = '\n';
      return true;
    case 'r':
      cp = '\r';
      return true;
    case 'v':
      cp = '\v';
      return true;
    case 'x':
      return hexEscape(at, cp, len, verbatim);
    default:
      break;
    }
    if (e >= '0' && e <= '7') {
      // Octal: \0 and up to two more digits, or \1-\7 followed by a digit (RE2 has no
      // back references). Neither target engine reads octal in u mode alike.
      size_t i = at + 1;
      cp = 0;
      while (i < in_.size() && i < at + 4 && in_[i] >= '0' && in_[i] <= '7') {
        cp = cp * 8 + static_cast<char32_t>(in_[i++] - '0');
      }
      if (e != '0' && i == at + 2) return false;
      len = i - at;
      verbatim = false;
      return true;
    }
    unsigned char u = static_cast<unsigned char>(e);
    if (u >= 0x80 || isAsciiAlnum(u)) return false;  // RE2 knows no such escape
    cp = u;
    verbatim = isSyntaxChar(u) || (inClass && u == '-');
    return true;
  }

  // \xHH or \x{H...}: any number of digits in braces, up to U+10FFFF.
  bool hexEscape(size_t at, char32_t& cp, size_t& len, bool& verbatim) const {
    size_t i = at + 2;
    cp = 0;
    if (i < in_.size() && in_[i] == '{') {
      size_t digits = 0;
      for (++i; i < in_.size() && in_[i] != '}'; ++i, ++digits) {
        int v = hexDigitValue(in_[i]);
        if (v < 0) return false;
        cp = cp * 16 + static_cast<char32_t>(v);
        if (cp > kMaxCodePoint) return false;
      }
      if (i >= in_.size() || digits == 0) return false;
      len = i + 1 - at;
      verbatim = false;
      return true;
    }
    if (i + 2 > in_.size() || hexDigitValue(in_[i]) < 0 || hexDigitValue(in_[i + 1]) < 0)
      return false;
    cp = static_cast<char32_t>(hexDigitValue(in_[i]) * 16 + hexDigitValue(in_[i + 1]));
    len = 4;
    return true;
  }

  bool escape() {
    if (pos_ + 1 >= in_.size()) return false;
    char e = in_[pos_ + 1];
    switch (e) {
    case 'A':
      return assertion("^", 2);
    case 'z':
      return assertion(kEndOfText, 2);
    case 'b':
      return assertion("(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))",
                       2);
    case 'B':
      return assertion(
          "(?:(?<=[0-9A-Za-z_])(?=[0-9A-Za-z_])|(?:^|(?<=[^0-9A-Za-z_]))(?![0-9A-Za-z_]))", 2);
    case 'Q':
      return quoted();
    case 'C':
      return inexact(2);  // one byte, which neither engine can take apart from its character
    case 'p':
    case 'P': {
      size_t len = unicodeGroup();
      return len > 0 && inexact(len);
    }
    case 'd':
    case 's':
    case 'w':
    case 'D':
    case 'S':
    case 'W': {
      // Negated as a class of its own: [^...] reads better than the complement.
      Ranges r;
      bool negated = e == 'D' || e == 'S' || e == 'W';
      char lower = static_cast<char>(negated ? e + 32 : e);
      if (!namedClass(std::string_view(&lower, 1), false, r)) return inexact(2);
      std::string text;
      appendClass(text, r, negated);
      return atom(text, 2);
    }
    default:
      break;
    }
    char32_t cp;
    size_t len;
    bool verbatim;
    if (!escapedChar(pos_, false, cp, len, verbatim)) return false;
    return foldedLiteral(cp, len, verbatim);
  }

  // \Q...\E: everything up to \E (or the end) is literal.
  bool quoted() {
    size_t end = in_.find("\\E", pos_ + 2);
    size_t stop = end == std::string_view::npos ? in_.size() : end;
    pos_ += 2;
    while (pos_ < stop) {
      char32_t cp;
      size_t len = decodeAt(in_, pos_, cp);
      if (len == 0 || !foldedLiteral(cp, len, false)) return false;
    }
    if (end != std::string_view::npos) pos_ += 2;
    return true;
  }

  // One member of a class at pos_: single characters and ranges go to `literals`, class
  // escapes and POSIX names (already folded) to `named`; `respell` is set when the class
  // cannot be copied as written, `exact` cleared when it has no exact spelling.
  bool classMember(Ranges& literals, Ranges& named, bool& respell, bool& exact) {
    std::string_view rest = in_.substr(pos_);
    if (rest.starts_with("[:")) {
      size_t close = rest.find(":]", 2);
      if (close != std::string_view::npos) {
        // RE2 refuses a name it does not know, wherever the ":]" is.
        std::string_view name = rest.substr(2, close - 2);
        bool negated = name.starts_with('^');
        if (negated) name.remove_prefix(1);
        Ranges probe;
        if (!namedRanges(name, probe)) return false;
        exact = exact && namedClass(name, negated, named);
        respell = true;
        pos_ += close + 2;
        return true;
      }
    }
    if (rest.size() >= 2 && rest[0] == '\\') {
      char e = rest[1];
      if (e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' || e == 'W') {
        bool negated = e == 'D' || e == 'S' || e == 'W';
        char lower = static_cast<char>(negated ? e + 32 : e);
        exact = exact && namedClass(std::string_view(&lower, 1), negated, named);
        respell = true;
        pos_ += 2;
        return true;
      }
      if (e == 'p' || e == 'P') {
        size_t len = unicodeGroup();
        exact = false;
        pos_ += len;
        return len > 0;
      }
    }
    char32_t lo;
    if (!classChar(lo, respell)) return false;
    char32_t hi = lo;
    if (pos_ + 1 < in_.size() && in_[pos_] == '-' && in_[pos_ + 1] != ']') {
      ++pos_;
      if (!classChar(hi, respell) || hi < lo) return false;
    }
    literals.emplace_back(lo, hi);
    return true;
  }

  bool classChar(char32_t& cp, bool& respell) {
    if (pos_ >= in_.size()) return false;
    if (in_[pos_] == '\\') {
      size_t len;
      bool verbatim;
      if (!escapedChar(pos_, true, cp, len, verbatim)) return false;
      respell = respell || !verbatim;
      pos_ += len;
      return true;
    }
    size_t len = decodeAt(in_, pos_, cp);
    if (len == 0) return false;
    // A bare "[" in a class makes Python warn of nested sets.
    if (cp == '[') respell = true;
    pos_ += len;
    return true;
  }

  bool characterClass() {
    size_t start = pos_++;
    bool negated = pos_ < in_.size() && in_[pos_] == '^';
    if (negated) ++pos_;
    Ranges literals;
    Ranges named;
    // A "]" first is a member in RE2 and Python but closes an empty class in ECMAScript.
    bool respell = flags_.fold || (pos_ < in_.size() && in_[pos_] == ']');
    bool exact = true;
    for (bool first = true; pos_ < in_.size() && (first || in_[pos_] != ']'); first = false) {
      // A literal "-" amid the members is read alike only when escaped.
      if (!first && in_[pos_] == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] != ']') {
        respell = true;
      }
      if (!classMember(literals, named, respell, exact)) return false;
    }
    if (pos_ >= in_.size()) return false;  // no closing "]"
    ++pos_;
    size_t len = pos_ - start;
    pos_ = start;
    if (!exact) return inexact(len);
    if (flags_.fold && !addCaseVariants(literals)) return inexact(len);
    std::string_view text = in_.substr(start, len);
    // Python warns of set operations at doubled "&", "~", "|" and "-".
    for (std::string_view doubled : {"&&", "~~", "||", "--"}) {
      if (text.find(doubled) != std::string_view::npos) respell = true;
    }
    if (!respell) return copyAtom(len);
    literals.insert(literals.end(), named.begin(), named.end());
    std::string spelled;
    appendClass(spelled, literals, negated);
    return atom(spelled, len);
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::vector<size_t> opens_;  // where "(?:" goes into out_, for the repeated assertions
  Flags flags_;
  std::vector<Group> groups_;
  Operand top_;
  int levelCounts_ = 1;           // the largest product of counts in the open group so far
  bool repeated_ = false;         // the token just read was a repetition
  bool afterRepetition_ = false;  // the token before this one was
  bool inexact_ = false;
};

}  // namespace

PatternTranslation translateRe2Pattern(std::string_view re2) { return Translator(re2).run(); }

const PatternTranslation& translateRe2PatternMemo(std::string_view re2) {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const noexcept {
      return std::hash<std::string_view>{}(v);
    }
  };
  // Keys and results both count, with what an entry costs besides, so the memory is
  // bounded however much longer than its pattern a respelling grows (under (?i), seventy
  // times). A result larger than the whole budget is not kept.
  static constexpr size_t kMemoBytes = size_t{1} << 20;
  static constexpr size_t kEntryCost = 96;
  static std::unordered_map<std::string, PatternTranslation, Hash, std::equal_to<>> memo;
  static size_t memoBytes = 0;
  static PatternTranslation unkept;
  if (auto it = memo.find(re2); it != memo.end()) return it->second;
  PatternTranslation t = translateRe2Pattern(re2);
  size_t bytes = re2.size() + t.text.size() + kEntryCost;
  if (bytes > kMemoBytes) {
    unkept = std::move(t);
    return unkept;
  }
  if (memoBytes + bytes > kMemoBytes) {
    memo.clear();
    memoBytes = 0;
  }
  memoBytes += bytes;
  return memo.emplace(std::string(re2), std::move(t)).first->second;
}

}  // namespace crdforge
