// consumerKeywords: the consumer keywords of rules.hpp alone, over every draft-07 schema
// position of a schema (definitions included), with explicit stacks; it rebuilds a
// mapping only on the way to a change. kubernetesSchema makes the same edits in its own
// walk; this one serves the schemas that walk makes itself (the checks it adds, the fixed
// schemas of ServerChecks).
#pragma once

#include "data/data_value.hpp"

namespace crdforge {

DataValue consumerKeywords(const DataValue& schema);

}  // namespace crdforge
