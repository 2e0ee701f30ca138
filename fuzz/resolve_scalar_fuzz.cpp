// Types one scalar: the first byte picks the style and the tag (one of the tags the
// typing rules know, or a tag taken from the input), the rest is the scalar's text.
// A typed value is also written as JSON, so that odd floats and timestamps reach the
// encoder.
#include <cstdint>
#include <string>
#include <string_view>

#include "data/json_text.hpp"
#include "yaml/resolve_scalar.hpp"

namespace {

constexpr std::string_view kTags[] = {
    "",         "!!str",   "!!int",       "!!float", "!!bool", "!!null",
    "!!binary", "!!merge", "!!timestamp", "!!seq",   "!!map",  "!Thing",
};
constexpr size_t kTagCount = sizeof kTags / sizeof kTags[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto style = static_cast<crdforge::ScalarStyle>(data[0] % 5);
  size_t tagChoice = static_cast<size_t>(data[0] / 5) % (kTagCount + 1);
  std::string_view tag;
  if (tagChoice < kTagCount) {
    tag = kTags[tagChoice];
  } else {
    // A tag of the input's own: everything up to the first line feed.
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) end = rest.size();
    tag = rest.substr(0, end);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
  }
  auto value = crdforge::resolveScalar(rest, style, tag);
  if (!value) return 0;
  std::string out;
  (void)crdforge::encodeCompact(*value, out);
  return 0;
}
