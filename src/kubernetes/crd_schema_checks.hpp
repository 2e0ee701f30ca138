// The API server's checks of one openAPIV3Schema of a CustomResourceDefinition: the
// generic rules every schema must meet, the rules of a structural schema and the check
// of each default against its own node. Every walk keeps its own stack: schemas are as
// deep as the YAML reader lets them be.
#pragma once

#include <string_view>

#include "data/data_value.hpp"
#include "kubernetes/crd_field_errors.hpp"
#include "pattern/pattern_translate.hpp"

namespace crdforge {

struct SchemaRules {
  /// Every "type" must be one of the six OpenAPI types.
  bool validPropertyType = true;
  /// The schema must be structural.
  bool structural = true;
  /// Defaults must pass their own node's schema (only looked at when the schema is
  /// structural).
  bool defaults = true;
};

/// Checks the schema `schema` found at `path` (such as
/// "spec.validation.openAPIV3Schema"), as the server checks a new definition's. Its
/// patterns are judged through `patterns`, the memo that also respells them for the
/// output, so that a pattern is translated once for both.
void checkCrdSchema(const DataValue& schema, std::string_view path, const SchemaRules& rules,
                    PatternMemo& patterns, FieldErrors& errors);

/// Whether some node of `schema` uses an x-kubernetes extension that, in an
/// apiextensions.k8s.io/v1beta1 definition that keeps unknown fields, still asks for a
/// structural schema: x-kubernetes-embedded-resource, -int-or-string or
/// -preserve-unknown-fields (set either way), as the servers that took v1beta1 had it.
bool usesKubernetesExtensions(const DataValue& schema);

/// Whether some node of `schema` holds a default.
bool holdsDefaults(const DataValue& schema);

}  // namespace crdforge
