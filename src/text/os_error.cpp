#include "text/os_error.hpp"

#include <cstring>

#include "text/ascii.hpp"

namespace crdforge {

std::string osErrorText(int errnum) {
  // The GNU strerror_r returns a pointer that may or may not point into the buffer.
  char buffer[256];
  std::string text = strerror_r(errnum, buffer, sizeof buffer);
  // The library capitalises a message as a sentence; ours stands after a colon.
  if (!text.empty()) text[0] = toLowerAscii(text[0]);
  return text;
}

std::unexpected<Error> fileError(std::string_view op, std::string_view name, int errnum) {
  std::string text;
  text.append(op).append(" ").append(name).append(": ").append(osErrorText(errnum));
  return fail(std::move(text));
}

}  // namespace crdforge
