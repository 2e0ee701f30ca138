// HttpClient: GET over libcurl with the semantics this tool fixes itself: the scheme and
// host checks, the proxy choice, redirects (at most 10 requests, "Referer" except from
// https to http), Basic auth from the URL's user information, password masking and the
// `Get "URL": cause` texts. The response body is a pull stream over curl's multi
// interface: get() returns once the final response's headers are in, and every read
// drives the transfer until data arrives, so nothing buffers a whole body. libcurl is
// loaded (curl_library.hpp) when a client sends its first request.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"
#include "input/curl_library.hpp"
#include "input/input_stream.hpp"
#include "input/proxy_env.hpp"

namespace crdforge {

/// Root certificates that the default client trusts in place of the system's, as
/// SSL_CERT_FILE and SSL_CERT_DIR name them to OpenSSL and Go programs: each replaces its
/// own system default and leaves the other one as it is, and "" keeps the default.
struct TrustedRoots {
  std::string file;       // a PEM bundle, in place of the system's bundle
  std::string directory;  // hashed directories (`openssl rehash`), ":" between them
};

/// How long a request may wait for its response once connected. The run keeps these
/// values; only the tests, which cannot wait a minute for a stalled server, pass shorter
/// ones.
struct WaitLimits {
  /// Nothing of the response for this long while the reader waits ends the request.
  std::chrono::milliseconds idle{60'000};
  /// And so does less than 1024 bytes in each stretch of this much waiting.
  std::chrono::milliseconds progressWindow{60'000};
};

/// What a client is made with, besides its mode.
struct HttpSettings {
  ProxyEnvironment proxies;  // the default client's; the other one uses no proxy
  TrustedRoots roots;        // the default client's; the other one verifies nothing
  WaitLimits limits;         // both clients'
};

struct HttpResponse {
  long status = 0;
  std::unique_ptr<InputStream> body;  // open; the receiver closes it
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  enum class Mode {
    /// Certificates verified, proxy from the environment, 30 s to connect, 10 s for the
    /// TLS handshake, HTTP/2 offered over TLS.
    Default,
    /// No certificate or host check, no proxy, no connect or handshake limits, HTTP/1.1
    /// only.
    VerificationOff,
  };
  // In both modes, once connected, a request fails when nothing of its response
  // arrives for the idle limit (60 s) while the reader waits for it.

  /// Clients are shared: an open body keeps its client (and its connections) alive.
  static std::shared_ptr<HttpClient> make(Mode mode, HttpSettings settings = {});

  HttpClient(Mode mode, HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends a GET for `url`, following redirects. Any status is a response; the error
  /// texts are the request's (`Get "URL": cause`, `parse "URL": reason`). A library
  /// that cannot be loaded is the cause of the first request's error.
  Result<HttpResponse> get(std::string_view url);

  /// What the TLS layer reports about the connection being set up for the current
  /// transfer.
  struct TlsWatch {
    const CurlLibrary* api = nullptr;  // for the OpenSSL calls in its callbacks
    bool connected = false;            // a TLS record went out: TCP is connected
    bool sawPlainHttp = false;         // the server answered the handshake in plain HTTP
    bool handshaking = false;
    std::chrono::steady_clock::time_point handshakeStart;
  };

 private:
  friend class Transfer;
  /// Loads libcurl and makes the multi handle, once; the error is a cause.
  Result<void> ready();

  Mode mode_;
  HttpSettings settings_;
  const CurlLibrary* api_ = nullptr;
  CURLM* multi_ = nullptr;
  // It lives here because connections, and the TLS callbacks installed on them, may
  // outlive one transfer; the client outlives its connections.
  TlsWatch tls_;
};

}  // namespace crdforge
