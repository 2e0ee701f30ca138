// JSON text of DataValue trees.
//
// The text is defined as if every mapping were encoded by an encoder of its own: a
// mapping's MarshalJSON encodes each value separately, and the encoder that called it
// checks the returned text for nesting depth and wraps any error in its own words. Done
// literally, that re-encodes every subtree once per enclosing mapping. Instead one walk
// over the tree, with an explicit frame stack, writes the text (compact, or the lines of
// the indented form) straight into the output buffer and derives the same outcome from
// depths:
//   - a NaN, an infinity or a bad timestamp fails where the walk meets it, wrapped once
//     per enclosing mapping;
//   - a mapping whose own text nests deeper than kMaxDepth fails when the walk closes it
//     (its MarshalJSON has returned by then), wrapped once for itself and once per
//     enclosing mapping; the bracket in the message is the first one that opens level
//     kMaxDepth + 1 counted from that mapping;
//   - the indented form, which the lines are laid out into later, also checks the whole
//     text, which only adds an error of its own when the root is a list, and then
//     without wrapping.
// Because the walk visits values in text order and closes mappings after their
// contents, the first failure it meets is the first one the per-mapping encoders would
// have reported.
#include "data/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/ordered_map.hpp"
#include "text/string_room.hpp"
#include "text/utf8.hpp"

namespace crdforge {

namespace {

// Deepest nesting that the text check of a mapping or of a whole indented text accepts.
constexpr size_t kMaxDepth = 10000;

constexpr std::string_view kWrapHead = "json: error calling MarshalJSON for type ";
constexpr std::string_view kMapTypeName = "OrderedMap";
constexpr std::string_view kTimestampTypeName = "Timestamp";

// Byte classes of the string scan.
enum ByteClass : uint8_t {
  kPlain,    // written as it is
  kShort,    // backslash and one letter
  kControl,  // \u00XX
  kHigh,     // 0x80 or above: a UTF-8 sequence or a replaced byte
};

struct EscapeTable {
  std::array<uint8_t, 256> cls{};
  std::array<char, 256> letter{};
};

constexpr EscapeTable makeEscapeTable() {
  EscapeTable t;
  for (size_t c = 0; c < 256; ++c) {
    t.cls[c] = c < 0x20 ? kControl : c >= 0x80 ? kHigh : kPlain;
  }
  auto shortForm = [&t](unsigned char c, char letter) {
    t.cls[c] = kShort;
    t.letter[c] = letter;
  };
  shortForm('"', '"');
  shortForm('\\', '\\');
  shortForm('\b', 'b');
  shortForm('\f', 'f');
  shortForm('\n', 'n');
  shortForm('\r', 'r');
  shortForm('\t', 't');
  return t;
}

constexpr EscapeTable kEscape = makeEscapeTable();

constexpr char kHexDigits[] = "0123456789abcdef";

// Whether any of the eight bytes of `word` may need more than a plain copy: a byte below
// 0x20, a quotation mark, a backslash or a byte of 0x80 or above.
constexpr bool needsEscapeScan(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  uint64_t quote = word ^ (kOnes * '"');
  uint64_t backslash = word ^ (kOnes * '\\');
  uint64_t below20 = word - kOnes * 0x20;
  uint64_t zeroQuote = quote - kOnes;
  uint64_t zeroBackslash = backslash - kOnes;
  return ((below20 & ~word) | (zeroQuote & ~quote) | (zeroBackslash & ~backslash) | word) & kHigh;
}

#if defined(__SSE2__)
// One bit per byte of `v` that may need more than a plain copy, as needsEscapeScan. A
// signed comparison with 0x20 catches the control bytes and those of 0x80 or above alike.
unsigned escapeMask(__m128i v) {
  __m128i look = _mm_or_si128(
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(look));
}
#endif

// Writes the shortest round-trip digits of a finite, non-zero double in the layout of
// ECMAScript's Number-to-String; returns the end of the text. `out` holds 32 bytes.
char* formatFloat(double d, char* out) {
  char sci[32];
  // Scientific form with no precision gives the shortest digits: d[.ddd]e(+|-)XX.
  auto res = std::to_chars(sci, sci + sizeof(sci), d, std::chars_format::scientific);
  const char* s = sci;
  const char* end = res.ptr;
  char* p = out;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  char digits[20];
  int k = 0;
  digits[k++] = *s++;
  if (*s == '.') {
    ++s;
    while (*s != 'e') digits[k++] = *s++;
  }
  ++s;  // 'e'
  bool negExp = *s == '-';
  ++s;  // to_chars always writes the exponent's sign
  int exp = 0;
  for (; s < end; ++s) exp = exp * 10 + (*s - '0');
  if (negExp) exp = -exp;
  // The value is 0.digits times 10^n.
  int n = exp + 1;
  if (k <= n && n <= 21) {
    std::memcpy(p, digits, static_cast<size_t>(k));
    p += k;
    for (int i = k; i < n; ++i) *p++ = '0';
  } else if (0 < n && n <= 21) {
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
    *p++ = '.';
    std::memcpy(p, digits + n, static_cast<size_t>(k - n));
    p += k - n;
  } else if (-6 < n && n <= 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -n; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<size_t>(k));
    p += k;
  } else {
    *p++ = digits[0];
    if (k > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<size_t>(k - 1));
      p += k - 1;
    }
    *p++ = 'e';
    int e = n - 1;
    *p++ = e < 0 ? '-' : '+';
    p = std::to_chars(p, out + 32, e < 0 ? -e : e).ptr;
  }
  return p;
}

char* twoDigits(char* p, unsigned v) {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

// Writes the RFC 3339 text of a timestamp between quotation marks at `out` (48 bytes
// of room) and moves `out` past it. Returns nullptr, or the problem when the timestamp has no
// such text; the year check cannot fire for timestamps read from YAML (four digits).
const char* formatTimestamp(const Timestamp& t, char*& out) {
  int32_t offset = t.offsetSeconds;
  uint32_t offsetMinutes = static_cast<uint32_t>(offset < 0 ? -int64_t{offset} : offset) / 60;
  if (t.year < 0 || t.year > 9999) return "Time.MarshalJSON: year outside of range [0,9999]";
  if (offsetMinutes / 60 >= 24) return "Time.MarshalJSON: timezone hour outside of range [0,23]";
  char* p = out;
  *p++ = '"';
  for (int div = 1000; div > 0; div /= 10) *p++ = static_cast<char>('0' + t.year / div % 10);
  *p++ = '-';
  p = twoDigits(p, t.month);
  *p++ = '-';
  p = twoDigits(p, t.day);
  *p++ = 'T';
  p = twoDigits(p, t.hour);
  *p++ = ':';
  p = twoDigits(p, t.minute);
  *p++ = ':';
  p = twoDigits(p, t.second);
  uint32_t ns = t.nanosecond % 1000000000;
  if (ns != 0) {
    *p++ = '.';
    char frac[9];
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    int len = 9;
    while (frac[len - 1] == '0') --len;
    std::memcpy(p, frac, static_cast<size_t>(len));
    p += len;
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offset < 0 ? '-' : '+';
    p = twoDigits(p, offsetMinutes / 60);
    *p++ = ':';
    p = twoDigits(p, offsetMinutes % 60);
  }
  *p++ = '"';
  out = p;
  return nullptr;
}

// The text of an error as the encoders report it: `mapWraps` wrappings for mappings,
// outermost first, then one for the timestamp type when `timestamp` is set.
Error wrappedError(size_t mapWraps, bool timestamp, std::string_view inner) {
  std::string text;
  size_t headSize = kWrapHead.size() + kMapTypeName.size() + 2;
  text.reserve(mapWraps * headSize + kWrapHead.size() + kTimestampTypeName.size() + 2 +
               inner.size());
  for (size_t i = 0; i < mapWraps; ++i) {
    text += kWrapHead;
    text += kMapTypeName;
    text += ": ";
  }
  if (timestamp) {
    text += kWrapHead;
    text += kTimestampTypeName;
    text += ": ";
  }
  text += inner;
  return Error{std::move(text)};
}

std::string depthErrorText(char bracket) {
  std::string text = "invalid character '";
  text += bracket;
  text += "' exceeded max depth";
  return text;
}

// The room of the two stores a text is written into. A std::string is kept larger than
// its text while it is written: its room is its size. A TextBuffer has room of its own.
size_t roomOf(const std::string& s) { return s.size(); }
size_t roomOf(const TextBuffer& b) { return b.capacity(); }

// Room for at least `want` bytes, of which the first `used` are text; the new bytes are
// not filled (filling them cost 6% of the time).
void makeRoom(std::string& s, size_t used, size_t want) { growUnfilled(s, used, want); }
void makeRoom(TextBuffer& b, size_t used, size_t want) {
  b.setSize(used);
  b.reserve(want);
}

void cutTo(std::string& s, size_t n) { s.resize(n); }
void cutTo(TextBuffer& b, size_t n) { b.setSize(n); }

// Appends to a store through a raw cursor, cut to size by finish(), so that the hot
// path is a plain store and a bounds test.
template <class Store>
class Sink {
 public:
  explicit Sink(Store& s) : s_(s), start_(s.size()) {
    makeRoom(s_, start_, start_ + kInitialSlack);
    p_ = s_.data() + start_;
    end_ = s_.data() + roomOf(s_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  /// Room for at least n more bytes at cursor().
  char* reserve(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void advanceTo(char* p) { p_ = p; }
  void put(char c) {
    reserve(1);
    *p_++ = c;
  }
  void append(const char* d, size_t n) {
    reserve(n);
    std::memcpy(p_, d, n);
    p_ += n;
  }
  void append(std::string_view sv) { append(sv.data(), sv.size()); }
  /// Cuts the store to the text written so far.
  void finish() { cutTo(s_, static_cast<size_t>(p_ - s_.data())); }
  /// Drops everything this sink wrote.
  void discard() { cutTo(s_, start_); }
  /// Moves the cursor back to where this sink started, keeping the room.
  void rewind() { p_ = s_.data() + start_; }

 private:
  static constexpr size_t kInitialSlack = 256;

  void grow(size_t n) {
    auto used = static_cast<size_t>(p_ - s_.data());
    makeRoom(s_, used, used + n);
    p_ = s_.data() + used;
    end_ = s_.data() + roomOf(s_);
  }

  Store& s_;
  size_t start_;
  char* p_;
  char* end_;
};

// The two forms of the text: compact, or the lines of the indented form without their
// indentation (see json_text.hpp).
enum class Form { kCompact, kLines };

// One walk over a tree, writing its text. See the file comment for how the outcome of
// the per-mapping encoders is derived.
template <Form kForm, class Store>
class TreeWriter {
  static constexpr bool kLines = kForm == Form::kLines;

 public:
  explicit TreeWriter(Sink<Store>& sink) : sink_(sink) { stack_.reserve(32); }

  /// Writes the text of `root`.
  Result<void> write(const DataValue& root) {
    if (!value(root) || !walk()) return std::unexpected(std::move(error_));
    if constexpr (kLines) sink_.put('\n');
    return {};
  }

  /// The bracket that opens level kMaxDepth + 1 of the whole text, or 0.
  char wholeTextOverflow() const { return wholeTextOverflow_; }

  /// With the lines: the sum of the levels of all lines, which the layout indents by.
  uint64_t indents() const { return indents_; }

 private:
  // 24 bytes, so that the stack of the deepest tree stays small. `next` and `end` point
  // into the entries of a mapping or the items of a list.
  struct Frame {
    const void* next;
    const void* end;
    bool isMap;
    bool checked;   // a mapping whose text its caller checks and whose errors it wraps
    bool started;   // an element has been written
    char overflow;  // first bracket at level kMaxDepth + 1 below a checked mapping
  };
  static_assert(sizeof(Frame) <= 24);

  // The walk and its steps return false once they have failed, with the error in
  // error_: a Result from every step cost a tenth of the walk. Out of line: inlined into
  // encode(), its loop kept less in registers and took 3% more instructions.
  [[gnu::noinline]] bool walk() {
    while (!stack_.empty()) {
      // Once a check is bound to fail, only the choice of the error is left to find out,
      // and the text is discarded anyway: keep it from growing.
      if (doomed_) sink_.rewind();
      Frame& f = stack_.back();
      if (f.next == f.end) {
        if (!close()) return false;
        continue;
      }
      bool first = !f.started;
      f.started = true;
      // Every element of a container begins a line of its own, on the level of its
      // elements.
      if constexpr (kLines) indents_ += stack_.size();
      const DataValue* child;
      if (f.isMap) {
        const auto* e = static_cast<const OrderedMap::Entry*>(f.next);
        const auto* end = static_cast<const OrderedMap::Entry*>(f.end);
        f.next = e + 1;
        if (end - e > 2) prefetch(e[2].value);
        if (end - e > 1) prefetchInside(e[1].value);
        key(e->key, e->key.isInline(), first);
        child = &e->value;
      } else {
        separator(first);
        const auto* item = static_cast<const DataValue*>(f.next);
        const auto* end = static_cast<const DataValue*>(f.end);
        f.next = item + 1;
        if (end - item > 2) prefetch(item[2]);
        if (end - item > 1) prefetchInside(item[1]);
        child = item;
      }
      if (!value(*child)) return false;
    }
    return true;
  }

  // Trees are scattered over the heap, and the walk mostly waits for the memory of each
  // mapping and each long string. Asking for a sibling's two steps ahead (its object) and
  // one step ahead (its entries) made the wide benchmark about 1.8 times as fast.
  static void prefetch(const DataValue& v) {
    switch (v.kind()) {
    case DataKind::String:
      __builtin_prefetch(v.asString().data());
      break;
    case DataKind::Map:
      __builtin_prefetch(v.asMap().get());
      break;
    case DataKind::List:
      __builtin_prefetch(v.asList().get());
      break;
    default:
      break;
    }
  }

  // One step later: the entries of a mapping whose object the previous step asked for.
  static void prefetchInside(const DataValue& v) {
    if (v.isMap()) {
      __builtin_prefetch(v.asMap()->entries().data());
    } else if (v.isList()) {
      __builtin_prefetch(v.asList()->items.data());
    }
  }

  [[gnu::always_inline]] bool value(const DataValue& v) {
    switch (v.kind()) {
    case DataKind::Null:
      sink_.append("null", 4);
      break;
    case DataKind::Bool:
      if (v.asBool()) {
        sink_.append("true", 4);
      } else {
        sink_.append("false", 5);
      }
      break;
    case DataKind::Int: {
      char* p = sink_.reserve(24);
      sink_.advanceTo(std::to_chars(p, p + 24, v.asInt()).ptr);
      break;
    }
    case DataKind::Uint: {
      char* p = sink_.reserve(24);
      sink_.advanceTo(std::to_chars(p, p + 24, v.asUint()).ptr);
      break;
    }
    case DataKind::Float:
      return floating(v.asFloat());
    case DataKind::String:
      string(v.asString(), v.isInlineString());
      break;
    case DataKind::Timestamp: {
      char* p = sink_.reserve(48);
      if (const char* problem = formatTimestamp(v.asTimestamp(), p)) {
        return failWith(wrappedError(checkedMaps_, true, problem));
      }
      sink_.advanceTo(p);
      break;
    }
    case DataKind::List: {
      const List& l = *v.asList();
      open(nullptr, l.items.data(), l.items.size(), false, false);
      break;
    }
    case DataKind::Map: {
      const OrderedMap& m = *v.asMap();
      open(m.entries().data(), nullptr, m.Len(), true, true);
      break;
    }
    }
    return true;
  }

  bool failWith(Error e) {
    error_ = std::move(e);
    return false;
  }

  bool floating(double d) {
    if (std::isnan(d))
      return failWith(wrappedError(checkedMaps_, false, "json: unsupported value: NaN"));
    if (std::isinf(d)) {
      return failWith(
          wrappedError(checkedMaps_, false,
                       d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
    }
    if (d == 0) {
      if (std::signbit(d)) {
        sink_.append("-0", 2);
      } else {
        sink_.put('0');
      }
      return true;
    }
    char* p = sink_.reserve(32);
    sink_.advanceTo(formatFloat(d, p));
    return true;
  }

  [[gnu::always_inline]] void open(const OrderedMap::Entry* entries, const DataValue* items,
                                   size_t size, bool isMap, bool checked) {
    char bracket = isMap ? '{' : '[';
    size_t depth = stack_.size() + 1;
    if (depth > kMaxDepth) {
      if (depth == kMaxDepth + 1 && wholeTextOverflow_ == 0) {
        wholeTextOverflow_ = bracket;
        doomed_ = true;
      }
      // The one mapping for which this bracket opens level kMaxDepth + 1 of its own text.
      Frame& anc = stack_[depth - 1 - kMaxDepth];
      if (anc.checked && anc.overflow == 0) {
        anc.overflow = bracket;
        doomed_ = true;
      }
    }
    sink_.put(bracket);
    if (size == 0) {
      sink_.put(isMap ? '}' : ']');
      return;
    }
    if (isMap) {
      stack_.push_back(Frame{entries, entries + size, true, checked, false, 0});
    } else {
      stack_.push_back(Frame{items, items + size, false, false, false, 0});
    }
    if (checked) ++checkedMaps_;
  }

  [[gnu::always_inline]] bool close() {
    const Frame& f = stack_.back();
    // The closing bracket begins a line on the level of the container itself.
    if constexpr (kLines) {
      sink_.put('\n');
      indents_ += stack_.size() - 1;
    }
    sink_.put(f.isMap ? '}' : ']');
    if (f.checked) {
      if (f.overflow != 0) {
        return failWith(wrappedError(checkedMaps_, false, depthErrorText(f.overflow)));
      }
      --checkedMaps_;
    }
    stack_.pop_back();
    return true;
  }

  // What comes before an element: a comma unless it is the first, and with the lines
  // the line feed that begins its line. Returns the cursor past it.
  static char* separatorAt(char* o, bool first) {
    *o = ',';
    o += first ? 0 : 1;
    if constexpr (kLines) *o++ = '\n';
    return o;
  }

  void separator(bool first) { sink_.advanceTo(separatorAt(sink_.reserve(2), first)); }

  // The separator, a key and its colon (and blank). A short key that needs no escape
  // goes in one step, as in string().
  void key(std::string_view k, bool readable16, bool first) {
#if defined(__SSE2__)
    if (readable16 && k.size() < 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.data()));
      if ((escapeMask(v) & ((1u << k.size()) - 1)) == 0) {
        char* o = separatorAt(sink_.reserve(24), first);
        o[0] = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), v);
        o += 1 + k.size();
        o[0] = '"';
        o[1] = ':';
        o[2] = ' ';
        sink_.advanceTo(o + (kLines ? 3 : 2));
        return;
      }
    }
#endif
    separator(first);
    escapedString(k);
    if constexpr (kLines) {
      sink_.append(": ", 2);
    } else {
      sink_.put(':');
    }
  }

  // `readable16`: 16 bytes are readable from s.data() (an inline key or string), so a
  // short text that needs no escape goes in one step.
  void string(std::string_view s, [[maybe_unused]] bool readable16 = false) {
#if defined(__SSE2__)
    if (readable16 && s.size() < 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
      unsigned mask = escapeMask(v) & ((1u << s.size()) - 1);
      if (mask == 0) {
        char* o = sink_.reserve(18);
        o[0] = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), v);
        o[1 + s.size()] = '"';
        sink_.advanceTo(o + s.size() + 2);
        return;
      }
    }
#endif
    escapedString(s);
  }

  // Any string, escapes and all; out of line, so that the short strings that go in one
  // step do not pay for its registers.
  [[gnu::noinline]] void escapedString(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    // Room for the rest of the input and the closing quotation mark is kept at all times;
    // only an escape, which writes more than it reads, asks for more.
    char* o = sink_.reserve(s.size() + 2);
    *o++ = '"';
    // From here to p the input went out as it is, so the bytes before the cursor are
    // those before p.
    [[maybe_unused]] const unsigned char* verbatimFrom = p;
    for (;;) {
#if defined(__SSE2__)
      // Sixteen bytes at a time while none needs a look; stored whole, since the room
      // kept covers the rest of the input.
      while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned mask = escapeMask(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        if (mask != 0) {
          auto n = static_cast<unsigned>(__builtin_ctz(mask));
          o += n;
          p += n;
          break;
        }
        o += 16;
        p += 16;
      }
      // The last sixteen bytes of the input in one step, when they need no look: stored
      // over bytes already written that are the same.
      if (auto rest = static_cast<size_t>(end - p);
          rest > 0 && rest < 16 && static_cast<size_t>(p - verbatimFrom) >= 16 - rest) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        if ((escapeMask(v) >> (16 - rest)) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o - (16 - rest)), v);
          o += rest;
          break;
        }
      }
#endif
      while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (needsEscapeScan(word)) break;
        std::memcpy(o, p, 8);
        o += 8;
        p += 8;
      }
      // The word that needs a look, or the tail, byte by byte.
      const unsigned char* stop = end - p > 8 ? p + 8 : end;
      while (p < stop && kEscape.cls[*p] == kPlain) *o++ = static_cast<char>(*p++);
      if (p == end) break;
      if (kEscape.cls[*p] == kPlain) continue;
      sink_.advanceTo(o);
      o = sink_.reserve(static_cast<size_t>(end - p) + 6);
      unsigned char c = *p;
      switch (kEscape.cls[c]) {
      case kShort:
        o[0] = '\\';
        o[1] = kEscape.letter[c];
        o += 2;
        verbatimFrom = ++p;
        break;
      case kControl:
        std::memcpy(o, "\\u00", 4);
        o[4] = kHexDigits[c >> 4];
        o[5] = kHexDigits[c & 0xF];
        o += 6;
        verbatimFrom = ++p;
        break;
      default: {
        size_t n = utf8SequenceLength(p, end);
        if (n == 0) {
          std::memcpy(o, "\\ufffd", 6);
          o += 6;
          verbatimFrom = ++p;
        } else if (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
          // U+2028 and U+2029 end lines in JavaScript source.
          std::memcpy(o, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          o += 6;
          p += 3;
          verbatimFrom = p;
        } else {
          std::memcpy(o, p, n);
          o += n;
          p += n;
        }
        break;
      }
      }
    }
    *o++ = '"';
    sink_.advanceTo(o);
  }

  Sink<Store>& sink_;
  std::vector<Frame> stack_;
  size_t checkedMaps_ = 0;  // checked mappings on the stack: the wrappings an error gets
  char wholeTextOverflow_ = 0;
  uint64_t indents_ = 0;
  bool doomed_ = false;  // some check is bound to fail, if no other error comes first
  Error error_;          // of the step that failed
};

// The text of `v` in the form kForm, and the indents of its lines.
template <Form kForm, class Store>
Result<uint64_t> encode(const DataValue& v, Store& out) {
  Sink<Store> sink(out);
  TreeWriter<kForm, Store> writer(sink);
  auto r = writer.write(v);
  if (r && writer.wholeTextOverflow() != 0) r = fail(depthErrorText(writer.wholeTextOverflow()));
  if (!r) {
    sink.discard();
    return std::unexpected(std::move(r.error()));
  }
  sink.finish();
  return writer.indents();
}

}  // namespace

Result<void> encodeCompact(const DataValue& v, std::string& out) {
  if (auto r = encode<Form::kCompact>(v, out); !r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<uint64_t> encodeLines(const DataValue& v, TextBuffer& out) {
  return encode<Form::kLines>(v, out);
}

}  // namespace crdforge
