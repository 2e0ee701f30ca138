// The proxy choice for one URL: the input holds the URL, HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY, one per line.
#include <cstdint>
#include <string>
#include <string_view>

#include "input/proxy_env.hpp"
#include "input/url.hpp"

namespace {

// The next line of `text`, taken off its front.
std::string_view takeLine(std::string_view& text) {
  size_t cut = text.find('\n');
  std::string_view line = text.substr(0, cut);
  text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view urlLine = takeLine(text);
  crdforge::ProxyEnvironment env;
  env.httpProxy = takeLine(text);
  env.httpsProxy = takeLine(text);
  env.noProxy = text;
  auto url = crdforge::parseUrl(urlLine);
  if (!url) return 0;
  (void)crdforge::proxyFor(*url, env);
  return 0;
}
