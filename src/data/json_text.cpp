// PLACEHOLDER until the JSON writer lands.
#include "data/json_text.hpp"

#include "data/ordered_map.hpp"

namespace crdforge {
Result<std::string> encodeJSON(const DataValue&) { return fail("json: not implemented"); }
Result<void> JsonEncoder::encode(const DataValue&) { return fail("json: not implemented"); }
Result<std::string> OrderedMap::MarshalJSON() const { return fail("json: not implemented"); }
}  // namespace crdforge
