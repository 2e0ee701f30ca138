// Parses a URL and resolves a reference against it: the input is the base URL, a line
// feed and the "Location" value. Every text the parsed URLs are written out as is made
// too, as the client makes them for requests and error lines.
#include <cstdint>
#include <string>
#include <string_view>

#include "input/url.hpp"
#include "text/quote.hpp"

namespace {

void writeOut(const crdforge::Url& url) {
  (void)crdforge::urlText(url, crdforge::UserInfo::Masked);
  (void)crdforge::urlText(url, crdforge::UserInfo::Omitted);
  (void)crdforge::requestUrl(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find('\n');
  std::string_view base = text.substr(0, cut);
  std::string_view reference =
      cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  (void)crdforge::maskPassword(text);
  (void)crdforge::quoteText(text);
  auto url = crdforge::parseUrl(base);
  if (!url) return 0;
  writeOut(*url);
  auto resolved = crdforge::resolveReference(*url, reference);
  if (resolved) writeOut(*resolved);
  return 0;
}
