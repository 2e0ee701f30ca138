#include "text/quote.hpp"

#include "text/utf8.hpp"

namespace crdforge {

std::string quoteText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto hexByte = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
      }
      if (c < 0x20 || c == 0x7f) {
        hexByte(c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    // A multi-byte UTF-8 sequence passes whole; a stray byte is shown as \xNN.
    Utf8Decoded d = decodeUtf8(text.substr(i));
    if (d.status != Utf8Status::Ok) {
      hexByte(c);
      continue;
    }
    char32_t cp = d.codePoint;
    if (cp < 0xa0 || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff ||
        (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069)) {
      // C1 controls, invisible separators and the bidirectional controls (which would
      // reorder the rest of the line as a terminal shows it) are shown as escapes.
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length - 1;
  }
  out += '"';
  return out;
}

}  // namespace crdforge
