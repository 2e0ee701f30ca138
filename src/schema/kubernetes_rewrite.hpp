// The schema-aware rewrite that KUBERNETES_SEMANTICS puts in place of the two plain
// rewrites: the written schema judges a custom resource as the API server does, in the
// JSON Schema dialect that common validators read natively.
//
// It walks only where a schema stands (the root, each value of "properties", "items",
// "additionalProperties" when it is a mapping, each element of "allOf", "anyOf" and
// "oneOf", and "not"); defaults, examples, enums and the map of property names are data
// and stay as they are. On each schema it:
//   - closes an object schema that has "properties" and no "additionalProperties", unless
//     it carries "x-kubernetes-preserve-unknown-fields": true (the server keeps unknown
//     fields there); the root only when `closeRoot`;
//   - declares "apiVersion", "kind" and "metadata" on a closed embedded resource and on
//     the closed root, since every resource carries them;
//   - turns "nullable": true into a schema that also accepts null, and drops "nullable";
//   - gives "x-kubernetes-int-or-string": true the string-or-integer choice, and replaces
//     a schema with the legacy "format": "int-or-string" by that choice;
//   - turns the boolean "exclusiveMaximum"/"exclusiveMinimum" into the numeric form;
//   - respells RE2 patterns for ECMAScript and Python (see pattern_translate.hpp);
//   - puts "$schema" (draft-07) first in the root.
#pragma once

#include <cstddef>
#include <string_view>

#include "data/data_value.hpp"

namespace crdforge {

inline constexpr std::string_view kDraft07 = "http://json-schema.org/draft-07/schema#";

/// What the rewrite changed, for the figures of a run; one count per schema touched.
struct KubernetesRewriteCounts {
  size_t closed = 0;              // given "additionalProperties": false
  size_t leftOpen = 0;            // kept open by x-kubernetes-preserve-unknown-fields
  size_t nullable = 0;            // "nullable": true made to accept null
  size_t intOrString = 0;         // given the string-or-integer choice
  size_t bounds = 0;              // boolean exclusiveMaximum/exclusiveMinimum rewritten
  size_t embedded = 0;            // embedded resource or closed root given the three fields
  size_t patternsTranslated = 0;  // pattern respelled
  size_t patternsKept = 0;        // pattern without an exact respelling, kept as written
  size_t patternsRefused = 0;     // pattern RE2 refuses, made to match nothing
};

/// The rewritten schema. `schema` is left unchanged: the result shares every subtree that
/// needs no change with it and holds new mappings and lists only on the way to a change.
/// A root that is not a mapping is returned as it is. Walks with explicit stacks.
DataValue kubernetesRewrite(const DataValue& schema, bool closeRoot,
                            KubernetesRewriteCounts* counts = nullptr);

}  // namespace crdforge
