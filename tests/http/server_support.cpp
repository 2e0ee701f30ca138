/*
 * Runs a local HTTP or HTTPS server as a child process for tests, and fetches URLs from it through
 * openInput. The server's port comes back over a pipe, and url() builds addresses from it. For
 * HTTPS, the certificate pair must exist before the server starts, since its paths are passed as
 * arguments. Environment overrides apply to the whole process until their scope ends.
 */
#include "http/server_support.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace crdforge::testing {

FixtureServer::FixtureServer(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{"/usr/bin/python3",
                                CRDFORGE_SOURCE_DIR "/tests/http/fixture_server.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only if execv fails; _exit keeps the child from running the parent's exit handlers
    // or flushing its copied stdio buffers.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early gives end of file here instead of
  // using up the poll timeout.
  close(out[1]);
  // The first line is the port; wait for it a bounded time.
  std::string line;
  pollfd fd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&fd, 1, 10'000) > 0) {
    char buffer[64];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  port_ = std::atoi(line.c_str());
  // "40123\n" parses to 40123, while no output parses to 0. The destructor does not run when a
  // constructor throws, so the child is killed and reaped here.
  if (port_ <= 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("fixture server did not start");
  }
}

FixtureServer::~FixtureServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string FixtureServer::url(const std::string& path, const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::pair<std::string, std::string> makeCertificate(const std::string& dir) {
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  // The key is left unencrypted so it loads without a passphrase, and the IP subjectAltName
  // matches the host that url() uses.
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
  return {cert, key};
}

ScopedEnv::ScopedEnv(const Environment& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // Copied before the change, as setenv may invalidate the getenv pointer; nullopt keeps "was
    // unset" apart from "was empty".
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

Environment cleanHttpEnvironment() {
  Environment env;
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                           "no_proxy", "ALL_PROXY", "all_proxy", "DISABLE_SSL_CERT_VALIDATION"}) {
    env[name] = std::nullopt;
  }
  return env;
}

std::string readAll(InputStream& in) {
  std::string out;
  char buffer[16384];
  for (;;) {
    auto n = in.read(buffer, sizeof buffer);
    // Bytes read before the failure stay in front of the marker.
    if (!n) return out + "<error>" + n.error().text;
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

std::string fetch(const std::string& url) {
  auto in = openInput(url);
  if (!in) return "<open>" + in.error().text;
  std::string body = readAll(**in);
  (*in)->close();
  return body;
}

}  // namespace crdforge::testing
