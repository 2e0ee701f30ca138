// What the API server checks on a custom resource beyond the definition's own schema,
// as JSON Schema draft-07 that validators read without format checkers of their own:
// the ObjectMeta type of every "metadata", the apiVersion and kind of an embedded
// resource, and the string formats the server checks, each as the server's own test
// spelled as patterns.
//
// Patterns are written in RE2 syntax here, as the server's code has them, and respelled
// once (translateRe2Pattern) for ECMAScript and Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/data_value.hpp"
#include "pattern/pattern_translate.hpp"

namespace crdforge {

/// The fixed schemas that a file holds once, under "definitions" at its root, and refers
/// to wherever the server checks them: an embedded resource or a status of a large
/// definition would otherwise hold a copy of ObjectMeta (some 9 KB) each.
enum class SharedSchema : uint8_t {
  ObjectMeta,          // the resource's own: name or generateName, a DNS subdomain name, ...
  EmbeddedObjectMeta,  // an embedded resource's: no name needed, names are path segments
  ObjectMetaTypes,     // only the ObjectMeta type (fields and value types), as under status
  EmbeddedApiVersion,  // an embedded resource's apiVersion: a GROUP/VERSION
  EmbeddedKind,        // an embedded resource's kind: a DNS-1035 label in any case
};

/// How the server treats one "format" value it checks.
struct ServerFormat {
  /// The schema that accepts the strings the server's check accepts (it passes every
  /// other value), or null when no schema holds that check exactly.
  DataValue check;
};

inline constexpr size_t kSharedSchemas = 5;

/// The name of `schema` under "definitions".
std::string_view sharedSchemaName(SharedSchema schema);
/// Whether `name` is the name of a shared schema.
bool isSharedSchemaName(std::string_view name);

/// The fixed schemas and format checks, made on first use and kept for the process
/// (keepForProcess, data_value.hpp): they depend on nothing a document says, and every
/// document refers to them, so they are made once, not once per document. They are
/// written in the form the consumer keywords leave (consumer_keywords.hpp; a test holds
/// them to it), so the files take them as they are.
class ServerChecks {
 public:
  /// `patterns` respells the fixed patterns, and outlives this.
  explicit ServerChecks(PatternMemo& patterns) : patterns_(patterns) {}

  /// The memo every pattern of the rewrite is respelled through.
  PatternMemo& patterns() { return patterns_; }

  /// The schema `schema`; `namespaced` (the resource's "scope" is not "Cluster") makes
  /// the namespace in the resource's own ObjectMeta a DNS label when given (otherwise
  /// the server ignores it).
  const DataValue& shared(SharedSchema schema, bool namespaced);

  /// The server's treatment of `format`: looked up, its dashes removed, in the server's
  /// list of formats; nullptr when the server drops it (a validator must not check it).
  const ServerFormat* format(std::string_view format);

 private:
  PatternMemo& patterns_;
};

}  // namespace crdforge
