// InputStream: the byte stream of one input, a local file or an HTTP response body.
// Whoever receives an open stream closes it exactly once; a failing close is ignored.
#pragma once

#include <cstddef>

#include "error.hpp"

namespace crdforge {

class InputStream {
 public:
  virtual ~InputStream() = default;
  /// Reads up to `capacity` bytes into `buffer`. Returns the count, 0 only at the end of
  /// the stream, or the stream's own error text (for example "read NAME: is a directory").
  virtual Result<size_t> read(char* buffer, size_t capacity) = 0;
  /// Releases the stream; later reads are not allowed. Abandons an unread rest.
  virtual void close() = 0;
};

}  // namespace crdforge
