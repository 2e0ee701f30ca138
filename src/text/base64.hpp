// Base64 in the standard alphabet with "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace crdforge {

std::string encodeBase64(std::string_view bytes);

/// The bytes `text` stands for, or nothing when it is not base64. Line feeds and
/// carriage returns may stand anywhere and are skipped, as a value wrapped over several
/// lines holds them; the padding must complete the last group of four.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace crdforge
