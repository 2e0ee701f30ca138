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

}  // namespace crdforge
