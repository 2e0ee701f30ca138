// UTF-8 sequences one code point at a time. The readers check their input with their
// own fast paths and come here for the bytes those paths do not cover.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crdforge {

/// Appends the UTF-8 form of `cp`, which must be at most U+10FFFF.
void appendUtf8(std::string& out, char32_t cp);

/// Writes the UTF-8 form of `cp` (at most U+10FFFF) to `out`, which has room for 4 bytes;
/// returns the number of bytes written.
size_t encodeUtf8(char* out, char32_t cp);

/// Whether `cp` is a code point that UTF-8 may encode: at most U+10FFFF, no surrogate.
constexpr bool isUnicodeScalarValue(char32_t cp) {
  return cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
}

/// What is wrong with a sequence, in the order the checks run: the first byte, then
/// the bytes available, the continuation bytes, the shortest form, the value.
enum class Utf8Status {
  Ok,
  InvalidLead,       // a continuation byte or 0xF8..0xFF where a sequence starts
  Truncated,         // the text ends inside the sequence
  InvalidTrailing,   // a byte after the first is not 10xxxxxx
  Overlong,          // the code point has a shorter form
  InvalidCodePoint,  // a surrogate or above U+10FFFF
};

struct Utf8Decoded {
  Utf8Status status;
  size_t length;       // bytes of the sequence when `status` is Ok
  char32_t codePoint;  // when `status` is Ok
};

/// Decodes the sequence at `p` (p < end). The length comes from the first byte's high
/// bits alone, so 0xC0, 0xC1 and 0xF5..0xF7 begin sequences that then fail later checks.
inline Utf8Decoded decodeUtf8(const unsigned char* p, const unsigned char* end) {
  unsigned char b = p[0];
  if (b < 0x80) return {Utf8Status::Ok, 1, b};
  size_t length;
  char32_t cp;
  if ((b & 0xe0) == 0xc0) {
    length = 2;
    cp = b & 0x1fu;
  } else if ((b & 0xf0) == 0xe0) {
    length = 3;
    cp = b & 0x0fu;
  } else if ((b & 0xf8) == 0xf0) {
    length = 4;
    cp = b & 0x07u;
  } else {
    return {Utf8Status::InvalidLead, 0, 0};
  }
  if (static_cast<size_t>(end - p) < length) return {Utf8Status::Truncated, 0, 0};
  for (size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xc0) != 0x80) return {Utf8Status::InvalidTrailing, 0, 0};
    cp = (cp << 6) | (p[k] & 0x3fu);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[length]) return {Utf8Status::Overlong, 0, 0};
  if (!isUnicodeScalarValue(cp)) return {Utf8Status::InvalidCodePoint, 0, 0};
  return {Utf8Status::Ok, length, cp};
}

inline Utf8Decoded decodeUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return decodeUtf8(p, p + text.size());
}

/// The length of the well-formed sequence at `p` (p < end), or 0 when there is none.
inline size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  Utf8Decoded d = decodeUtf8(p, end);
  return d.status == Utf8Status::Ok ? d.length : 0;
}

/// The code points of well-formed UTF-8 text: every byte that is not a continuation byte
/// starts one. (The length in characters that JSON Schema's length keywords and CEL's
/// size() count.)
inline size_t countCodePoints(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

}  // namespace crdforge
