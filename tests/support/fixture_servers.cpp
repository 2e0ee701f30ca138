/*
 * Starts local servers as child processes for tests that fetch over HTTP, and offers small helpers
 * for certificates, settings and reading a whole input. A server's constructor returns only once
 * its port is known or accepts connections, and throws otherwise; its destructor kills and reaps
 * the child. One server reports its own port through a pipe, while the other is given a free port
 * and polled until it answers. The fetch helpers turn failures into marked text, so a test can
 * compare a single string.
 */
#include "support/fixture_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "cli/environment.hpp"

namespace crdforge::testing {

namespace {

// Starts `argv` with its standard output (and, when `alsoErrors`, its standard error)
// going to `out`.
pid_t startProcess(std::vector<std::string> argv, int out, bool alsoErrors) {
  pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not carry a close-on-exec flag, so they survive execv even where
    // `out` itself has one.
    dup2(out, 1);
    if (alsoErrors) dup2(out, 2);
    close(out);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
    // child copied from the test process.
    _exit(127);
  }
  return pid;
}

void stopProcess(pid_t pid) {
  // To kill, 0 means the caller's process group and -1 every process it may signal, so neither
  // must get through.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  // Collects the ended child, which would otherwise remain as a zombie.
  waitpid(pid, nullptr, 0);
}

// A port on 127.0.0.1 that nothing listens on: the system's choice for a socket that is
// closed again at once.
int freeLoopbackPort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero at bind, which asks the system to pick one; getsockname then reads the
  // choice back.
  bool bound = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
               getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (probe >= 0) close(probe);
  if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (s >= 0) close(s);
  return ok;
}

}  // namespace

FixtureServer::FixtureServer(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{"/usr/bin/python3",
                                CRDFORGE_SOURCE_DIR "/tests/http/fixture_server.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = startProcess(argv, out[1], false);
  // With the parent's copy closed, read reports end of file if the server exits without printing
  // its port.
  close(out[1]);
  // The first line is the port; wait for it a bounded time.
  std::string line;
  pollfd fd{out[0], POLLIN, 0};
  // The line may arrive in pieces, so reading goes on until a newline, with up to 10 seconds for
  // each wait.
  while (line.find('\n') == std::string::npos && poll(&fd, 1, 10'000) > 0) {
    char buffer[64];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // atoi gives 0 for empty or non-numeric text, so a timeout, an early exit and a bad line all end
  // in the check below.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    stopProcess(pid_);
    throw std::runtime_error("fixture server did not start");
  }
}

FixtureServer::~FixtureServer() { stopProcess(pid_); }

std::string FixtureServer::url(const std::string& path, const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

Http2Server::Http2Server(const std::string& docroot, const std::string& cert,
                         const std::string& key, const std::string& logFile) {
  int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("cannot create " + logFile);
  port_ = freeLoopbackPort();
  pid_ = startProcess({"/usr/sbin/nghttpd", "--verbose", "--address=127.0.0.1",
                       "--htdocs=" + docroot, std::to_string(port_), key, cert},
                      log, true);
  close(log);
  // Bounded: 200 tries 50 ms apart.
  for (int i = 0; i < 200 && !accepts(port_); ++i) {
    // A server that has already ended is reaped here, and -1 keeps stopProcess from signalling a
    // number that is no longer its own.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    usleep(50'000);
  }
  if (pid_ <= 0 || !accepts(port_)) {
    stopProcess(pid_);
    throw std::runtime_error("nghttpd did not start; its log is " + logFile);
  }
}

Http2Server::~Http2Server() { stopProcess(pid_); }

std::string Http2Server::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::pair<std::string, std::string> makeCertificate(const std::string& dir,
                                                    const std::string& name) {
  // The pair is returned as certificate then key, the order in which Http2Server takes them;
  // nghttpd itself wants the key first.
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj '/CN=" +
      name + "' -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
      "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
  return {cert, key};
}

InputSettings settingsFrom(const std::map<std::string, std::string>& variables) {
  return inputSettings([&](const char* name) {
    auto it = variables.find(name);
    // A variable missing from the map reads as an empty string, and the real environment is not
    // consulted here.
    return it == variables.end() ? std::string() : it->second;
  });
}

std::string readAll(InputStream& in) {
  std::string out;
  char buffer[16384];
  for (;;) {
    auto n = in.read(buffer, sizeof buffer);
    // What was read before the error is kept: "abc" followed by a failure gives "abc<error>" and
    // the error text.
    if (!n) return out + "<error>" + n.error().text;
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

std::string fetch(InputOpener& inputs, const std::string& url) {
  auto in = inputs.open(url);
  // The different marker tells a failed open from a failure while reading.
  if (!in) return "<open>" + in.error().text;
  std::string body = readAll(**in);
  (*in)->close();
  return body;
}

std::string fetch(const std::string& url, const InputSettings& settings) {
  InputOpener inputs(settings);
  return fetch(inputs, url);
}

}  // namespace crdforge::testing
