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
#include <string_view>

#include "error.hpp"
#include "input/curl_library.hpp"
#include "input/input_stream.hpp"

namespace crdforge {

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
  // arrives for 60 s while the reader waits for it.

  /// Clients are shared: an open body keeps its client (and its connections) alive.
  static std::shared_ptr<HttpClient> make(Mode mode);

  explicit HttpClient(Mode mode);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends a GET for `url`, following redirects. Any status is a response; the error
  /// texts are the request's (`Get "URL": cause`, `parse "URL": reason`). A library
  /// that cannot be loaded is the cause of the first request's error.
  Result<HttpResponse> get(std::string_view url);

  Mode mode() const { return mode_; }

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
  const CurlLibrary* api_ = nullptr;
  CURLM* multi_ = nullptr;
  // It lives here because connections, and the TLS callbacks installed on them, may
  // outlive one transfer; the client outlives its connections.
  TlsWatch tls_;
};

/// The client that all URL inputs of a run share while certificate checks are on. It
/// is a function-local static, made on first use, so that later inputs can reuse its
/// idle connections without the client threading through every signature.
std::shared_ptr<HttpClient> defaultHttpClient();

}  // namespace crdforge
