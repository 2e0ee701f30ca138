// The schema-aware rewrite that KUBERNETES_SEMANTICS puts in place of the two plain
// rewrites: the written schema judges a custom resource as the API server does for a
// create with strict field validation, in the JSON Schema dialect (draft-07) that common
// validators read natively, without format checkers of their own.
//
// It walks only where a schema stands (the root, each value of "properties", "items",
// "additionalProperties" when it is a mapping, each element of "allOf", "anyOf" and
// "oneOf", and "not"); defaults, examples, enums and the map of property names are data
// and stay as they are. Where the server prunes (outside junctors), a schema refuses the
// fields pruning would remove, as strict validation does: it is closed unless it keeps
// unknown fields (x-kubernetes-preserve-unknown-fields, or a v1beta1 definition that keeps
// them), an object with nothing declared included. On each schema it also:
//   - lets null through where the server prunes it (a field that is not nullable and has
//     no default) or replaces it by the default, and refuses it in a required field it
//     prunes; a required field with a default may be missing;
//   - turns "nullable": true into a schema that also accepts null;
//   - gives "x-kubernetes-int-or-string": true the string-or-integer choice;
//   - drops "format"; a format the server checks becomes its check, spelled as patterns,
//     and lets lists through as the server's type check does there;
//   - bounds integers to an int64 (the server reads larger ones as floats);
//   - turns the boolean "exclusiveMaximum"/"exclusiveMinimum" into the numeric form;
//   - respells RE2 patterns for ECMAScript and Python (see pattern_translate.hpp);
//   - declares apiVersion, kind and metadata (ObjectMeta) at the root and in embedded
//     resources, as the server checks them, each fixed schema written once under the
//     root's "definitions" and referred to with "$ref";
//   - under the status subresource keeps only what pruning checks: the fields;
//   - puts "$schema" (draft-07) first in the root.
#pragma once

#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "kubernetes/kubernetes_fields.hpp"

namespace crdforge {

inline constexpr std::string_view kDraft07 = "http://json-schema.org/draft-07/schema#";

/// What a definition says about one of its versions, beyond the schema: what the API
/// server checks besides it.
struct ResourceVersion {
  std::string apiVersion;  // GROUP/VERSION; empty when not known
  std::string kind;        // empty when not known
  bool namespaced = true;  // "scope" is not "Cluster"
  bool statusSubresource = false;
  /// Nothing is pruned: an apiextensions.k8s.io/v1beta1 definition unless its
  /// "preserveUnknownFields" is false, a v1 one when it is true.
  bool keepsUnknownFields = false;
  /// The scale subresource's paths (".spec.replicas"), empty when there is none.
  std::string specReplicasPath;
  std::string statusReplicasPath;
  std::string labelSelectorPath;

  bool operator==(const ResourceVersion&) const = default;
};

/// The rewritten schema. `schema` is left unchanged: the result shares every subtree that
/// needs no change with it and holds new mappings and lists only on the way to a change.
/// A root that is not a mapping is returned as it is. Walks with explicit stacks.
/// The fixed schemas it writes are those of `checks`, which the rewrites of one document
/// share.
DataValue kubernetesRewrite(const DataValue& schema, const ResourceVersion& resource,
                            ServerChecks& checks);

/// What KUBERNETES_SEMANTICS writes: kubernetesRewrite's result as the consumer keywords
/// (rules.hpp) leave it, every draft-07 schema position included, made in the same walk.
/// The same as consumerKeywords(kubernetesRewrite(...)), with each node visited and
/// rebuilt once.
DataValue kubernetesSchema(const DataValue& schema, const ResourceVersion& resource,
                           ServerChecks& checks);

}  // namespace crdforge
