// What the API server refuses when a CustomResourceDefinition is created, in its own
// words: the names (group, plural, singular, kind, list kind, short names, categories
// and metadata.name), the versions (their names, one storage version), the scope, and
// the schemas (the generic rules, the structural ones and the defaults a schema holds),
// as apiextensions-apiserver's validation of a new definition checks them.
//
// A definition of apiextensions.k8s.io/v1beta1 is judged as the last servers that took
// that version judged it: a schema need not be structural unless the definition prunes
// (spec.preserveUnknownFields false) or uses the x-kubernetes extensions, a version may
// have no schema, and defaults are not looked at. Any other apiVersion is judged as v1.
//
// Not modelled: subresources, printer columns, conversion, the approval annotation of
// the protected groups, the list-type and map-type rules, CEL rules, the completeness
// rule of the structural schema, unknown fields, and defaults beyond their own node's
// type, enum, bounds and minimum length (under metadata not at all).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "data/ordered_map.hpp"
#include "pattern/pattern_translate.hpp"

namespace crdforge {

struct CrdRefusals {
  /// Each refusal as the server words it: "spec.group: Invalid value: \"example\": should
  /// be a domain with at least one dot". Values are shown escaped, and cut past 256 bytes.
  std::vector<std::string> texts;
  /// Whether there were more than the limit allowed (they are neither kept nor counted).
  bool more = false;
};

/// The refusals of the API server for the definition `def`, at most `limit` of them;
/// none when the server takes it. A field of the wrong type ends the checks with the
/// decoder's text, as the server's decoding does. Patterns are judged through
/// `patterns` (see checkCrdSchema).
CrdRefusals validateCustomResourceDefinition(const OrderedMap& def, size_t limit,
                                             PatternMemo& patterns);

}  // namespace crdforge
