// Regular-expression text that the rule compiler writes: literal text quoted for RE2 or for
// both validators' engines, and facts about a map key spelt as lookaheads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "error.hpp"

namespace crdforge {

/// The RE2 spelling of the literal text `s`: every ASCII punctuation character escaped.
std::string quoteRe2(std::string_view s);

/// The RE2 spelling of the texts that CEL's lowerAscii() (upperAscii() when `upper`) turns
/// into `s`: each ASCII letter it can return matched in either case, the rest quoted;
/// nothing when `s` holds an ASCII letter of the case the call never returns.
std::optional<std::string> caseFoldedRe2(std::string_view s, bool upper);

/// The RE2 pattern (anchored at both ends) of the decimal texts that Go's
/// strconv.ParseInt(text, 10, 64), which CEL's int() of a string is, reads as an integer
/// from `lo` to `hi`: an optional sign, then one or more ASCII digits, leading zeros
/// allowed. lo <= hi.
std::string decimalRangeRe2(int64_t lo, int64_t hi);

/// `s` as literal text in a pattern that ECMAScript's Unicode mode and Python's `re` read
/// alike: only the characters with a meaning are escaped (a Unicode-mode expression
/// refuses any other escape).
std::string quoteForValidators(std::string_view s);

/// A fact about a key (the keywords a macro body over map keys compiles to) as a lookahead
/// or a sequence of them that holds at the start of a text exactly where the fact holds for
/// the text; "" holds everywhere. Fails, with the reason, on keywords it cannot spell.
Result<std::string> keyAssertion(const DataValue& fact);

}  // namespace crdforge
