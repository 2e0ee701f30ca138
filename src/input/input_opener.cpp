#include "input/input_opener.hpp"

#include <string>
#include <utility>

#include "input/file_stream.hpp"
#include "input/url.hpp"

namespace crdforge {

InputOpener::InputOpener(InputSettings settings)
    : settings_(std::move(settings)),
      defaultClient_(HttpClient::make(HttpClient::Mode::Default, settings_.http)) {}

Result<std::unique_ptr<InputStream>> InputOpener::open(std::string_view path) {
  if (!path.starts_with("http")) return openFile(path);

  // A verification-off client serves this input alone.
  std::shared_ptr<HttpClient> client =
      settings_.verificationOff
          ? HttpClient::make(HttpClient::Mode::VerificationOff, settings_.http)
          : defaultClient_;
  auto response = client->get(path);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status >= 400) {
    response->body->close();
    return fail("HTTP " + std::to_string(response->status) + " fetching " + maskPassword(path));
  }
  return std::move(response->body);
}

}  // namespace crdforge
