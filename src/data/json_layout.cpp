// Token-by-token layout of compact JSON text (see json_layout.hpp).
#include "data/json_layout.hpp"

#include <cstring>

namespace crdforge {

// Appends through a raw cursor into room reserved ahead, like the encoder's sink.
class IndentedLayout::Writer {
 public:
  explicit Writer(std::string& out) : out_(out), used_(out.size()) {}
  ~Writer() { out_.resize(used_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  size_t used() const { return used_; }

  void put(const char* s, size_t n) {
    if (out_.size() - used_ < n) {
      size_t want = used_ + n;
      size_t next = out_.size() + out_.size() / 2 + 256;
      // The new bytes are written before the final resize makes them part of the text.
      out_.resize_and_overwrite(next > want ? next : want, [](char*, size_t size) { return size; });
    }
    std::memcpy(out_.data() + used_, s, n);
    used_ += n;
  }

 private:
  std::string& out_;
  size_t used_;
};

namespace {

// The position after the string that starts at the quotation mark `p`, escapes and all.
const char* stringEnd(const char* p, const char* end) {
  ++p;
  for (;;) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (quote == nullptr) return end;
    const auto* backslash =
        static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(quote - p)));
    if (backslash == nullptr) return quote + 1;
    p = backslash + 2;  // the escaped character, a quotation mark maybe, is passed over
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
    while (newline_.size() < 1 + depth * indent_.size()) newline_.append(indent_);
    w.put(newline_.data(), 1 + depth * indent_.size());
  };
  const char* p = compact_.data() + pos_;
  const char* end = compact_.data() + compact_.size();
  while (p < end && w.used() < stop) {
    char c = *p;
    switch (c) {
    case '"': {
      const char* q = stringEnd(p, end);
      w.put(p, static_cast<size_t>(q - p));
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
      w.put(p, static_cast<size_t>(q - p));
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

}  // namespace crdforge
