// Text quoted for an error message, so that whatever bytes it holds cannot break the
// message's line or pass for part of it.
#pragma once

#include <string>
#include <string_view>

namespace crdforge {

/// `text` between double quotes, with a backslash before '"' and '\\', escapes for
/// control characters (C0, DEL, C1), the line and paragraph separators and U+FEFF, and
/// \xNN for each byte that is not part of valid UTF-8.
std::string quoteText(std::string_view text);

}  // namespace crdforge
