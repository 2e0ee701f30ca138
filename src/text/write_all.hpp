// Unbuffered output to a file descriptor.
#pragma once

#include <string_view>

namespace crdforge {

/// Writes all of `text` to `fd`, going on after short writes and interruptions.
/// Returns 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view text);

}  // namespace crdforge
