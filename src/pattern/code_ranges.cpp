#include "pattern/code_ranges.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pattern/pattern_translate.hpp"
#include "text/utf8.hpp"

namespace crdforge::pattern {

namespace {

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

}  // namespace

bool isUnicodeGroupName(std::string_view name) {
  return std::binary_search(std::begin(kUnicodeGroups), std::end(kUnicodeGroups), name);
}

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

}  // namespace crdforge::pattern
