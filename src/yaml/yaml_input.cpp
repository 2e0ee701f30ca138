// Decoding of the byte stream into checked UTF-8 (see yaml_input.hpp).
#include "yaml/yaml_input.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8.hpp"
#include "yaml/yaml_error.hpp"

namespace crdforge {

namespace {

// ASCII bytes that pass unchecked: tab, line feed, carriage return and U+0020..U+007E.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> t{};
  t['\t'] = t['\n'] = t['\r'] = true;
  for (size_t c = 0x20; c < 0x7f; ++c) t[c] = true;
  return t;
}();

#if defined(__SSE2__)
// The bytes of the sixteen at `p` that do not pass unchecked (see kPlainAscii): signed
// compares count the bytes from 0x80 as below 0x20, so they are among them.
inline __m128i badAsciiBytes(const unsigned char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i below = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  __m128i allowed = _mm_or_si128(
      _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
  return _mm_or_si128(_mm_andnot_si128(allowed, below), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
}
#endif

// YAML's printable set as this reader allows it.
bool allowedCodePoint(uint32_t c) {
  if (c < 0x80) return kPlainAscii[c];
  return c == 0x85 || (c >= 0xa0 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
         (c >= 0x10000 && c <= 0x10ffff);
}

// The reader's words for a malformed sequence other than a truncated one.
const char* utf8ErrorText(Utf8Status status) {
  switch (status) {
  case Utf8Status::InvalidLead:
    return "invalid leading UTF-8 octet";
  case Utf8Status::InvalidTrailing:
    return "invalid trailing UTF-8 octet";
  case Utf8Status::Overlong:
    return "invalid length of a UTF-8 sequence";
  default:
    return "invalid Unicode character";
  }
}

}  // namespace

YamlInput::YamlInput(InputStream& in) : in_(in) {
  buf_.resize(kChunkSize + kPadding);
  std::memset(buf_.data(), 0, kPadding);
}

void YamlInput::fill(const char*& cur, const char*& end, size_t want) {
  size_t consumed = cur == nullptr ? 0 : static_cast<size_t>(cur - buf_.data());
  if (consumed > 0) {
    std::memmove(buf_.data(), buf_.data() + consumed, len_ - consumed);
    len_ -= consumed;
  }
  // A partial character waiting after len_ is kept in tail_ while the padding is down.
  if (tailLen_ > 0) std::memcpy(buf_.data() + len_, tail_, tailLen_);
  while (len_ < want && !exhausted_) readMore();
  if (tailLen_ > 0) std::memcpy(tail_, buf_.data() + len_, tailLen_);
  std::memset(buf_.data() + len_, 0, kPadding);
  cur = buf_.data();
  end = cur + len_;
}

void YamlInput::ensureRoom(size_t n) {
  if (buf_.size() >= len_ + n + kPadding) return;
  // By hand: a resize would copy the whole old buffer, though only the characters held
  // and a partial one after them mean anything, and touch the new one's pages with it.
  Bytes grown;
  grown.resize(std::max(len_ + n + kPadding, 2 * buf_.size()));
  std::memcpy(grown.data(), buf_.data(), len_ + tailLen_);
  buf_.swap(grown);
}

void YamlInput::stop(const char* text) {
  error_ = yamlReadError(text);
  exhausted_ = true;
  streamEnded_ = true;
  raw_.clear();
  rawPos_ = 0;
}

void YamlInput::readMore() {
  if (encoding_ == Encoding::Utf8) {
    readUtf8();
    return;
  }
  if (!streamEnded_) {
    if (rawPos_ > 0) {
      raw_.erase(raw_.begin(), raw_.begin() + static_cast<ptrdiff_t>(rawPos_));
      rawPos_ = 0;
    }
    size_t have = raw_.size();
    raw_.resize(have + kChunkSize);
    auto n = in_.read(raw_.data() + have, kChunkSize);
    if (!n) {
      raw_.resize(have);
      // What was read before the failure is still handed out; the error follows it.
      if (encoding_ == Encoding::Unknown) detectEncoding();
      if (encoding_ == Encoding::Utf8) {
        moveRawToBuffer();
        validateUtf8();
      } else if (encoding_ != Encoding::Unknown) {
        decodeUtf16();
      }
      if (!error_) error_ = yamlReadError("input error: " + n.error().text);
      exhausted_ = true;
      streamEnded_ = true;
      return;
    }
    raw_.resize(have + *n);
    if (*n == 0) streamEnded_ = true;
  }
  if (encoding_ == Encoding::Unknown) {
    if (raw_.size() - rawPos_ < 3 && !streamEnded_) return;
    detectEncoding();
  }
  if (encoding_ == Encoding::Utf8) {
    // From here on UTF-8 is read straight into the buffer and checked in place.
    moveRawToBuffer();
    validateUtf8();
  } else {
    decodeUtf16();
  }
  if (streamEnded_ && !error_ && rawPos_ == raw_.size() && tailLen_ == 0) exhausted_ = true;
}

void YamlInput::moveRawToBuffer() {
  size_t n = raw_.size() - rawPos_;
  ensureRoom(n + tailLen_);
  std::memcpy(buf_.data() + len_ + tailLen_, raw_.data() + rawPos_, n);
  tailLen_ += n;  // unchecked bytes after len_
  raw_.clear();
  raw_.shrink_to_fit();
  rawPos_ = 0;
}

void YamlInput::readUtf8() {
  if (!streamEnded_) {
    // Into the room there is when it holds half a chunk or more: growing the buffer for
    // a whole chunk only to learn that a small input has ended touched fresh pages.
    size_t used = len_ + tailLen_ + kPadding;
    size_t room = buf_.size() > used ? buf_.size() - used : 0;
    if (room < kChunkSize / 2) {
      ensureRoom(tailLen_ + kChunkSize);
      room = kChunkSize;
    }
    auto n = in_.read(buf_.data() + len_ + tailLen_, std::min(room, kChunkSize));
    if (!n) {
      validateUtf8();
      if (!error_) error_ = yamlReadError("input error: " + n.error().text);
      exhausted_ = true;
      streamEnded_ = true;
      return;
    }
    tailLen_ += *n;
    if (*n == 0) streamEnded_ = true;
  }
  validateUtf8();
  if (streamEnded_ && !error_ && tailLen_ == 0) exhausted_ = true;
}

void YamlInput::detectEncoding() {
  const auto* p = reinterpret_cast<const unsigned char*>(raw_.data() + rawPos_);
  size_t n = raw_.size() - rawPos_;
  if (n >= 2 && p[0] == 0xff && p[1] == 0xfe) {
    encoding_ = Encoding::Utf16Le;
    rawPos_ += 2;
  } else if (n >= 2 && p[0] == 0xfe && p[1] == 0xff) {
    encoding_ = Encoding::Utf16Be;
    rawPos_ += 2;
  } else if (n >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf) {
    encoding_ = Encoding::Utf8;
    rawPos_ += 3;
  } else {
    encoding_ = Encoding::Utf8;
  }
}

void YamlInput::validateUtf8() {
  // The unchecked bytes sit right after the checked ones; checking moves len_ forward.
  const auto* begin = reinterpret_cast<const unsigned char*>(buf_.data() + len_);
  const auto* p = begin;
  const auto* e = p + tailLen_;
  const char* errorText = nullptr;
  while (p < e) {
    // Runs of ASCII are the common case: eight bytes at a time while each of them is a
    // tab, a line break or in U+0020..U+007E. The masks are exact per byte (no carry
    // crosses a byte), so a tab or line break does not leave the fast loop.
    for (;;) {
#if defined(__SSE2__)
      // Thirty-two, then sixteen bytes at a time, every block judged in full: a first
      // test for printable bytes alone, then a second for the block with a line break,
      // made the choice between them a branch the processor missed on most lines.
      while (e - p >= 32) {
        __m128i bad = _mm_or_si128(badAsciiBytes(p), badAsciiBytes(p + 16));
        if (_mm_movemask_epi8(bad) != 0) break;
        p += 32;
      }
      while (e - p >= 16) {
        if (_mm_movemask_epi8(badAsciiBytes(p)) != 0) break;
        p += 16;
      }
#endif
      while (e - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
        constexpr uint64_t kHigh = 0x8080808080808080ull;
        // Top bit of each byte that equals zero.
        auto zeroBytes = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
        uint64_t control = ~((w & kLow7) + 0x60 * kOnes) & ~w & kHigh;  // bytes below 0x20
        uint64_t allowed = zeroBytes(w ^ ('\t' * kOnes)) | zeroBytes(w ^ ('\n' * kOnes)) |
                           zeroBytes(w ^ ('\r' * kOnes));
        uint64_t bad = (w & kHigh) | zeroBytes(w ^ (0x7f * kOnes)) | (control & ~allowed);
        if (bad != 0) break;
        p += 8;
      }
      const auto* wordEnd = e - p >= 8 ? p + 8 : e;
      while (p < wordEnd && kPlainAscii[*p]) ++p;
      if (p < wordEnd || p == e) break;
    }
    if (p == e) break;
    if (*p < 0x80) {
      errorText = "control characters are not allowed";
      break;
    }
    Utf8Decoded d = decodeUtf8(p, e);
    if (d.status == Utf8Status::Truncated) {
      if (streamEnded_) errorText = "incomplete UTF-8 octet sequence";
      break;  // otherwise the rest of the sequence comes with the next read
    }
    if (d.status != Utf8Status::Ok) {
      errorText = utf8ErrorText(d.status);
      break;
    }
    size_t width = d.length;
    uint32_t c = d.codePoint;
    if (!allowedCodePoint(c)) {
      errorText = "control characters are not allowed";
      break;
    }
    p += width;
  }
  auto checked = static_cast<size_t>(p - begin);
  len_ += checked;
  tailLen_ -= checked;
  if (errorText != nullptr) {
    stop(errorText);
    tailLen_ = 0;
    return;
  }
  // The unchecked rest is part of one character (at most 3 bytes); it waits in tail_.
  if (tailLen_ > 0) std::memcpy(tail_, buf_.data() + len_, tailLen_);
}

void YamlInput::decodeUtf16() {
  const auto* p = reinterpret_cast<const unsigned char*>(raw_.data() + rawPos_);
  const auto* e = reinterpret_cast<const unsigned char*>(raw_.data() + raw_.size());
  // Each 2-byte unit becomes at most 3 bytes; a 4-byte pair becomes 4.
  ensureRoom(static_cast<size_t>(e - p) * 2);
  char* out = buf_.data() + len_;
  const char* outStart = out;
  const char* errorText = nullptr;
  const bool le = encoding_ == Encoding::Utf16Le;
  auto unit = [le](const unsigned char* q) -> uint32_t {
    return le ? (q[0] | (uint32_t(q[1]) << 8)) : ((uint32_t(q[0]) << 8) | q[1]);
  };
  while (p < e) {
    if (e - p < 2) {
      if (streamEnded_) errorText = "incomplete UTF-16 character";
      break;
    }
    uint32_t c = unit(p);
    size_t width = 2;
    if (c >= 0xdc00 && c <= 0xdfff) {
      errorText = "unexpected low surrogate area";
      break;
    }
    if (c >= 0xd800 && c <= 0xdbff) {
      if (e - p < 4) {
        if (streamEnded_) errorText = "incomplete UTF-16 surrogate pair";
        break;
      }
      uint32_t low = unit(p + 2);
      if (low < 0xdc00 || low > 0xdfff) {
        errorText = "expected low surrogate area";
        break;
      }
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
      width = 4;
    }
    if (!allowedCodePoint(c)) {
      errorText = "control characters are not allowed";
      break;
    }
    out += encodeUtf8(out, c);
    p += width;
  }
  len_ += static_cast<size_t>(out - outStart);
  rawPos_ = static_cast<size_t>(reinterpret_cast<const char*>(p) - raw_.data());
  if (errorText != nullptr) stop(errorText);
}

}  // namespace crdforge
