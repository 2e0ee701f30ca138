// Scalar keys (see scalar_value.hpp).
#include "yaml/scalar_value.hpp"

namespace crdforge {

std::optional<std::string_view> scalarKey(std::string_view text, ScalarStyle style,
                                          std::string_view tag, std::string& store) {
  if (tag.empty()) {
    // Untagged scalars never fail to type, and only plain ones can be null.
    if (style == ScalarStyle::Plain && isNullText(text)) return std::string_view();
    return text;
  }
  auto typed = resolveScalar(text, style, tag);
  if (!typed) return std::nullopt;
  if (typed->isNull()) return std::string_view();
  if (tag == "!!binary") {
    store.assign(typed->asString());
    return std::string_view(store);
  }
  return text;
}

}  // namespace crdforge
