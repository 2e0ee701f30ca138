// resolveScalar: the typing rules that decide which DataValue a YAML scalar becomes.
#pragma once

#include <string_view>

#include "data/data_value.hpp"
#include "error.hpp"

namespace crdforge {

enum class ScalarStyle : uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

/// `tag` is the short-form tag ("!!int", "!Thing", ...) or empty for none; the
/// non-specific "!" arrives as empty. Fails only on the tag check and on bad !!binary.
Result<DataValue> resolveScalar(std::string_view text, ScalarStyle style, std::string_view tag);

/// What a plain scalar without a tag types as (it never fails): resolveScalar's rules
/// for that case without its tag check, for the callers that run it on every such
/// scalar. With `timestampsAllowed` false, timestamps are left out of the rules.
DataValue typePlain(std::string_view text, bool timestampsAllowed = true);

}  // namespace crdforge
