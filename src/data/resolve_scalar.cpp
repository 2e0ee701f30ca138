// PLACEHOLDER until scalar typing lands: every scalar is a string.
#include "data/resolve_scalar.hpp"

namespace crdforge {
Result<DataValue> resolveScalar(std::string_view text, ScalarStyle, std::string_view) {
  return DataValue::string(text);
}
}  // namespace crdforge
