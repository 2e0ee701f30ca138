// Definitions write their "pattern" values in RE2 syntax, the dialect the API server
// matches with. JSON Schema validators match with ECMAScript (with the u flag) or with
// Python's re, which refuse some RE2 spellings (inline flags anywhere, \z, a repeated
// assertion) and read others differently (\d and \w are Unicode in Python, "." stops at
// "\r" in ECMAScript, "$" also matches before a final line feed in Python).
// translateRe2Pattern respells a pattern so that both engines compile it and match exactly
// the strings RE2 matches.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace crdforge {

enum class PatternOutcome {
  Respelled,      // `text` matches what RE2 matches, in both engines
  KeptAsWritten,  // valid RE2 without an exact respelling; `text` is the pattern itself
  Refused,        // RE2 refuses the pattern; `text` matches nothing
};

struct PatternTranslation {
  PatternOutcome outcome;
  std::string text;
};

/// A pattern that both engines compile and that matches no string at all.
inline constexpr std::string_view kNeverMatches = "[^\\s\\S]";

/// `re2` in a spelling that ECMAScript (u flag) and Python's re both compile and that
/// matches the same strings as RE2 does (unanchored search, as validators use it). The
/// text equals `re2` when nothing needs respelling. Constructs without an exact
/// equivalent in both engines (Unicode classes such as \pL, case folding of letters beyond
/// ASCII, \C) keep the pattern as written. A pattern RE2 refuses (bad syntax, counts over
/// 1000) becomes one that matches nothing: the API server refuses such a definition, so
/// no object of its kind is ever accepted.
PatternTranslation translateRe2Pattern(std::string_view re2);

/// translateRe2Pattern with a memo of bounded size (keys and results counted). The same
/// patterns come back again and again, in every version of a definition and for the same
/// kinds of field across definitions, and the fixed patterns of the server's checks in
/// every document.
class PatternMemo {
 public:
  /// The translation of `re2`; the reference stays valid until the next call.
  const PatternTranslation& translate(std::string_view re2);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const noexcept {
      return std::hash<std::string_view>{}(v);
    }
  };
  std::unordered_map<std::string, PatternTranslation, Hash, std::equal_to<>> memo_;
  size_t bytes_ = 0;
  PatternTranslation unkept_;
};

}  // namespace crdforge
