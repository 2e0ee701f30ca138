/*
 * Splits a code point into six-bit pieces behind a lead byte that tells the sequence's length.
 */
#include "text/utf8.hpp"

namespace crdforge {

size_t encodeUtf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xc0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (cp & 0x3f));
    return 3;
  }
  // U+1F600 becomes f0 9f 98 80.
  out[0] = static_cast<char>(0xf0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (cp & 0x3f));
  return 4;
}

void appendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  // Both arguments are evaluated before append reads the buffer, so the bytes are already there.
  out.append(bytes, encodeUtf8(bytes, cp));
}

}  // namespace crdforge
