// One HTTP response as it goes on the wire, served by a server on 127.0.0.1 inside this
// process, and fetched through an InputOpener with the default client: status lines,
// informational responses, header folding, Content-Length and chunked framing, gzip,
// trailers and redirects all come from the input. The body is read to its end, with a
// read size the input picks.
//
// The first byte picks the way in: bit 0 asks for a name that is not loopback, so the
// request goes through the proxy (the same server); bit 1 adds user information, so the
// request carries "Authorization"; bits 2-3 pick the read size. The rest is the
// response, sent to every connection the input's fetch opens (a redirect to the same
// server gets it again), after the request's headers have arrived, and the server
// closes the connection after it. Both proxy settings name the server, so a
// "Location" that names any other host still leads only to 127.0.0.1: nothing of a
// run leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "input/input_opener.hpp"

namespace {

class ResponseServer {
 public:
  ResponseServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }

  void setResponse(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = std::make_shared<const std::string>(std::move(bytes));
  }

 private:
  // Each connection on a thread of its own, so that one the client leaves without a
  // request never holds up the next.
  void serve() {
    for (;;) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::shared_ptr<const std::string> response;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        response = response_;
      }
      std::thread([connection, response] { answer(connection, *response); }).detach();
    }
  }

  static void answer(int connection, const std::string& response) {
    awaitRequest(connection);
    size_t sent = 0;
    while (sent < response.size()) {
      ssize_t n = send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(connection, SHUT_WR);
    close(connection);
  }

  // Reads until the blank line that ends the request's headers (a GET, or a proxy's
  // CONNECT, has no body), so that nothing unread is left to turn the close into a
  // reset. A client that sends less gets the response after a second anyway.
  static void awaitRequest(int connection) {
    std::string request;
    pollfd fd{connection, POLLIN, 0};
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
           poll(&fd, 1, 1000) > 0) {
      char buffer[4096];
      ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::shared_ptr<const std::string> response_ = std::make_shared<const std::string>();
};

ResponseServer& server() {
  static ResponseServer* instance = [] {
    signal(SIGPIPE, SIG_IGN);
    return new ResponseServer;
  }();
  return *instance;
}

// Made once, like the run's own, so that the inputs share the default client.
crdforge::InputOpener& opener() {
  static crdforge::InputOpener* instance = [] {
    crdforge::InputSettings settings;
    std::string proxy = "http://127.0.0.1:" + std::to_string(server().port());
    settings.http.proxies.httpProxy = proxy;
    settings.http.proxies.httpsProxy = proxy;
    // Every response ends with the server's close; this only bounds a stuck client.
    settings.http.limits.idle = std::chrono::milliseconds(2000);
    return new crdforge::InputOpener(std::move(settings));
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ResponseServer& local = server();
  const uint8_t mode = data[0];
  local.setResponse(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  std::string url = "http://";
  if (mode & 2) url += "ann:s3cret@";
  url += (mode & 1) ? std::string("crds.invalid") : "127.0.0.1:" + std::to_string(local.port());
  url += "/crds.yaml";

  static constexpr size_t kReadSizes[] = {1, 7, 4096, 65536};
  static char buffer[65536];
  const size_t readSize = kReadSizes[(mode >> 2) & 3];
  auto in = opener().open(url);
  if (!in) return 0;
  for (;;) {
    auto n = (*in)->read(buffer, readSize);
    if (!n || *n == 0) break;
  }
  (*in)->close();
  return 0;
}
