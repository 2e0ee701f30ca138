// Line-by-line layout of the lines of an indented text (see json_layout.hpp).
#include "data/json_layout.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace crdforge {

// Appends through a raw cursor into room reserved ahead, like the encoder's sink. At
// least kSpare bytes of room stay past every piece, so that a short piece is copied as
// one fixed block of kSpare bytes (no call, no branch on its length).
class IndentedLayout::Writer {
 public:
  static constexpr size_t kSpare = 32;

  explicit Writer(std::string& out) : out_(out), used_(out.size()) {}
  ~Writer() { out_.resize(used_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  size_t used() const { return used_; }

  /// Makes room for `n` more bytes and kSpare past them.
  void room(size_t n) {
    if (out_.size() - used_ < n + kSpare) {
      size_t want = used_ + n + kSpare;
      size_t next = out_.size() + out_.size() / 2 + 256;
      // The new bytes are written before the final resize makes them part of the text.
      out_.resize_and_overwrite(next > want ? next : want, [](char*, size_t size) { return size; });
    }
  }

  /// Appends `n` bytes of `s`, in the room made; `readable` bytes may be read from `s`.
  void copy(const char* s, size_t n, size_t readable) {
    char* o = out_.data() + used_;
    if (n <= kSpare && readable >= kSpare) {
      std::memcpy(o, s, kSpare);
    } else {
      std::memcpy(o, s, n);
    }
    used_ += n;
  }

 private:
  std::string& out_;
  size_t used_;
};

namespace {

// The line feed that ends the line beginning at `p`, or `end` for a last line without one.
const char* lineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && *p != '\n') ++p;
  return p;
}

}  // namespace

IndentedLayout::IndentedLayout(std::string_view lines, std::string_view indent)
    : lines_(lines), indent_(indent) {}

bool IndentedLayout::next(std::string& out, size_t limit) {
  if (done_) return false;
  Writer w(out);
  const size_t stop = w.used() + limit;
  const char* p = lines_.data() + pos_;
  const char* end = lines_.data() + lines_.size();
  // A line longer than a piece is cut, so that no piece (nor the buffer that holds it)
  // grows with the longest line: the rest of it goes first.
  if (lineRest_ > 0) {
    size_t n = lineRest_ < limit ? lineRest_ : limit;
    w.room(n);
    w.copy(p, n, 0);
    p += n;
    lineRest_ -= n;
  }
  while (p < end && w.used() < stop) {
    const char* lf = lineEnd(p, end);
    // A line that begins with a closing bracket sits one level out; one that ends with
    // an opening bracket puts the lines after it one level in. A string ends with a
    // quotation mark, so neither can be mistaken for one.
    if ((*p == '}' || *p == ']') && depth_ > 0) --depth_;
    size_t indentBytes = depth_ * indent_.size();
    // Kept longer than the deepest indentation, so that a short one goes as one block.
    if (indentBytes > 0) {
      while (indentation_.size() < indentBytes + Writer::kSpare) indentation_.append(indent_);
    }
    size_t rest = lf < end ? 1 : 0;
    if (lf > p && (lf[-1] == '{' || lf[-1] == '[')) ++depth_;
    auto n = static_cast<size_t>(lf - p) + rest;
    size_t left = stop - w.used();
    size_t lineRoom = left > indentBytes ? left - indentBytes : 0;
    bool cut = n > lineRoom && n > Writer::kSpare;
    w.room(indentBytes + (cut ? lineRoom : n));
    w.copy(indentation_.data(), indentBytes, indentation_.size());
    if (cut) {
      w.copy(p, lineRoom, 0);
      lineRest_ = n - lineRoom;
      p += lineRoom;
      continue;
    }
    w.copy(p, n, static_cast<size_t>(end - p));
    p += n;
  }
  pos_ = static_cast<size_t>(p - lines_.data());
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
