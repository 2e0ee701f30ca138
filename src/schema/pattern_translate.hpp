// Definitions write their "pattern" values in RE2 syntax, the dialect the API server
// matches with. JSON Schema validators match with ECMAScript (with the u flag) or with
// Python's re, which refuse some RE2 spellings (inline flags anywhere, \z) and read others
// differently (\d and \w are Unicode in Python, "." stops at "\r" in ECMAScript, "$" also
// matches before a final line feed in Python). translateRe2Pattern respells a pattern so
// that both engines compile it and match exactly the strings RE2 matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace crdforge {

/// `re2` in a spelling that ECMAScript (u flag) and Python's re both compile and that
/// matches the same strings as RE2 does (unanchored search, as validators use it). The
/// result equals `re2` when nothing needs respelling. nullopt when `re2` is not a valid
/// RE2 pattern or uses a construct without an exact equivalent in both engines (Unicode
/// classes such as \pL, case folding of letters beyond ASCII, the ungreedy flag).
std::optional<std::string> translateRe2Pattern(std::string_view re2);

}  // namespace crdforge
