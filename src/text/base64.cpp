/*
 * Converts bytes to Base64 text and back. Encoding cuts each three bytes into four 6-bit indexes
 * into the alphabet, and decoding reverses this through a table built from that alphabet at
 * compile time. Decoding reads the text twice: the first pass refuses foreign characters and
 * counts the rest, and the second needs that count to place the padding.
 */
#include "text/base64.hpp"

#include <array>
#include <cstdint>

namespace crdforge {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kInvalid = -1;
constexpr int8_t kSkip = -2;
// "=" stays kInvalid here, so both decoding passes test for it themselves.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(kInvalid);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  t['\n'] = kSkip;
  t['\r'] = kSkip;
  return t;
}();

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  size_t i = 0;
  // Written as a sum because size() - 2 would wrap for inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t left = bytes.size() - i; left > 0) {
    uint32_t v = byte(i) << 16;
    if (left == 2) v |= byte(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  size_t count = 0;  // characters other than line breaks
  for (char ch : text) {
    int8_t v = kValues[static_cast<unsigned char>(ch)];
    if (v == kInvalid && ch != '=') return std::nullopt;
    if (v != kSkip) ++count;
  }
  if (count % 4 != 0) return std::nullopt;

  std::string out;
  out.reserve(count / 4 * 3);
  uint32_t group = 0;
  size_t k = 0;     // index among the counted characters
  int padding = 0;  // "=" seen so far; they may only fill the last one or two places
  for (char ch : text) {
    int8_t v = kValues[static_cast<unsigned char>(ch)];
    if (v == kSkip) continue;
    if (ch == '=') {
      // With count 8, "=" passes at k 6 and 7 only.
      if (k + 2 < count) return std::nullopt;
      ++padding;
      v = 0;
    } else if (padding > 0) {
      return std::nullopt;
    }
    group = group << 6 | static_cast<uint32_t>(v);
    if (++k % 4 == 0) {
      char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                       static_cast<char>(group)};
      // "TQ==" makes group 0x4d0000 with padding 2, so only "M" is appended.
      out.append(bytes, static_cast<size_t>(3 - padding));
      group = 0;
    }
  }
  return out;
}

}  // namespace crdforge
