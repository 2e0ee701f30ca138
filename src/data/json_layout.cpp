// Token-by-token layout of compact JSON text (see json_layout.hpp).
#include "data/json_layout.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace crdforge {

// Appends through a raw cursor into room reserved ahead, like the encoder's sink. At
// least kSpare bytes of room stay past every piece, so that a short piece is copied as
// one fixed block of 16 bytes (no call, no branch on its length).
class IndentedLayout::Writer {
 public:
  static constexpr size_t kSpare = 16;

  explicit Writer(std::string& out) : out_(out), used_(out.size()) {}
  ~Writer() { out_.resize(used_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  size_t used() const { return used_; }

  void put(const char* s, size_t n) {
    room(n);
    std::memcpy(out_.data() + used_, s, n);
    used_ += n;
  }
  /// The same, where `readable` bytes may be read from `s`: a piece of at most 16
  /// bytes with 16 readable goes as one fixed block.
  void put(const char* s, size_t n, size_t readable) {
    if (n > kSpare || readable < kSpare) {
      put(s, n);
      return;
    }
    room(kSpare);
    std::memcpy(out_.data() + used_, s, kSpare);
    used_ += n;
  }

 private:
  void room(size_t n) {
    if (out_.size() - used_ < n + kSpare) {
      size_t want = used_ + n + kSpare;
      size_t next = out_.size() + out_.size() / 2 + 256;
      // The new bytes are written before the final resize makes them part of the text.
      out_.resize_and_overwrite(next > want ? next : want, [](char*, size_t size) { return size; });
    }
  }

  std::string& out_;
  size_t used_;
};

namespace {

// The position after the string that starts at the quotation mark `p`, escapes and all.
const char* stringEnd(const char* p, const char* end) {
  ++p;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time for the next quotation mark or backslash.
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
      if (mask != 0) {
        p += __builtin_ctz(mask);
        break;
      }
      p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p >= end) return end;
    if (*p == '"') return p + 1;
    p += 2;  // the escaped character, a quotation mark maybe, is passed over
  }
}

}  // namespace

IndentedLayout::IndentedLayout(std::string_view compact, std::string_view indent)
    : compact_(compact), indent_(indent), newline_("\n") {}

bool IndentedLayout::next(std::string& out, size_t limit) {
  if (done_) return false;
  Writer w(out);
  const size_t stop = w.used() + limit;
  auto newline = [&](size_t depth) {
    size_t n = 1 + depth * indent_.size();
    if (indent_.empty()) {
      w.put(newline_.data(), 1);
      return;
    }
    // Kept 16 bytes longer than the line start, so that a short one goes as one block.
    while (newline_.size() < n + Writer::kSpare) newline_.append(indent_);
    w.put(newline_.data(), n, newline_.size());
  };
  const char* p = compact_.data() + pos_;
  const char* end = compact_.data() + compact_.size();
  // A string longer than a piece is cut, so that no piece (nor the buffer that holds
  // it) grows with the longest string: the rest of it goes first.
  if (stringRest_ > 0) {
    size_t n = stringRest_ < limit ? stringRest_ : limit;
    w.put(p, n);
    p += n;
    stringRest_ -= n;
  }
  while (p < end && w.used() < stop) {
    char c = *p;
    switch (c) {
    case '"': {
      const char* q = stringEnd(p, end);
      auto n = static_cast<size_t>(q - p);
      if (size_t room = stop - w.used(); n > room && n > Writer::kSpare) {
        w.put(p, room);
        stringRest_ = n - room;
        p += room;
        continue;
      }
      w.put(p, n, static_cast<size_t>(end - p));
      p = q;
      continue;
    }
    case '{':
    case '[':
      if (p + 1 < end && p[1] == (c == '{' ? '}' : ']')) {
        w.put(p, 2);
        p += 2;
        continue;
      }
      w.put(p, 1);
      newline(++depth_);
      break;
    case '}':
    case ']':
      newline(--depth_);
      w.put(p, 1);
      break;
    case ',':
      w.put(p, 1);
      newline(depth_);
      break;
    case ':':
      w.put(": ", 2);
      break;
    default: {
      // A number, true, false or null: up to the next bracket, comma or end.
      const char* q = p + 1;
      while (q < end && *q != ',' && *q != '}' && *q != ']') ++q;
      w.put(p, static_cast<size_t>(q - p), static_cast<size_t>(end - p));
      p = q;
      continue;
    }
    }
    ++p;
  }
  pos_ = static_cast<size_t>(p - compact_.data());
  if (p < end) return true;
  w.put("\n", 1);
  done_ = true;
  return false;
}

void layOutIndented(std::string_view compact, std::string_view indent, std::string& out) {
  IndentedLayout layout(compact, indent);
  while (layout.next(out, compact.size() * 2 + 4096)) {
  }
}

uint64_t indentedSize(std::string_view compact, std::string_view indent) {
  // The compact text is copied whole, a blank follows every colon, and a line break
  // with its indentation comes after each opening bracket of a container that is not
  // empty, before its closing bracket and after each comma: as next() lays it out.
  uint64_t size = compact.size() + 1;  // and the final line feed
  uint64_t depth = 0;
  auto lineBreak = [&](uint64_t level) { size += 1 + level * indent.size(); };
  const char* p = compact.data();
  const char* end = p + compact.size();
  while (p < end) {
    switch (*p) {
    case '"':
      p = stringEnd(p, end);
      continue;
    case '{':
    case '[':
      if (p + 1 < end && p[1] == (*p == '{' ? '}' : ']')) {
        p += 2;
        continue;
      }
      lineBreak(++depth);
      break;
    case '}':
    case ']':
      lineBreak(--depth);
      break;
    case ',':
      lineBreak(depth);
      break;
    case ':':
      ++size;
      break;
    default:
      break;
    }
    ++p;
  }
  return size;
}

}  // namespace crdforge
