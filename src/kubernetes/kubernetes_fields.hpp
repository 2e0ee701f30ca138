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
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/data_value.hpp"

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

/// The fixed schemas, made on first use. They are values like any other, made in the
/// current value arena (value_arena.hpp), so one ServerChecks serves one rewrite.
class ServerChecks {
 public:
  /// `namespaced`: the resource's "scope" is not "Cluster", which makes its namespace a
  /// DNS label when given (otherwise the server ignores it).
  explicit ServerChecks(bool namespaced) : namespaced_(namespaced) {}

  /// {"$ref": "#/definitions/NAME"}, the schema alone (draft-07 ignores the siblings of
  /// "$ref"), for `schema`, which definitions() then holds.
  DataValue refer(SharedSchema schema);
  /// NAME and schema of every shared schema referred to so far, in the order of
  /// SharedSchema.
  std::vector<std::pair<std::string_view, DataValue>> definitions() const;
  /// Whether `name` is the NAME of a shared schema.
  static bool isSharedName(std::string_view name);

  /// The server's treatment of `format`: looked up, its dashes removed, in the server's
  /// list of formats; nullptr when the server drops it (a validator must not check it).
  const ServerFormat* format(std::string_view format);

 private:
  static constexpr size_t kShared = 5;
  bool namespaced_;
  DataValue shared_[kShared];  // null until referred to
  std::unordered_map<std::string, ServerFormat> formats_;
};

}  // namespace crdforge
