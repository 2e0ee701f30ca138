// Starts a fixture server (tests/http/fixture_server.py) on 127.0.0.1 with an ephemeral
// port and stops it when the object goes, whatever the test's outcome; fetches URLs in
// process with the settings a test hands in, never from the test's own environment.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/input_opener.hpp"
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

/// Debian's HTTP/2-only server, nghttpd, serving the files of `docroot` over TLS on
/// 127.0.0.1 with a free port, its verbose log (every frame, every request header) in
/// `logFile`. Throws when it does not listen within a few seconds.
class Http2Server {
 public:
  Http2Server(const std::string& docroot, const std::string& cert, const std::string& key,
              const std::string& logFile);
  ~Http2Server();
  Http2Server(const Http2Server&) = delete;
  Http2Server& operator=(const Http2Server&) = delete;

  /// "https://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

/// Writes a self-signed certificate for 127.0.0.1 and its key into `dir` with openssl,
/// its subject "CN=" and `name`; returns {certificate path, key path}.
std::pair<std::string, std::string> makeCertificate(const std::string& dir,
                                                    const std::string& name = "127.0.0.1");

/// The input settings that the run reads from `variables` (the cli's own reading), for
/// the tests of what a variable means.
InputSettings settingsFrom(const std::map<std::string, std::string>& variables);

/// Reads a stream to its end; an error text stands in for the rest, after "<error>".
std::string readAll(InputStream& in);

/// The body of `url` through `inputs`, or "<open>" and the open error.
std::string fetch(InputOpener& inputs, const std::string& url);
/// The same through an opener of its own, made with `settings`.
std::string fetch(const std::string& url, const InputSettings& settings = {});

/// A fixture whose tests share one "http" fixture server, started before the suite's
/// first test and stopped after its last. `Base`
/// is ::testing::Test or a ::testing::TestWithParam. A suite that needs more servers
/// starts them in a SetUpTestSuite of its own that calls this one first.
template <class Base = ::testing::Test>
class SharedHttpServer : public Base {
 public:
  static void SetUpTestSuite() {
    server_ = std::make_unique<FixtureServer>(std::vector<std::string>{"http"});
  }
  static void TearDownTestSuite() { server_.reset(); }

 protected:
  static const FixtureServer& server() { return *server_; }
  static std::string url(const std::string& path) { return server_->url(path); }
  /// "127.0.0.1:PORT", for URLs with user information or another scheme.
  static std::string authority() { return "127.0.0.1:" + std::to_string(server_->port()); }

 private:
  static inline std::unique_ptr<FixtureServer> server_;
};

}  // namespace crdforge::testing
