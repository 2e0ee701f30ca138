// What the API server checks on a custom resource beyond the definition's own schema,
// as JSON Schema draft-07 that validators read without format checkers of their own:
// the ObjectMeta type of every "metadata", and the string formats the server checks,
// each as the server's own test spelled as patterns.
//
// Patterns are written in RE2 syntax here, as the server's code has them, and respelled
// once (translateRe2Pattern) for ECMAScript and Python.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "data/data_value.hpp"

namespace crdforge {

/// Which rules a "metadata" schema holds.
enum class MetaRules {
  Root,        // the resource's own: name or generateName, a DNS subdomain name, ...
  Embedded,    // an embedded resource's: no name needed, names are path segments
  DecodeOnly,  // only the ObjectMeta type (fields and value types), as under status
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
  /// The schema of "metadata" under `rules`; `namespaced` (Root only) makes the
  /// namespace a DNS label when given, otherwise it is ignored as the server ignores it.
  const DataValue& objectMeta(MetaRules rules, bool namespaced);

  /// The server's treatment of `format`: looked up, its dashes removed, in the server's
  /// list of formats; nullptr when the server drops it (a validator must not check it).
  const ServerFormat* format(std::string_view format);

 private:
  DataValue meta_[4];
  std::unordered_map<std::string, ServerFormat> formats_;
};

}  // namespace crdforge
