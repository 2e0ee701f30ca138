// consumerKeywords: the consumer keywords of rules.hpp alone, over every draft-07 schema
// position of a schema (definitions included), with explicit stacks; it rebuilds a
// mapping only on the way to a change. kubernetesSchema makes the same edits in its own
// walk; this one serves the schemas that walk makes itself (the checks it adds, the fixed
// schemas of ServerChecks).
#pragma once

#include "data/data_value.hpp"
#include "rewrite/rewrite_walk.hpp"

namespace crdforge {

DataValue consumerKeywords(const DataValue& schema);
/// The same on the room of `walk`, which is kept for the next one.
DataValue consumerKeywords(const DataValue& schema, RewriteWalkState& walk);

}  // namespace crdforge
