// Sets of code points and the text that spells them, for the respelling of RE2 patterns:
// ranges, their case variants under RE2's simple folding, the classes RE2 names, and code
// points written as both validators' engines read them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crdforge::pattern {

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
// The most groups that may nest: the server's regexp package refuses a tree more than
// 1,000 levels high, which 1,000 groups around an atom make.
constexpr size_t kMaxNesting = 999;

// Perl classes are ASCII in RE2, whatever the engine's own \d, \w and \s mean.
// End of text (RE2's "$" and \z): ECMAScript has no \z and Python's "$" also matches before
// a final line feed, so both get "no character follows".
constexpr std::string_view kEndOfText = "(?![\\s\\S])";

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

struct Flags {
  bool fold = false;       // i
  bool multiLine = false;  // m
  bool dotAll = false;     // s
};

bool isAsciiAlnum(char32_t c);

bool isDigit(char c);

// The characters that ECMAScript in u mode lets a backslash escape.
bool isSyntaxChar(char32_t c);

// The code point at `pos` and its length in bytes, or 0 when no well-formed sequence is there.
size_t decodeAt(std::string_view s, size_t pos, char32_t& cp);

void appendHex(std::string& out, char32_t cp, int digits);

// One code point as both engines read it, inside a class or outside one.
void appendCodePoint(std::string& out, char32_t cp, bool inClass);

Ranges normalized(Ranges r);

Ranges complement(const Ranges& r);

// Whether a code point may take part in case folding: it has a simple case mapping of
// its own or is a cased letter (the target of another's mapping, like U+00DF). The case
// mappings and the general category come with ICU's code; the full property lookup would
// pull in ICU's data library, so this errs towards "cased", which only keeps a pattern as
// written.
bool mayHaveCase(char32_t c);

// The code points beyond ASCII that may have a case, except the two whose RE2 orbits we
// know (U+017F, U+212A), as sorted disjoint ranges. Built once, on the first pattern that
// folds a range reaching beyond ASCII; a range is then answered by one binary search.
const Ranges& casedBeyondAscii();

bool anyCasedBeyondAscii(char32_t lo, char32_t hi);

// Adds the case variants RE2 would match under the i flag. False when a code point beyond
// ASCII has a case whose full folding orbit is not something we can spell exactly.
bool addCaseVariants(Ranges& r);

// The members of `set` without the surrogates: RE2 matches UTF-8 text, where none can
// appear, while a u-flag RegExp would match a lone one.
Ranges withoutSurrogates(const Ranges& set);

void appendClass(std::string& out, const Ranges& members, bool negated);

// The ASCII ranges of a Perl class letter (d, s, w) or POSIX class name.
bool namedRanges(std::string_view name, Ranges& r);

// Whether RE2 takes a code point in a group name: letters, marks, decimal digits, letter
// numbers and connector punctuation, as Python 3 does.
bool isNameChar(char32_t c);

// Whether RE2 knows \p{name}: a general category, a script, or Any.
bool isUnicodeGroupName(std::string_view name);

}  // namespace crdforge::pattern
