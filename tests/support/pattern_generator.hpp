// Random patterns in RE2's syntax, with texts that the patterns are likely to match and
// texts that differ from those in one place, for holding respelled patterns to RE2 itself.
// The randomness comes from a source with `unsigned below(unsigned n)`: a seeded generator
// in the tests, the fuzzer's bytes in the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crdforge::testing {

/// A fixed sequence of numbers from one seed (splitmix64), the same on every platform.
class SeededSource {
 public:
  explicit SeededSource(uint64_t seed) : state_(seed) {}
  unsigned below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(next() % n); }

 private:
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

/// The bytes of a fuzz input as numbers; zeros once they run out.
class ByteSource {
 public:
  explicit ByteSource(std::string_view bytes) : bytes_(bytes) {}
  unsigned below(unsigned n) {
    if (n <= 1) return 0;
    unsigned v = pos_ < bytes_.size() ? static_cast<unsigned char>(bytes_[pos_++]) : 0;
    if (n > 256 && pos_ < bytes_.size()) v = v * 256 + static_cast<unsigned char>(bytes_[pos_++]);
    return v % n;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

/// Whether RE2 and the API server may read `pattern` apart on `text`: RE2 tries \B between
/// the bytes of a character beyond ASCII too, where no word character is on either side,
/// while Go's regexp (the server's) tries positions between characters only. The
/// respelling follows Go, so such pairs are left out of the comparison with RE2.
inline bool re2SplitsCharacters(std::string_view pattern, std::string_view text) {
  if (pattern.find("\\B") == std::string_view::npos) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

/// One pattern and a sample text built along with it.
struct GeneratedPattern {
  std::string pattern;
  std::string sample;
};

template <class Source>
class PatternGenerator {
 public:
  static constexpr size_t kMaxText = 24;

  explicit PatternGenerator(Source& source) : src_(source) {}

  GeneratedPattern pattern() {
    GeneratedPattern g;
    if (one(6)) g.pattern += pick({"^", "(?i)", "(?s)", "(?m)", "(?i)^", "\\A"});
    alternation(g, 0);
    if (one(3)) g.pattern += pick({"$", "\\z", "$\\n?", "(?-i)$"});
    return g;
  }

  /// Texts for `g`: its sample, the sample changed in one place, and a few others.
  std::vector<std::string> texts(const GeneratedPattern& g, size_t n) {
    std::vector<std::string> out{g.sample};
    while (out.size() < n) {
      std::string t = g.sample;
      switch (src_.below(7)) {
      case 0:  // one code point less
        if (!t.empty()) {
          size_t at = codePointStart(t, src_.below(static_cast<unsigned>(t.size())));
          size_t end = at + 1;
          while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
          t.erase(at, end - at);
        }
        break;
      case 1:  // one more
        t.insert(codePointStart(t, t.empty() ? 0 : src_.below(static_cast<unsigned>(t.size()))),
                 character());
        break;
      case 2:
        t += pick({"\n", "\r", "\r\n", " ", "a", "\xE2\x80\xA8"});
        break;
      case 3:
        t = character() + t;
        break;
      case 4:  // other case, ASCII
        for (char& c : t) {
          if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
          else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        }
        break;
      case 5:
        t = g.sample + g.sample;
        break;
      default:
        t.clear();
        for (unsigned k = src_.below(5); k > 0; --k) t += character();
      }
      // Long texts only make backtracking engines slow.
      if (t.size() > kMaxText) t.resize(codePointStart(t, kMaxText));
      out.push_back(t);
    }
    if (out[0].size() > kMaxText) out[0].resize(codePointStart(out[0], kMaxText));
    return out;
  }

 private:
  bool one(unsigned n) { return src_.below(n) == 0; }

  // An entry of `table`, whose last `invalid` entries RE2 refuses: those one time in ten.
  template <class T, size_t N>
  const T& choose(const T (&table)[N], size_t invalid) {
    size_t valid = N - invalid;
    if (one(10)) return table[valid + src_.below(static_cast<unsigned>(invalid))];
    return table[src_.below(static_cast<unsigned>(valid))];
  }

  std::string pick(std::initializer_list<std::string_view> choices) {
    return std::string(*(choices.begin() + src_.below(static_cast<unsigned>(choices.size()))));
  }

  static size_t codePointStart(const std::string& t, size_t at) {
    while (at > 0 && at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
    return at;
  }

  // A character of a text: mostly the few a pattern is made of, so that texts hit.
  std::string character() {
    return pick({"a",
                 "b",
                 "k",
                 "s",
                 "A",
                 "K",
                 "S",
                 "0",
                 "7",
                 "_",
                 "-",
                 ".",
                 " ",
                 "\n",
                 "\r",
                 "\t",
                 "\v",
                 "{",
                 "}",
                 "[",
                 "]",
                 "\\",
                 "\xC3\xA9",
                 "\xC5\xBF",
                 "\xE2\x84\xAA",
                 "\xC3\x9F",
                 "\xE6\x97\xA5",
                 "\xF0\x9F\x98\x80",
                 "\xE2\x80\xA8",
                 "\xC2\xA0",
                 "\xD9\xA3",
                 "\x01",
                 "\x7F",
                 "\xC2\x85",
                 "\xCE\xA3"});
  }

  void alternation(GeneratedPattern& g, int depth) {
    int branches = one(4) ? 2 + static_cast<int>(src_.below(2)) : 1;
    int chosen = static_cast<int>(src_.below(static_cast<unsigned>(branches)));
    for (int b = 0; b < branches; ++b) {
      if (b > 0) g.pattern += '|';
      GeneratedPattern branch;
      concatenation(branch, depth);
      g.pattern += branch.pattern;
      if (b == chosen) g.sample += branch.sample;
    }
  }

  void concatenation(GeneratedPattern& g, int depth) {
    for (unsigned n = 1 + src_.below(depth > 1 ? 2 : 4); n > 0; --n) piece(g, depth);
  }

  // An atom, possibly repeated.
  void piece(GeneratedPattern& g, int depth) {
    GeneratedPattern a;
    bool outer = repeated_;
    repeated_ = false;
    atom(a, depth);
    bool inner = repeated_;
    repeated_ = outer || inner;
    g.pattern += a.pattern;
    if (!one(3)) {
      g.sample += a.sample;
      return;
    }
    repeated_ = true;
    if (inner) {
      // Python's re and ECMAScript backtrack: an unbounded repetition of one would take
      // exponential time on a text that misses.
      static const std::string_view kBounded[] = {"?", "{2}", "{0}", "{0,1}?"};
      std::string_view c = kBounded[src_.below(4)];
      g.pattern += c;
      g.sample += c == "{2}" ? a.sample + a.sample : c == "{0}" ? "" : a.sample;
      return;
    }
    struct Count {
      std::string_view text;
      unsigned times;
    };
    static const Count kCounts[] = {
        {"*", 2},
        {"+", 1},
        {"?", 1},
        {"*?", 0},
        {"+?", 3},
        {"??", 0},
        {"{2}", 2},
        {"{0}", 0},
        {"{1,}", 2},
        {"{2,3}", 3},
        {"{0,1}?", 1},
        {"{01}", 1},
        {"{1,02}", 1},
        {"{00}", 1},
        {"{,2}", 1},
        {"{3,2}", 1},
        {"{1001}", 1},
        {"{1000}", 1},
        {"{12345678901}", 1},
        {"**", 2},
        {"{2}{3}", 6},
        {"{10}", 10},
        {"{40}", 40},
        {"{2}\\Q\\E{3}", 6},
        {"*\\Q\\E+", 2},
        {"{", 1},
        {"{2", 1},
        {"{2,", 1},
    };
    const Count& c = kCounts[src_.below(sizeof kCounts / sizeof kCounts[0])];
    g.pattern += c.text;
    // A brace that repeats nothing is literal, so its sample is the text itself.
    bool literal = c.text.find("{0") == 1 || c.text.starts_with("{,") ||
                   (c.text.starts_with("{") && c.text.find('}') == std::string_view::npos) ||
                   c.text == "{12345678901}";
    if (literal) {
      g.sample += a.sample + std::string(c.text);
      return;
    }
    for (unsigned k = 0; k < c.times; ++k) g.sample += a.sample;
  }

  void atom(GeneratedPattern& g, int depth) {
    unsigned kind = src_.below(depth < 3 ? 12 : 8);
    switch (kind) {
    case 0:
    case 1:
    case 2: {
      std::string c = pick({"a",
                            "b",
                            "k",
                            "s",
                            "K",
                            "S",
                            "0",
                            "_",
                            " ",
                            "-",
                            "#",
                            "~",
                            "&",
                            "/",
                            "\xC3\xA9",
                            "\xC3\x89",
                            "\xC5\xBF",
                            "\xE2\x84\xAA",
                            "\xC3\x9F",
                            "\xE6\x97\xA5",
                            "\xF0\x9F\x98\x80",
                            "\xCE\xA3",
                            "\t",
                            "\n",
                            "}",
                            "]",
                            "\xE2\x80\xA8",
                            "\x7F"});
      g.pattern += c;
      g.sample += c;
      return;
    }
    case 3:
      escape(g);
      return;
    case 4:
      characterClass(g);
      return;
    case 5:
      g.pattern += ".";
      g.sample += character();
      return;
    case 6:
      g.pattern +=
          pick({"^", "$", "\\b", "\\B", "\\A", "\\z", "(?m:^)", "(?m:$)", "(?m)^", "(?m)$"});
      return;
    case 7: {
      // \Q...\E, sometimes left open or empty.
      std::string body = pick({"a.b", "*", "", "k", "\\", "[x]", "(?i)", "\xC3\xA9"});
      g.pattern += "\\Q" + body;
      g.sample += body;
      if (!one(4)) g.pattern += "\\E";
      return;
    }
    default:
      group(g, depth);
    }
  }

  void escape(GeneratedPattern& g) {
    struct Escape {
      std::string_view text;
      std::string_view sample;
    };
    static const Escape kEscapes[] = {
        {"\\d", "7"},
        {"\\D", "a"},
        {"\\w", "_"},
        {"\\W", " "},
        {"\\s", "\t"},
        {"\\S", "\v"},
        {"\\n", "\n"},
        {"\\t", "\t"},
        {"\\r", "\r"},
        {"\\f", "\f"},
        {"\\v", "\v"},
        {"\\a", "\a"},
        {"\\x41", "A"},
        {"\\x{6b}", "k"},
        {"\\x{00000006B}", "k"},
        {"\\x{17F}", "\xC5\xBF"},
        {"\\x{212A}", "\xE2\x84\xAA"},
        {"\\x{1F600}", "\xF0\x9F\x98\x80"},
        {"\\x{D800}", ""},
        {"\\101", "A"},
        {"\\0", std::string_view("\0", 1)},
        {"\\0101",
         "\x08"
         "1"},
        {"\\-", "-"},
        {"\\.", "."},
        {"\\*", "*"},
        {"\\_", "_"},
        {"\\#", "#"},
        {"\\~", "~"},
        {"\\ ", " "},
        {"\\/", "/"},
        {"\\pL", "a"},
        {"\\p{Greek}", "\xCE\xA3"},
        {"\\PN", "a"},
        {"\\p{^Lu}", "a"},
        {"\\C", "a"},
        {"\\b", ""},
        // RE2 refuses these.
        {"\\pX", ""},
        {"\\Z", ""},
        {"\\1", ""},
        {"\\8", ""},
        {"\\xZ", ""},
        {"\\e", ""},
        {"\\\xC3\xA9", ""},
        {"\\x{110000}", ""},
    };
    const Escape& e = choose(kEscapes, 8);
    g.pattern += e.text;
    g.sample += e.sample;
  }

  void characterClass(GeneratedPattern& g) {
    std::string c = "[";
    bool negated = one(4);
    if (negated) c += '^';
    std::string member;
    if (one(6)) {
      c += ']';
      member = "]";
    }
    for (unsigned n = 1 + src_.below(3); n > 0; --n) {
      struct Member {
        std::string_view text;
        std::string_view sample;
      };
      static const Member kMembers[] = {
          {"a-c", "b"},
          {"a", "a"},
          {"K", "K"},
          {"s-z", "t"},
          {"0-9", "5"},
          {"\\d", "3"},
          {"\\W", "-"},
          {"\\s", " "},
          {"[:alpha:]", "q"},
          {"[:^digit:]", "x"},
          {"[:word:]", "_"},
          {"[:punct:]", "!"},
          {"-", "-"},
          {"\\-", "-"},
          {".", "."},
          {"[", "["},
          {"\\]", "]"},
          {"&&", "&"},
          {"--", "-"},
          {"~", "~"},
          {"\\x{e0}-\\x{ff}", "\xC3\xA9"},
          {"\xC3\xA0-\xC3\xBF", "\xC3\xA9"},
          {"\\x{4e00}-\\x{9fff}", "\xE6\x97\xA5"},
          {"\\x{17F}", "\xC5\xBF"},
          {"\\x{D7FF}-\\x{E000}", ""},
          {"\\pL", "a"},
          {"\\p{Han}", "\xE6\x97\xA5"},
          {"\\n", "\n"},
          {"\\x{1F600}-\\x{1F64F}", "\xF0\x9F\x98\x80"},
          // RE2 refuses these.
          {"[:foo:]", ""},
          {"z-a", ""},
          {"\\b", ""},
          {"\\Q", ""},
      };
      const Member& m = choose(kMembers, 4);
      c += m.text;
      if (member.empty()) member = m.sample;
    }
    if (!one(30)) c += ']';
    g.pattern += c;
    g.sample += negated ? character() : member;
  }

  void group(GeneratedPattern& g, int depth) {
    static const std::string_view kOpen[] = {"(", "(?:", "(?P<n>", "(?P<\xC3\xA9>",
                                             "(?i:", "(?-i:", "(?s:", "(?m:", "(?U:", "(?i)", "(?)",
                                             "(?im-s:", "(?<n>",
                                             // RE2 refuses these.
                                             "(?-)", "(?x)", "(?i-:", "(?P<>"};
    std::string open(choose(kOpen, 4));
    g.pattern += open;
    if (open.back() == ')') return;  // a flag group opens nothing
    alternation(g, depth + 1);
    if (!one(25)) g.pattern += ')';
  }

  Source& src_;
  bool repeated_ = false;  // the piece being built holds a repetition
};

}  // namespace crdforge::testing
