// translateRe2Pattern: one left-to-right pass over the RE2 text. Whatever both target
// engines read as RE2 does is copied byte for byte; only the constructs they read
// differently are respelled. Groups are tracked with an explicit stack, so a pattern of
// any nesting depth is handled without recursion.
#include "schema/pattern_translate.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "text/utf8.hpp"

namespace crdforge {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
// Beyond ASCII, RE2's simple case folding ties exactly two code points to ASCII letters.
constexpr char32_t kLongS = 0x17F;    // folds with s and S
constexpr char32_t kKelvin = 0x212A;  // folds with k and K
// The highest code point that has a case mapping or is the target of one.
constexpr char32_t kLastCased = 0x1E943;

// Perl classes are ASCII in RE2, whatever the engine's own \d, \w and \s mean.
constexpr std::string_view kWord = "[0-9A-Za-z_]";
// End of text (RE2's "$" and \z): ECMAScript has no \z and Python's "$" also matches before
// a final line feed, so both get "no character follows".
constexpr std::string_view kEndOfText = "(?![\\s\\S])";

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

struct Flags {
  bool fold = false;       // i
  bool multiLine = false;  // m
  bool dotAll = false;     // s
};

// What the last piece of output was, which decides whether a repetition may follow.
enum class Last { Nothing, Atom, Assertion, Repetition };

bool isAsciiAlnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The characters that ECMAScript in u mode lets a backslash escape.
bool isSyntaxChar(char32_t c) {
  return c < 0x80 &&
         std::string_view("^$\\.*+?()[]{}|/").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

// Adds the case variants RE2 would match under the i flag. False when a code point beyond
// ASCII has a case, since its full folding orbit is not something we can spell exactly.
bool addCaseVariants(Ranges& r) {
  Ranges added;
  for (const auto& [lo, hi] : r) {
    for (char32_t c = lo; c <= std::min<char32_t>(hi, 0x7F); ++c) {
      if (c >= 'a' && c <= 'z') added.emplace_back(c - 32, c - 32);
      if (c >= 'A' && c <= 'Z') added.emplace_back(c + 32, c + 32);
      if (c == 'k' || c == 'K') added.emplace_back(kKelvin, kKelvin);
      if (c == 's' || c == 'S') added.emplace_back(kLongS, kLongS);
    }
    for (char32_t c = std::max<char32_t>(lo, 0x80); c <= std::min(hi, kLastCased); ++c) {
      if (mayHaveCase(c)) return false;
    }
  }
  r.insert(r.end(), added.begin(), added.end());
  return true;
}

void appendClass(std::string& out, const Ranges& members, bool negated) {
  Ranges set = normalized(members);
  if (set.empty()) {
    // "[]" is no class at all in Python.
    out += negated ? "[\\s\\S]" : "[^\\s\\S]";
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

class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  std::optional<std::string> run() {
    while (pos_ < in_.size()) {
      if (!step()) return std::nullopt;
    }
    if (!groups_.empty()) return std::nullopt;  // a group left open
    return std::move(out_);
  }

 private:
  bool step() {
    char c = in_[pos_];
    switch (c) {
    case '(':
      return openGroup();
    case ')':
      if (groups_.empty()) return false;
      flags_ = groups_.back();
      groups_.pop_back();
      return copy(1, Last::Atom);
    case '|':
      return copy(1, Last::Nothing);
    case '*':
    case '+':
    case '?':
      return repetition(1);
    case '{': {
      size_t len = repetitionLength();
      if (len == std::string_view::npos) return false;
      if (len > 0) return repetition(len);
      return emit("\\{", 1, Last::Atom);  // a brace that repeats nothing is literal
    }
    case '}':
      return emit("\\}", 1, Last::Atom);
    case ']':
      return emit("\\]", 1, Last::Atom);
    case '[':
      return characterClass();
    case '.':
      return emit(flags_.dotAll ? "[\\s\\S]" : "[^\\n]", 1, Last::Atom);
    case '^':
      if (!flags_.multiLine) return copy(1, Last::Assertion);
      return emit("(?<![^\\n])", 1, Last::Assertion);
    case '$':
      return emit(flags_.multiLine ? "(?![^\\n])" : kEndOfText, 1, Last::Assertion);
    case '\\':
      return escape();
    default:
      return literal();
    }
  }

  bool copy(size_t len, Last last) {
    out_.append(in_.substr(pos_, len));
    pos_ += len;
    last_ = last;
    return true;
  }

  bool emit(std::string_view text, size_t len, Last last) {
    out_.append(text);
    pos_ += len;
    last_ = last;
    return true;
  }

  // "(", "(?:", "(?P<name>", "(?<name>", "(?flags)" and "(?flags:".
  bool openGroup() {
    std::string_view rest = in_.substr(pos_);
    if (!rest.starts_with("(?")) {
      groups_.push_back(flags_);
      return copy(1, Last::Nothing);
    }
    size_t nameAt = rest.starts_with("(?P<") ? 4 : rest.starts_with("(?<") ? 3 : 0;
    if (nameAt > 0) {
      size_t close = rest.find('>', nameAt);
      if (close == std::string_view::npos || close == nameAt) return false;
      for (char ch : rest.substr(nameAt, close - nameAt)) {
        if (!isAsciiAlnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
      }
      // Names mean nothing to a match, and the two engines spell them differently.
      groups_.push_back(flags_);
      return emit("(", close + 1, Last::Nothing);
    }
    Flags changed = flags_;
    bool negate = false;
    bool any = false;
    for (size_t i = 2; i < rest.size(); ++i) {
      char f = rest[i];
      if (f == ')' || f == ':') {
        // "(?:" needs no flag; "(?)" and a dangling "-" are errors.
        if ((!any && (f == ')' || negate)) || rest[i - 1] == '-') return false;
        if (f == ':') {
          groups_.push_back(flags_);
          flags_ = changed;
          return emit("(?:", i + 1, Last::Nothing);
        }
        flags_ = changed;
        pos_ += i + 1;
        // RE2 takes a repetition right after a flag group as missing its operand.
        last_ = Last::Nothing;
        return true;
      }
      if (f == '-') {
        if (negate) return false;
        negate = true;
        continue;
      }
      bool* flag = f == 'i'   ? &changed.fold
                   : f == 'm' ? &changed.multiLine
                   : f == 's' ? &changed.dotAll
                              : nullptr;
      if (!flag) return false;  // unknown, or U: ungreedy has no flag in either engine
      *flag = !negate;
      any = true;
    }
    return false;
  }

  // The length of the repetition "{n}", "{n,}" or "{n,m}" at pos_; 0 when the brace starts
  // none (RE2 then reads it literally); npos for counts that RE2 refuses.
  size_t repetitionLength() const {
    size_t i = pos_ + 1;
    auto number = [&](int& value) {
      size_t start = i;
      value = 0;
      while (i < in_.size() && in_[i] >= '0' && in_[i] <= '9' && i - start < 8) {
        value = value * 10 + (in_[i++] - '0');
      }
      return i > start;
    };
    int min = 0;
    int max = 0;
    if (!number(min)) return 0;
    max = min;
    if (i < in_.size() && in_[i] == ',') {
      ++i;
      max = -1;
      if (i < in_.size() && in_[i] != '}' && !number(max)) return 0;
    }
    if (i >= in_.size() || in_[i] != '}') return 0;
    if (min > 1000 || max > 1000 || (max >= 0 && max < min)) return std::string_view::npos;
    return i + 1 - pos_;
  }

  bool repetition(size_t len) {
    // Neither engine repeats an assertion or a repetition, and RE2 wants an operand.
    if (last_ != Last::Atom) return false;
    copy(len, Last::Repetition);
    if (pos_ < in_.size() && in_[pos_] == '?') copy(1, Last::Repetition);
    return true;
  }

  // A literal code point; under the i flag a letter becomes the class of its case variants.
  bool literal() {
    char32_t cp;
    size_t len = decodeAt(in_, pos_, cp);
    if (len == 0) return false;
    if (!flags_.fold) return copy(len, Last::Atom);
    return foldedLiteral(cp, len, true);
  }

  bool foldedLiteral(char32_t cp, size_t len, bool verbatim) {
    Ranges r{{cp, cp}};
    if (!addCaseVariants(r)) return false;
    if (r.size() > 1) {
      appendClass(out_, r, false);
      pos_ += len;
      last_ = Last::Atom;
      return true;
    }
    if (verbatim) return copy(len, Last::Atom);
    appendCodePoint(out_, cp, false);
    pos_ += len;
    last_ = Last::Atom;
    return true;
  }

  // A class escape (\d, \D, ...) or POSIX name as ranges, folded under i and then negated,
  // in the order RE2 applies them.
  bool namedClass(std::string_view name, bool negated, Ranges& into) {
    Ranges r;
    if (!namedRanges(name, r)) return false;
    if (flags_.fold && !addCaseVariants(r)) return false;
    if (negated) r = complement(r);
    into.insert(into.end(), r.begin(), r.end());
    return true;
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

  // \xHH or \x{H...}.
  bool hexEscape(size_t at, char32_t& cp, size_t& len, bool& verbatim) const {
    size_t i = at + 2;
    cp = 0;
    if (i < in_.size() && in_[i] == '{') {
      size_t digits = 0;
      for (++i; i < in_.size() && in_[i] != '}'; ++i, ++digits) {
        int v = hexValue(in_[i]);
        if (v < 0 || digits >= 8) return false;
        cp = cp * 16 + static_cast<char32_t>(v);
      }
      if (i >= in_.size() || digits == 0 || !isUnicodeScalarValue(cp)) return false;
      len = i + 1 - at;
      verbatim = false;
      return true;
    }
    if (i + 2 > in_.size() || hexValue(in_[i]) < 0 || hexValue(in_[i + 1]) < 0) return false;
    cp = static_cast<char32_t>(hexValue(in_[i]) * 16 + hexValue(in_[i + 1]));
    len = 4;
    return true;
  }

  bool escape() {
    if (pos_ + 1 >= in_.size()) return false;
    char e = in_[pos_ + 1];
    switch (e) {
    case 'A':
      return emit("^", 2, Last::Assertion);
    case 'z':
      return emit(kEndOfText, 2, Last::Assertion);
    case 'b':
      return emit("(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))", 2,
                  Last::Assertion);
    case 'B':
      return emit("(?:(?<=[0-9A-Za-z_])(?=[0-9A-Za-z_])|(?<![0-9A-Za-z_])(?![0-9A-Za-z_]))", 2,
                  Last::Assertion);
    case 'Q':
      return quoted();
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
      if (!namedClass(std::string_view(&lower, 1), false, r)) return false;
      appendClass(out_, r, negated);
      pos_ += 2;
      last_ = Last::Atom;
      return true;
    }
    default:
      break;
    }
    char32_t cp;
    size_t len;
    bool verbatim;
    if (!escapedChar(pos_, false, cp, len, verbatim)) return false;  // \p, \C, ...
    if (flags_.fold) return foldedLiteral(cp, len, verbatim);
    if (verbatim) return copy(len, Last::Atom);
    appendCodePoint(out_, cp, false);
    pos_ += len;
    last_ = Last::Atom;
    return true;
  }

  // \Q...\E: everything up to \E (or the end) is literal.
  bool quoted() {
    size_t end = in_.find("\\E", pos_ + 2);
    size_t stop = end == std::string_view::npos ? in_.size() : end;
    pos_ += 2;
    while (pos_ < stop) {
      char32_t cp;
      size_t len = decodeAt(in_, pos_, cp);
      if (len == 0) return false;
      if (flags_.fold) {
        if (!foldedLiteral(cp, len, false)) return false;
        continue;
      }
      appendCodePoint(out_, cp, false);
      pos_ += len;
      last_ = Last::Atom;
    }
    if (end != std::string_view::npos) pos_ += 2;
    return true;
  }

  // One member of a class at pos_: single characters and ranges go to `literals`, class
  // escapes and POSIX names (already folded) to `named`; `respell` is set when the class
  // cannot be copied as written.
  bool classMember(Ranges& literals, Ranges& named, bool& respell) {
    std::string_view rest = in_.substr(pos_);
    if (rest.starts_with("[:")) {
      size_t close = rest.find(":]", 2);
      if (close != std::string_view::npos) {
        std::string_view name = rest.substr(2, close - 2);
        bool negated = name.starts_with('^');
        if (negated) name.remove_prefix(1);
        Ranges probe;
        if (namedRanges(name, probe)) {
          if (!namedClass(name, negated, named)) return false;
          respell = true;
          pos_ += close + 2;
          return true;
        }
      }
    }
    if (rest.size() >= 2 && rest[0] == '\\') {
      char e = rest[1];
      if (e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' || e == 'W') {
        bool negated = e == 'D' || e == 'S' || e == 'W';
        char lower = static_cast<char>(negated ? e + 32 : e);
        if (!namedClass(std::string_view(&lower, 1), negated, named)) return false;
        respell = true;
        pos_ += 2;
        return true;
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
    for (bool first = true; pos_ < in_.size() && (first || in_[pos_] != ']'); first = false) {
      // A literal "-" amid the members is read alike only when escaped.
      if (!first && in_[pos_] == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] != ']') {
        respell = true;
      }
      if (!classMember(literals, named, respell)) return false;
    }
    if (pos_ >= in_.size()) return false;  // no closing "]"
    ++pos_;
    std::string_view text = in_.substr(start, pos_ - start);
    // Python warns of set operations at doubled "&", "~", "|" and "-".
    for (std::string_view doubled : {"&&", "~~", "||", "--"}) {
      if (text.find(doubled) != std::string_view::npos) respell = true;
    }
    if (!respell) {
      out_.append(text);
    } else {
      if (flags_.fold && !addCaseVariants(literals)) return false;
      literals.insert(literals.end(), named.begin(), named.end());
      appendClass(out_, literals, negated);
    }
    last_ = Last::Atom;
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  Flags flags_;
  std::vector<Flags> groups_;  // the flags to restore at each open group's ")"
  Last last_ = Last::Nothing;
};

}  // namespace

std::optional<std::string> translateRe2Pattern(std::string_view re2) {
  return Translator(re2).run();
}

}  // namespace crdforge
