// Regular-expression text that the rule compiler writes: literal text quoted for RE2 or for
// both validators' engines, and facts about a map key spelt as lookaheads.
#pragma once

#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "error.hpp"

namespace crdforge {

/// The RE2 spelling of the literal text `s`: every ASCII punctuation character escaped.
std::string quoteRe2(std::string_view s);

/// `s` as literal text in a pattern that ECMAScript's Unicode mode and Python's `re` read
/// alike: only the characters with a meaning are escaped (a Unicode-mode expression
/// refuses any other escape).
std::string quoteForValidators(std::string_view s);

/// A fact about a key (the keywords a macro body over map keys compiles to) as a lookahead
/// or a sequence of them that holds at the start of a text exactly where the fact holds for
/// the text; "" holds everywhere. Fails, with the reason, on keywords it cannot spell.
Result<std::string> keyAssertion(const DataValue& fact);

}  // namespace crdforge
