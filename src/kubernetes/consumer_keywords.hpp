// The last step of KUBERNETES_SEMANTICS: a schema that the consumers take with their
// default settings and whose refusals read as the fault they are.
//
// ajv's default class (`new Ajv()`) is strict: it refuses to compile a schema that holds
// a keyword draft-07 does not define, and the definitions hold the API server's own
// (x-kubernetes-*, OpenAPI's "example" and "nullable"). By this step their meaning is
// written as keywords already, or it is the cluster's alone (how server-side apply
// merges, a rule the compiler could not say); so every keyword outside draft-07 goes, and
// what a reader still needs stays as text:
//   - the validation rules a node's "allOf" does not hold (the rewrite marks each one it
//     compiled, "$comment": "x-kubernetes-validations[I]: RULE") are named in the node's
//     "$comment", with their messages, as left to the cluster;
//   - a list of x-kubernetes-list-type "map" names its keys there, since two items with the
//     same keys that differ elsewhere are the cluster's to refuse;
//   - "example" becomes "examples": [value].
// Other keys go without a trace: "format" and "nullable" where the rewrite did not walk,
// "id" and "$id" (no consumer could take two equal ones), extensions of any other name.
//
// And where an encoding makes consumers report the encoding rather than the fault, it is
// respelled to one with the same verdict on every value, so that they name the field:
//   - {"anyOf": [{"type": "null"}, X]} (null, or what X accepts) is {"if": {"type":
//     "null"}, "else": X}: a value that X refuses is reported by X's own errors (ajv said
//     "must be null", yaml-language-server `Incorrect type. Expected "null"`, for the first
//     branch);
//   - a negated "field f is set", as the rule compiler writes it, says that f must be unset
//     under f, negations of allOf and anyOf are pushed inside (see the .cpp);
//   - {"anyOf": [C and A, not C and B]}, C a field being set, is {"if": C, "then": A,
//     "else": B}, so that the branch the value took reports, where both tied before.

// It walks every schema position of draft-07 (definitions included) with explicit
// stacks, and rebuilds a mapping only on the way to a change.
#pragma once

#include "data/data_value.hpp"

namespace crdforge {

DataValue consumerKeywords(const DataValue& schema);

}  // namespace crdforge
