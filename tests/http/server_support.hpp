// Starts a fixture server (fixture_server.py) on 127.0.0.1 with an ephemeral port and
// stops it when the object goes, whatever the test's outcome. Also sets environment
// variables for the length of a scope, since openInput reads them itself.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "input/input_stream.hpp"

namespace crdforge::testing {

class FixtureServer {
 public:
  /// `args` after the script name, e.g. {"http"} or {"https", cert, key}. Throws when the
  /// server does not report its port within a few seconds.
  explicit FixtureServer(const std::vector<std::string>& args);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const { return port_; }
  /// "SCHEME://127.0.0.1:PORT" + path.
  std::string url(const std::string& path, const std::string& scheme = "http") const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

/// Writes a self-signed certificate for 127.0.0.1 and its key into `dir` with openssl;
/// returns {certificate path, key path}.
std::pair<std::string, std::string> makeCertificate(const std::string& dir);

/// Sets (or, for std::nullopt, unsets) variables, and restores the old values at the end.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

/// Every variable that changes how a URL is fetched, unset: tests start from here.
std::map<std::string, std::optional<std::string>> cleanHttpEnvironment();

/// Reads a stream to its end; an error text stands in for the rest, after "<error>".
std::string readAll(InputStream& in);

/// The body of `url` through openInput, or "<open>" and the open error.
std::string fetch(const std::string& url);

}  // namespace crdforge::testing
