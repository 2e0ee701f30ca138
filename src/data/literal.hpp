// Literal trees written as they read, for the fixed schemas and the schema pieces that the
// rewrites and the rule compiler make: mapOf({{"type", text("string")}, {"maxLength", n}}).
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data_value.hpp"

namespace crdforge {

using LiteralEntry = std::pair<std::string_view, DataValue>;

// A mapping with these entries in this order; the keys must differ.
DataValue mapOf(std::initializer_list<LiteralEntry> entries);
DataValue mapOf(std::vector<LiteralEntry> entries);
// A mapping of `entries`, whose values are moved in: the room of the entries stays the
// caller's, to be used again.
DataValue mapWithEntries(std::span<LiteralEntry> entries);
// The mapping {key: value}.
DataValue single(std::string_view key, DataValue value);
DataValue listOf(std::initializer_list<DataValue> items);
DataValue listOf(std::vector<DataValue> items);
DataValue text(std::string_view s);
// {"type": type}
DataValue typeOnly(std::string_view type);
// {}: the schema every value passes.
DataValue anySchema();
// {"not": {}}: the schema no value passes.
DataValue noSchema();

}  // namespace crdforge
