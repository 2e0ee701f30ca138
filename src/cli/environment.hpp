// The run's settings, read from the environment once, before the first input: the only
// place that looks at it. A variable counts as set when it holds a non-empty value,
// whatever it says ("false" and "0" included); an empty one is the same as an unset one.
#pragma once

#include <functional>
#include <string>

#include "input/input_opener.hpp"
#include "schema/settings.hpp"

namespace crdforge {

/// A variable's value by its name, "" when it is unset. Tests hand in a table.
using Variables = std::function<std::string(const char* name)>;

/// The process's own environment.
std::string processVariable(const char* name);

/// FILENAME_FORMAT, DENY_ROOT_ADDITIONAL_PROPERTIES, KUBERNETES_SEMANTICS,
/// CREATE_DIRECTORIES and STRICT_RUN.
Settings schemaSettings(const Variables& variable);

/// DISABLE_SSL_CERT_VALIDATION; HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each read in
/// lower case when it is unset in upper case; SSL_CERT_FILE and SSL_CERT_DIR. The wait
/// limits keep their values.
InputSettings inputSettings(const Variables& variable);

}  // namespace crdforge
