// Validation rules ("x-kubernetes-validations") that JSON Schema can say exactly.
//
// The API server evaluates a rule with `self` bound to the value of the schema node that
// carries it, only where that value is present and not null, after the node's own schema
// has been checked; the rule holds only when it evaluates to true (an evaluation error,
// such as reading an absent field without has(), fails it). compileCelRule turns a rule
// into draft-07 keywords K such that, for every value v that the node's schema accepts,
// K accepts v exactly when the rule holds for v. Joined to the node with "allOf", K thus
// makes the written schema accept what the server accepts. Rules outside the subset it
// can prove are kept, with the reason (CelStatus).
//
// Rules that read oldSelf (transition rules) are checked only on update, against the
// stored object: on create they hold, so they need no keywords. message,
// messageExpression, reason and fieldPath shape the error, not the verdict.
#pragma once

#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"

namespace crdforge {

enum class CelStatus {
  Compiled,    // `schema` holds the keywords (an empty mapping: the rule always holds)
  Transition,  // reads oldSelf: holds on create
  Unreadable,  // not a CEL expression this reader reads
  Function,    // calls a function or macro outside the subset (duration, url, filter...)
  Field,       // reads a field whose value the server may supply or type loosely
               // (default, nullable, int-or-string, unknown fields) or of no known type
  Shape,       // any other construct without an exact equivalent
};

/// The name of a status, for figures: "compiled", "transition", "unreadable",
/// "function", "field", "shape".
std::string_view celStatusName(CelStatus status);

struct CelCompiled {
  CelStatus status = CelStatus::Shape;
  DataValue schema;  // Compiled only: a mapping of draft-07 keywords
  std::string why;   // otherwise: what stopped it, for tests and figures
};

/// One entry of "x-kubernetes-validations" on the schema node `node` (a mapping as
/// written in the definition: "type", "properties", "nullable" and the rest).
CelCompiled compileCelRule(const DataValue& entry, const OrderedMap& node);

/// The same for a rule text.
CelCompiled compileCelText(std::string_view rule, const OrderedMap& node);

/// How Kubernetes names the property `name` in CEL ("a-b" is a__dash__b, "namespace"
/// is __namespace__), or "" when the property cannot be named there.
std::string celPropertyName(std::string_view name);

}  // namespace crdforge

namespace crdforge {

/// The keywords of every rule of `node`'s "x-kubernetes-validations" that compiles, each
/// a mapping that begins with "$comment": "x-kubernetes-validations[I]: RULE" (I the
/// rule's position, RULE its text) and "title": what the server says when the rule breaks
/// (its message, else "failed rule: RULE"), as a list for the node's "allOf"; null when no
/// rule adds keywords.
DataValue celRuleChecks(const OrderedMap& node);

}  // namespace crdforge
