// The two rewrites that turn a definition's "openAPIV3Schema" into a standalone schema:
// closing every mapping that declares "properties" against undeclared properties, and
// replacing the legacy "int-or-string" format by an explicit string-or-integer choice.
//
// Both treat every mapping of a tree alike; they know nothing about what a schema is, so
// defaults and examples are rewritten too. Both walk with explicit stacks, because the
// reader hands over trees more than 10000 levels deep (the second on rewriteWalk).
// Neither can fail.
#pragma once

#include "data/data_value.hpp"

namespace crdforge {

/// Adds "additionalProperties": false (as the last key) to every mapping that has
/// "properties" and no "additionalProperties" yet, in place, and returns `data` itself.
/// With `skip` the value passed in is left open; everything below it is closed.
DataValue additionalProperties(DataValue data, bool skip);

/// Returns a tree in which every mapping-valued entry whose "format" is exactly
/// "int-or-string" becomes {"oneOf":[{"type":"string"},{"type":"integer"}]}. The root and
/// list elements are never replaced themselves. `data` is left unchanged, and only the
/// containers on the way to a replaced entry are new: every subtree that holds no
/// replacement is shared with `data` (the result is `data` itself when nothing is
/// replaced). For a result that is read and dropped while nothing changes either tree.
DataValue replaceIntOrStringShared(const DataValue& data);

/// [{"type":"string"},{"type":"integer"}]: the choices of an int-or-string value.
DataValue stringOrIntegerChoices();

}  // namespace crdforge
