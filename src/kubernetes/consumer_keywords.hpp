// consumerKeywords: the consumer keywords of rules.hpp alone, over every draft-07 schema
// position of a schema (definitions included), with explicit stacks; it rebuilds a
// mapping only on the way to a change. kubernetesSchema makes the same edits in its own
// walk; this one serves the checks that walk adds to a node.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "data/data_value.hpp"
#include "rewrite/rewrite_walk.hpp"

namespace crdforge {

DataValue consumerKeywords(const DataValue& schema);

/// The room of the walk and of the nodes it makes, kept from one walk to the next.
struct ConsumerWalk {
  RewriteWalkState walk;
  std::vector<std::pair<std::string_view, DataValue>> entries;
};
/// The same on the room of `room`.
DataValue consumerKeywords(const DataValue& schema, ConsumerWalk& room);

}  // namespace crdforge
