// openInput: the URL test, the choice of HTTP client, and the status check. The first
// four bytes alone decide: "http" makes a URL (so "httpd.yaml" is one, and fails as a
// URL without a scheme), anything else a local path ("HTTP://x" and "./http.yaml").
#include <cstdlib>
#include <string>

#include "input/file_stream.hpp"
#include "input/http_client.hpp"
#include "input/input_stream.hpp"
#include "input/url.hpp"

namespace crdforge {

Result<std::unique_ptr<InputStream>> openInput(std::string_view path) {
  if (!path.starts_with("http")) return openFile(path);

  // Read anew for every URL input; any non-empty value, "false" included, turns
  // verification off, with a client made for this input alone.
  const char* off = std::getenv("DISABLE_SSL_CERT_VALIDATION");
  std::shared_ptr<HttpClient> client =
      off && *off ? HttpClient::make(HttpClient::Mode::VerificationOff) : defaultHttpClient();
  auto response = client->get(path);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status >= 400) {
    response->body->close();
    return fail("HTTP " + std::to_string(response->status) + " fetching " + maskPassword(path));
  }
  return std::move(response->body);
}

}  // namespace crdforge
