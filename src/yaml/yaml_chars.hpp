// Character classes of the YAML scanner, shared by its token and scalar parts.
//
// One 256-entry flag table answers "which kinds of character is this byte" in a single
// load; the hot loops test several flags at once. The scanner only ever sees checked
// UTF-8 followed by NUL padding (see yaml_input.hpp), so a NUL means "end of what is
// buffered" and a lead byte tells its character's width.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace crdforge::yaml_chars {

enum : uint8_t {
  kBlank = 1,   // space, tab
  kBreak = 2,   // line feed, carriage return
  kZero = 4,    // NUL: the end of the buffered characters
  kFlow = 8,    // , [ ] { }
  kColon = 16,  // :
  kWord = 32,   // alphanumerics, '-' and '_'
  kUri = 64,    // characters of a tag URI besides the word characters
  kHex = 128,
};
inline constexpr uint8_t kBlankZ = kBlank | kBreak | kZero;

inline constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  t[' '] = t['\t'] = kBlank;
  t['\n'] = t['\r'] = kBreak;
  t[0] = kZero;
  for (char c : std::string_view(",[]{}")) t[static_cast<unsigned char>(c)] |= kFlow;
  t[':'] |= kColon;
  for (size_t c = '0'; c <= '9'; ++c) t[c] |= kWord | kHex;
  for (size_t c = 'a'; c <= 'z'; ++c) t[c] |= kWord;
  for (size_t c = 'A'; c <= 'Z'; ++c) t[c] |= kWord;
  for (size_t c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (size_t c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  t['-'] |= kWord;
  t['_'] |= kWord;
  for (char c : std::string_view("#;/?:@&=+$,.!~*'()[]%")) t[static_cast<unsigned char>(c)] |= kUri;
  return t;
}();

inline uint8_t cls(char c) { return kClass[static_cast<unsigned char>(c)]; }
inline bool isBlankZ(char c) { return (cls(c) & kBlankZ) != 0; }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isBreak(char c) { return c == '\n' || c == '\r'; }
inline bool isFlowIndicator(char c) { return (cls(c) & kFlow) != 0; }

inline size_t charWidth(char lead) {
  auto b = static_cast<unsigned char>(lead);
  if (b < 0x80) return 1;
  if ((b & 0xe0) == 0xc0) return 2;
  if ((b & 0xf0) == 0xe0) return 3;
  return 4;
}

// Characters (not bytes) in [p, e): UTF-8 continuation bytes do not count.
inline size_t countChars(const char* p, const char* e) {
  return countCodePoints(std::string_view(p, static_cast<size_t>(e - p)));
}

// The first byte at or after `p` that is not a space: sixteen bytes at a time while 16
// bytes from `p` lie before `limit`, then byte by byte, where the NUL after the buffered
// bytes (as any other byte but a space) stops it. Indentation in deep documents runs to
// dozens of spaces.
inline const char* spacesEnd(const char* p, [[maybe_unused]] const char* limit) {
#if defined(__SSE2__)
  while (limit - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto other =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) ^ 0xffffu;
    if (other != 0) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (*p == ' ') ++p;
  return p;
}

}  // namespace crdforge::yaml_chars
