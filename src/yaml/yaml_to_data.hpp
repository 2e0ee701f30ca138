// yamlToData and keyText: node trees to DataValues.
//
// Every mapping becomes a new OrderedMap and every alias a new, independent copy of its
// target, so no list or mapping is reachable from two places. Keys never fail: a key whose
// typing fails takes the node's own text. The walk uses an explicit stack, so neither deep
// trees nor aliases inside them recurse. Copying through aliases is bounded: a collection
// that contains an alias of itself, or a document that grows past kExpansionFactor times
// its own node count (at least kMinExpansionBudget values), ends with an error instead of
// exhausting memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/data_value.hpp"
#include "yaml/yaml_node.hpp"
#include "error.hpp"

namespace crdforge {

inline constexpr size_t kMinExpansionBudget = 1'000'000;
inline constexpr size_t kExpansionFactor = 100;

/// Converts one document into a DataValue (null for a document without content).
Result<DataValue> yamlToData(const YamlDocument& doc);

/// The text of mapping key `node` of `arena`; never fails.
std::string keyText(const YamlArena& arena, uint32_t node);

}  // namespace crdforge
