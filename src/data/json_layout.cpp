// Line-by-line layout of the lines of an indented text (see json_layout.hpp).
#include "data/json_layout.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/string_room.hpp"

namespace crdforge {

namespace {

// Whether `c` is a closing bracket, or an opening one: the two of each differ only in
// the bit 0x20 ('[' 0x5b and '{' 0x7b, ']' 0x5d and '}' 0x7d).
bool isClosing(char c) { return (c | 0x20) == '}'; }
bool isOpening(char c) { return (c | 0x20) == '{'; }

}  // namespace

IndentedLayout::IndentedLayout(std::string_view lines, std::string_view indent)
    : lines_(lines), indent_(indent) {
  coverIndentation(0);
}

void IndentedLayout::coverIndentation(size_t bytes) {
  // A block more than asked, so that a short indentation goes as one block, and twice
  // as deep, so that a text that goes deeper step by step builds it a few times only.
  indentation_.clear();
  if (indent_.empty()) {
    indentation_.resize(kBlock, ' ');  // read, never written out
    return;
  }
  size_t levels = (2 * bytes + kBlock) / indent_.size() + 1;
  for (size_t i = 0; i < levels; ++i) indentation_.append(indent_);
}

bool IndentedLayout::next(std::string& out, size_t limit) {
  if (done_) return false;
  const char* const begin = lines_.data();
  const char* const end = begin + lines_.size();
  const char* p = begin + pos_;
  // The cursor and the state are kept in locals: every byte stored through a char
  // pointer could otherwise alias them, and they would be read again after each store.
  // Up to `fence` the cursor has room for two blocks: past it, the piece is full or the
  // room must grow.
  const size_t stopAt = out.size() + limit;
  char* base = out.data();
  char* o = base + out.size();
  char* fence = o;
  auto makeRoom = [&](size_t n) {
    auto used = static_cast<size_t>(o - base);
    if (out.size() < used + n + 2 * kBlock) growUnfilled(out, used, used + n + 2 * kBlock);
    base = out.data();
    o = base + used;
    fence = base + std::min(stopAt, out.size() - 2 * kBlock);
  };
  // Room for the piece up front, judged by the lines left (a piece takes two to three
  // times their size, the indentation of deep schemas included): growing step by step
  // would copy the piece at each step.
  makeRoom(std::min(limit, 3 * static_cast<size_t>(end - p)) + 4096);
  size_t indentBytes = indentBytes_;
  bool atLineStart = atLineStart_;
  const size_t indentSize = indent_.size();
  const char* indentation = indentation_.data();
  // A piece ends where it has grown past the limit, at the start of a line or within
  // one, so that no piece (nor the buffer that holds it) grows with the longest line.
  while (p < end) {
    if (o >= fence) {
      if (static_cast<size_t>(o - base) >= stopAt) break;
      makeRoom(4096);
      continue;
    }
    if (atLineStart) {
      // A line that begins with a closing bracket sits one level out.
      if (isClosing(*p) && indentBytes > 0) indentBytes -= indentSize;
      if (indentBytes <= kBlock) {
        std::memcpy(o, indentation, kBlock);
      } else {
        if (indentation_.size() < indentBytes + kBlock) {
          coverIndentation(indentBytes);
          indentation = indentation_.data();
        }
        makeRoom(indentBytes);
        std::memcpy(o, indentation, indentBytes);
      }
      o += indentBytes;
      atLineStart = false;
    }
    // The line up to its line feed, a block at a time: each block is stored whole and
    // the cursor moved past what belongs to the line.
    const char* lf = nullptr;
#if defined(__SSE2__)
    while (end - p >= 16 && o < fence) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
      if (mask != 0) {
        auto n = static_cast<unsigned>(__builtin_ctz(mask));
        lf = p + n;
        o += n + 1;
        break;
      }
      o += 16;
      p += 16;
    }
    // At the fence before the line feed: the top of the loop decides.
    if (lf == nullptr && end - p >= 16) continue;
#endif
    if (lf == nullptr) {
      // The end of the text, byte by byte.
      const char* q = p;
      while (q < end && *q != '\n') ++q;
      size_t n = static_cast<size_t>(q - p) + (q < end ? 1 : 0);
      makeRoom(n);
      std::memcpy(o, p, n);
      o += n;
      if (q == end) {
        p = end;
        break;
      }
      lf = q;
    }
    // A line that ends with an opening bracket puts the lines after it one level in. A
    // string ends with a quotation mark, so neither can be mistaken for one.
    if (lf > begin && isOpening(lf[-1])) indentBytes += indentSize;
    p = lf + 1;
    atLineStart = true;
  }
  out.resize(static_cast<size_t>(o - base));
  indentBytes_ = indentBytes;
  atLineStart_ = atLineStart;
  pos_ = static_cast<size_t>(p - begin);
  if (p < end) return true;
  done_ = true;
  return false;
}

void layOutIndented(std::string_view lines, std::string_view indent, std::string& out) {
  IndentedLayout layout(lines, indent);
  while (layout.next(out, lines.size() * 2 + 4096)) {
  }
}

}  // namespace crdforge
