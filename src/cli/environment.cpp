/*
 * Fills the run's settings from named variables, read through a lookup the caller passes in;
 * processVariable is such a lookup over the real environment. An unset variable and an empty one
 * both read as the empty string.
 */
#include "cli/environment.hpp"

#include <cstdlib>

namespace crdforge {

namespace {

// The upper-case name wins; the lower-case one is asked when it is empty.
std::string eitherCase(const Variables& variable, const char* upper, const char* lower) {
  std::string value = variable(upper);
  return value.empty() ? variable(lower) : value;
}

}  // namespace

std::string processVariable(const char* name) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset name, and a std::string cannot be built from null.
  return value ? value : "";
}

Settings schemaSettings(const Variables& variable) {
  Settings settings;
  if (std::string format = variable("FILENAME_FORMAT"); !format.empty()) {
    settings.filenameFormat = std::move(format);
  }
  // Any non-empty text switches these on, "0" and "false" included.
  settings.denyRoot = !variable("DENY_ROOT_ADDITIONAL_PROPERTIES").empty();
  settings.kubernetesSemantics = !variable("KUBERNETES_SEMANTICS").empty();
  settings.createDirectories = !variable("CREATE_DIRECTORIES").empty();
  settings.strictRun = !variable("STRICT_RUN").empty();
  return settings;
}

InputSettings inputSettings(const Variables& variable) {
  InputSettings settings;
  settings.verificationOff = !variable("DISABLE_SSL_CERT_VALIDATION").empty();
  settings.http.proxies = {eitherCase(variable, "HTTP_PROXY", "http_proxy"),
                           eitherCase(variable, "HTTPS_PROXY", "https_proxy"),
                           eitherCase(variable, "NO_PROXY", "no_proxy")};
  settings.http.roots = {variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR")};
  return settings;
}

}  // namespace crdforge
