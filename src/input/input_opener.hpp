// InputOpener: opens the inputs of one run. The URL test is on the first four bytes
// alone: "http" makes a URL (so "httpd.yaml" is one, and fails as a URL without a
// scheme), anything else a local path ("HTTP://x" and "./http.yaml"). The run makes one
// opener and keeps it to its end: it holds the settings that URL inputs are fetched
// with, as src/cli read them, and the default HTTP client, which every URL input shares
// while certificate checks are on, so that a later input reuses the connections an
// earlier one left open.
#pragma once

#include <memory>
#include <string_view>

#include "error.hpp"
#include "input/http_client.hpp"
#include "input/input_stream.hpp"

namespace crdforge {

struct InputSettings {
  /// DISABLE_SSL_CERT_VALIDATION: each URL input is fetched by a client of its own that
  /// checks no certificate (HttpClient::Mode::VerificationOff).
  bool verificationOff = false;
  HttpSettings http;
};

class InputOpener {
 public:
  explicit InputOpener(InputSettings settings);

  /// A local path opened read-only, or the body of the response to a GET of a URL
  /// ("HTTP %d fetching URL" for a status from 400, the password masked).
  Result<std::unique_ptr<InputStream>> open(std::string_view path);

 private:
  InputSettings settings_;
  std::shared_ptr<HttpClient> defaultClient_;
};

}  // namespace crdforge
