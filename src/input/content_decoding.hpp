// The content codings of a response body, undone as the body is read. libcurl hands
// the body over as sent; decoding here, one pull at a time, means that whatever a body
// inflates to, and through however many layers, no more than the reader asked for is
// ever inflated ahead of it: per layer a 16 KiB input buffer and zlib's window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "input/curl_library.hpp"
#include "input/input_stream.hpp"

namespace crdforge {

/// The most codings a body may carry, "identity" not counted.
inline constexpr size_t kMaxContentCodings = 5;

/// `raw` with the codings undone that the response's Content-Encoding fields list, in
/// the order they were applied (lower case, without "identity"). "gzip", "x-gzip" and
/// "deflate" (zlib or gzip data, as the server may mean either) are decoded. Any other
/// coding, or more than kMaxContentCodings, is the error of the first read, so that a
/// response whose body is never read (a status of 400 or above) is not refused for it.
/// Closing the result closes `raw`.
std::unique_ptr<InputStream> decodeContent(std::unique_ptr<InputStream> raw,
                                           const std::vector<std::string>& codings,
                                           const CurlLibrary& api);

}  // namespace crdforge
