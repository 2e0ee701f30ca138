// Token-by-token layout of compact JSON text (see json_layout.hpp).
#include "data/json_layout.hpp"

#include <cstring>

namespace crdforge {

namespace {

// Appends through a raw cursor into room reserved ahead, like the encoder's sink: the
// text grows by a line break per token at most, so the room is checked once per token.
class LayoutWriter {
 public:
  LayoutWriter(std::string& out, std::string_view indent) : out_(out), indent_(indent) {
    newline_.push_back('\n');
    used_ = out_.size();
  }

  void run(std::string_view compact) {
    const char* p = compact.data();
    const char* end = p + compact.size();
    size_t depth = 0;
    while (p < end) {
      char c = *p;
      switch (c) {
      case '"':
        p = copyString(p, end);
        continue;
      case '{':
      case '[':
        if (p + 1 < end && p[1] == (c == '{' ? '}' : ']')) {
          put(p, 2);
          p += 2;
          continue;
        }
        put(p, 1);
        newline(++depth);
        break;
      case '}':
      case ']':
        newline(--depth);
        put(p, 1);
        break;
      case ',':
        put(p, 1);
        newline(depth);
        break;
      case ':':
        put(": ", 2);
        break;
      default: {
        // A number, true, false or null: up to the next bracket, comma or end.
        const char* q = p + 1;
        while (q < end && *q != ',' && *q != '}' && *q != ']') ++q;
        put(p, static_cast<size_t>(q - p));
        p = q;
        continue;
      }
      }
      ++p;
    }
    put("\n", 1);
    out_.resize(used_);
  }

 private:
  // Copies the string that starts at the quotation mark `p`, escapes and all, and returns
  // the position after its closing quotation mark.
  const char* copyString(const char* p, const char* end) {
    const char* start = p++;
    for (;;) {
      const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
      if (quote == nullptr) {
        p = end;
        break;
      }
      const auto* backslash =
          static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(quote - p)));
      if (backslash == nullptr) {
        p = quote + 1;
        break;
      }
      p = backslash + 2;  // the escaped character, a quotation mark maybe, is passed over
    }
    put(start, static_cast<size_t>(p - start));
    return p;
  }

  void newline(size_t depth) {
    while (newline_.size() < 1 + depth * indent_.size()) newline_.append(indent_);
    put(newline_.data(), 1 + depth * indent_.size());
  }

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

  std::string& out_;
  std::string_view indent_;
  std::string newline_;  // a line feed and as many indents as the deepest level so far
  size_t used_;
};

}  // namespace

void layOutIndented(std::string_view compact, std::string_view indent, std::string& out) {
  LayoutWriter writer(out, indent);
  writer.run(compact);
}

}  // namespace crdforge
