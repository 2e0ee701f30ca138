// yamlToData and keyText: node trees to DataValues, and the rest of a document whose
// values were built from the parser's events (see value_builder.hpp).
//
// Every mapping becomes a new OrderedMap and every alias a new, independent copy of its
// target, so no list or mapping is reachable from two places. Keys never fail: a key whose
// typing fails takes the node's own text. The walk uses an explicit stack, so neither deep
// trees nor aliases inside them recurse. Copying through aliases is bounded: a collection
// that contains an alias of itself ends with an error, and so does a stream whose values
// cost more than its documents themselves allow (see ExpansionBudget), instead of
// exhausting memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "error.hpp"
#include "yaml/yaml_node.hpp"

namespace crdforge {

/// What the conversion of one stream may cost, in bytes: every value made counts
/// kValueCost, the bytes of its text (keys included) and kIndentCost for each level it
/// is nested at, which is what its line costs in the indented text of a file (a copy of
/// a deep tree costs little memory but writes the square of its depth). Each document
/// adds kExpansionFactor times its own cost (the same per node, at the node's own
/// level) to the allowance, on top of kExpansionBase for the stream, so a stream without
/// aliases always fits, and copies made through aliases (in any document, of anchors in
/// any earlier one) share what is left. Past it, "yaml: document is too large after
/// expanding aliases".
struct ExpansionBudget {
  uint64_t allowance = 0;
  uint64_t spent = 0;
};

inline constexpr uint64_t kValueCost = 32;
inline constexpr uint64_t kIndentCost = 2;
inline constexpr uint64_t kExpansionBase = uint64_t{16} << 20;
inline constexpr uint64_t kExpansionFactor = 2;

/// Converts one document into a DataValue (null for a document without content),
/// charging the document's expansion budget (a budget of its own when it has none).
Result<DataValue> yamlToData(const YamlDocument& doc);

/// The same for a document that is dropped right after: when no alias can reach its
/// nodes, the walk gives the pages of the nodes it has passed back to the system, so a
/// large document's nodes and values are not held at full size at once. The document's
/// nodes must not be read again.
Result<DataValue> yamlToDataDropping(const YamlDocument& doc);

/// Fails exactly where yamlToData would, charging the budget alike, but builds nothing:
/// for a document whose value is not needed.
Result<void> checkYamlToData(const YamlDocument& doc);

/// What the converted document holds under top-level key `key` (the last one written
/// when it is repeated): whether the key is present, and its value when that is a
/// scalar that types (null otherwise, also when the root is not a mapping). The root and
/// the value may be aliases.
struct RootEntry {
  bool present = false;
  DataValue scalar;
};
RootEntry rootEntry(const YamlDocument& doc, std::string_view key);

/// Whether the root of `doc` is a mapping with a merge key that its conversion applies
/// (ReadOptions::mergeKeys): then any of its keys may come from elsewhere, and only the
/// converted value tells what it holds.
bool rootMerges(const YamlDocument& doc);

/// The text of mapping key `node` of `arena`; never fails.
std::string keyText(const YamlArena& arena, uint32_t node);

}  // namespace crdforge
