// A copy of a few bytes without a call: most keys and scalar runs are short, and a
// memcpy of a variable length goes through the library for each of them.
#pragma once

#include <cstddef>
#include <cstring>

namespace crdforge {

/// Copies `n` bytes, at most 16, as two overlapping fixed-size copies. Reads and writes
/// only the `n` bytes themselves.
inline void copyShort(char* dst, const char* src, size_t n) noexcept {
  if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

}  // namespace crdforge
