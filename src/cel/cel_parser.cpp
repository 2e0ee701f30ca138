// parseCel: a scanner and a recursive-descent parser over the grammar of the CEL
// language definition, one production per function:
//
//   expr          = logical(or) ["?" logical(or) ":" expr]                  expr()
//   logical(or)   = logical(and) {"||" logical(and)}                        logical(true)
//   logical(and)  = relation {"&&" relation}                                logical(false)
//   relation      = arithmetic(add) {("<"|"<="|">="|">"|"=="|"!="|"in")      relation()
//                   arithmetic(add)}
//   arithmetic(add) = arithmetic(mul) {("+"|"-") arithmetic(mul)}            arithmetic(false)
//   arithmetic(mul) = unary {("*"|"/"|"%") unary}                           arithmetic(true)
//   unary         = "!" unary | "-" unary | member                          unary()
//   member        = primary {"." IDENT ["(" [exprs] ")"] | "[" expr "]"}    member()
//   primary       = literal | IDENT ["(" [exprs] ")"] | "(" expr ")"         primary()
//                 | "[" [exprs] [","] "]" | "{" [entries] [","] "}"
//   exprs         = expr {"," expr}                                         arguments()
//   entries       = expr ":" expr {"," expr ":" expr}
//
// The chains are loops, left-associative. Two counters bound what an input can make:
// the depth of the calls that nesting recurses through (parentheses, brackets, unary
// operators), and the height of the tree (`built`), which the loops grow too.
#include "cel/cel_parser.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace crdforge {

namespace {

// expr() and unary() each hold one level, so every parenthesis costs two: "((1))" reaches depth 6,
// with three calls of each. The tests compare after counting, so level 256 passes and 257 fails.
constexpr int kMaxDepth = 256;  // counts expressions and unary operators: 128 parentheses
// The tallest tree a rule may make; rules as written stay far below it.
constexpr uint32_t kMaxHeight = 250;
// In bytes, that is 1,048,576; run() refuses only what is longer, before it scans anything.
constexpr size_t kMaxSource = 1 << 20;

// The literal words and "in" have kinds of their own, so a parser function that asks for Ident
// never gets one of them. Reserved words have no kind at all, because the scanner fails on them.
// End is also the default kind, which is how advance() reports the end of the source.
enum class Tok : uint8_t {
  End,
  Int,
  Uint,
  Double,
  String,
  Bytes,
  Ident,
  True,
  False,
  Null,
  In,
  Question,
  Colon,
  OrOr,
  AndAnd,
  EqEq,
  NotEq,
  Less,
  LessEq,
  Greater,
  GreaterEq,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Bang,
  Dot,
  Comma,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
};

// One scanned token. `text` is filled for Ident (the name) and for String and Bytes (the content
// with quotes removed and escapes resolved); the other kinds leave it empty.
struct Token {
  Tok kind = Tok::End;
  size_t at = 0;  // byte offset of its first character
  std::string text;
  uint64_t number = 0;  // Int, Uint: the magnitude as written
  // Double only, and never negative: a leading "-" is a token of its own, which unary() joins to
  // the literal.
  double real = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only ASCII letters and "_" count, so a byte of a multi-byte character outside a string or
// comment ends up as "unexpected character".
bool isIdentStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }

}  // namespace

// The words that advance() refuses wherever a name could stand, also after a dot: `self.namespace`
// does not parse, which is why a property of that name needs an escaped form. "true", "false",
// "null" and "in" are left out because they scan to tokens; isCelKeyword() adds them.
bool isCelReservedWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "as",  "break", "const",   "continue",  "else",   "for", "function", "if",   "import",
      "let", "loop",  "package", "namespace", "return", "var", "void",     "while"};
  for (std::string_view k : kWords) {
    if (w == k) return true;
  }
  return false;
}

bool isCelKeyword(std::string_view w) {
  return w == "true" || w == "false" || w == "null" || w == "in" || isCelReservedWord(w);
}

namespace {

// Parses with one token of lookahead. tok_ is the next token not yet used and pos_ is the byte
// just after it. Each production starts with tok_ on its first token and, on success, leaves tok_
// on the first token that does not belong to it. The first error is passed up unchanged through
// every caller, so nothing is retried. An object serves one run() call, since pos_ is not rewound.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  Result<std::unique_ptr<CelNode>> run() {
    if (src_.size() > kMaxSource) return fail("cel: expression too long");
    // Loads the first token; the productions look at tok_ before they advance.
    if (auto r = advance(); !r) return std::unexpected(r.error());
    auto e = expr();
    if (!e) return e;
    // expr() stops at the first token it cannot use, without complaint. This test turns leftovers
    // such as the "2" of "1 2" into an error.
    if (tok_.kind != Tok::End) return error(tok_.at, "unexpected text after the expression");
    return e;
  }

 private:
  using Node = std::unique_ptr<CelNode>;
  using NodeResult = Result<Node>;

  // Turns a byte offset into a line and column, both counted from 1, with the column in code
  // points rather than bytes. Offset 5 in a source whose first line has four characters gives 2:1:
  // one newline lies before it and nothing follows that newline.
  std::unexpected<Error> error(size_t at, std::string_view what) const {
    std::string_view before = src_.substr(0, std::min(at, src_.size()));
    size_t lineStart = before.rfind('\n');
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t column =
        1 + countCodePoints(lineStart == std::string_view::npos ? before
                                                                : before.substr(lineStart + 1));
    return fail("cel: " + std::to_string(line) + ":" + std::to_string(column) + ": " +
                std::string(what));
  }

  // ---- scanning ----

  void skipSpace() {
    // Loops because blanks and "//" comments may alternate. A comment stops before its newline,
    // which the next round takes as a blank. A single "/" ends the loop and is left for advance()
    // to read as division.
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  // Replaces tok_ with the next token. The value true carries no information; callers look only at
  // whether there is an error. The order of the tests matters: numbers come before the "."
  // operator so that ".5" is one token, and string prefixes come before identifiers so that r"x"
  // is not read as the name "r".
  Result<bool> advance() {
    skipSpace();
    // Clears text and numbers of the token before, so a caller that still needs them must copy
    // them first, as member() and primary() do.
    tok_ = Token{};
    tok_.at = pos_;
    if (pos_ >= src_.size()) return true;
    char c = src_[pos_];
    // At the last byte n is a NUL, which matches no second character, so the tests below need no
    // bounds check of their own.
    char n = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
    auto two = [&](Tok k) {
      tok_.kind = k;
      pos_ += 2;
      return true;
    };
    auto one = [&](Tok k) {
      tok_.kind = k;
      pos_ += 1;
      return true;
    };
    if (isDigit(c) || (c == '.' && isDigit(n))) return number();
    if (c == '"' || c == '\'') return quoted(false, false);
    // quoted() expects pos_ on the first quote, so the prefix letters are stepped over here.
    // Without a quote after it, an "r" or "b" falls through and starts an ordinary identifier.
    if ((c == 'r' || c == 'R') && (n == '"' || n == '\'')) return ++pos_, quoted(true, false);
    if ((c == 'b' || c == 'B') && (n == '"' || n == '\'')) return ++pos_, quoted(false, true);
    if ((c == 'b' || c == 'B') && (n == 'r' || n == 'R') && pos_ + 2 < src_.size() &&
        (src_[pos_ + 2] == '"' || src_[pos_ + 2] == '\'')) {
      return pos_ += 2, quoted(true, true);
    }
    if ((c == 'r' || c == 'R') && (n == 'b' || n == 'B') && pos_ + 2 < src_.size() &&
        (src_[pos_ + 2] == '"' || src_[pos_ + 2] == '\'')) {
      return pos_ += 2, quoted(true, true);
    }
    if (isIdentStart(c)) {
      size_t start = pos_;
      while (pos_ < src_.size() && isIdentChar(src_[pos_])) ++pos_;
      std::string_view word = src_.substr(start, pos_ - start);
      if (word == "true") {
        tok_.kind = Tok::True;
      } else if (word == "false") {
        tok_.kind = Tok::False;
      } else if (word == "null") {
        tok_.kind = Tok::Null;
      } else if (word == "in") {
        tok_.kind = Tok::In;
      } else if (isCelReservedWord(word)) {
        return error(start, "reserved word \"" + std::string(word) + "\"");
      } else {
        tok_.kind = Tok::Ident;
        tok_.text = std::string(word);
      }
      return true;
    }
    switch (c) {
    case '?':
      return one(Tok::Question);
    case ':':
      return one(Tok::Colon);
    case '|':
      // A lone "|", "&" or "=" is no token; it breaks out of the switch to the error at the end.
      if (n == '|') return two(Tok::OrOr);
      break;
    case '&':
      if (n == '&') return two(Tok::AndAnd);
      break;
    case '=':
      if (n == '=') return two(Tok::EqEq);
      break;
    case '!':
      return n == '=' ? two(Tok::NotEq) : one(Tok::Bang);
    case '<':
      return n == '=' ? two(Tok::LessEq) : one(Tok::Less);
    case '>':
      return n == '=' ? two(Tok::GreaterEq) : one(Tok::Greater);
    case '+':
      return one(Tok::Plus);
    case '-':
      return one(Tok::Minus);
    case '*':
      return one(Tok::Star);
    case '/':
      return one(Tok::Slash);
    case '%':
      return one(Tok::Percent);
    case '.':
      return one(Tok::Dot);
    case ',':
      return one(Tok::Comma);
    case '(':
      return one(Tok::LParen);
    case ')':
      return one(Tok::RParen);
    case '[':
      return one(Tok::LBracket);
    case ']':
      return one(Tok::RBracket);
    case '{':
      return one(Tok::LBrace);
    case '}':
      return one(Tok::RBrace);
    default:
      break;
    }
    return error(pos_, "unexpected character");
  }

  // Reads an unsigned literal; pos_ is on a digit, or on a "." with a digit after it. A fraction
  // or an exponent makes it a Double; without them integerEnd() decides between Int and Uint.
  Result<bool> number() {
    size_t start = pos_;
    if (src_[pos_] == '0' && pos_ + 1 < src_.size() &&
        (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X')) {
      pos_ += 2;
      size_t digits = pos_;
      uint64_t v = 0;
      bool over = false;
      while (pos_ < src_.size() && isHex(src_[pos_])) {
        // Another digit shifts v left by four bits, so v must still fit in 60. Sixteen "f" digits
        // pass, because v is exactly 2^60 - 1 before the last one; a seventeenth sets `over`.
        // Leading zeros cost nothing.
        if (v > (std::numeric_limits<uint64_t>::max() >> 4)) over = true;
        v = (v << 4) | static_cast<uint64_t>(hexDigitValue(src_[pos_]));
        ++pos_;
      }
      if (pos_ == digits) return error(start, "hexadecimal literal without digits");
      if (over) return error(start, "integer literal out of range");
      return integerEnd(start, v);
    }
    bool real = false;
    while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
    // The dot belongs to the number only when a digit follows. In "1.size()" the number ends at
    // "1" and the dot is left for member() to read as a call on it.
    if (pos_ + 1 < src_.size() && src_[pos_] == '.' && isDigit(src_[pos_ + 1])) {
      real = true;
      ++pos_;
      while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
    } else if (pos_ < src_.size() && src_[pos_] == '.' && start == pos_) {
      return error(start, "malformed number");
    }
    // An exponent alone makes a Double, so "1e3" is not an integer. An "e" without digits after it
    // is an error rather than the start of a name.
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      size_t e = pos_ + 1;
      if (e < src_.size() && (src_[e] == '+' || src_[e] == '-')) ++e;
      if (e < src_.size() && isDigit(src_[e])) {
        real = true;
        pos_ = e;
        while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
      } else {
        return error(start, "malformed exponent");
      }
    }
    // strtod() needs a terminated string, which a view into the source does not give.
    std::string digits(src_.substr(start, pos_ - start));
    if (real) {
      tok_.kind = Tok::Double;
      tok_.real = std::strtod(digits.c_str(), nullptr);
      // Without this, "1.5x" would scan as a number followed by a name, and the message would
      // point at the name.
      if (pos_ < src_.size() && isIdentChar(src_[pos_])) return error(start, "malformed number");
      return true;
    }
    uint64_t v = 0;
    for (char d : digits) {
      uint64_t digit = static_cast<uint64_t>(d - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. The maximum ends
      // in ...1615: with ...161 read so far, digit 5 gives a limit of exactly ...161 and passes,
      // while digit 6 lowers the limit to ...160 and fails.
      if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        return error(start, "integer literal out of range");
      }
      v = v * 10 + digit;
    }
    return integerEnd(start, v);
  }

  // Takes the optional "u" suffix and refuses any further letter or digit, as in "12ab". The int64
  // range is not checked here, because the sign is unknown: unary() allows 2^63 after a "-", and
  // primary() allows at most 2^63 - 1.
  Result<bool> integerEnd(size_t start, uint64_t v) {
    tok_.number = v;
    if (pos_ < src_.size() && (src_[pos_] == 'u' || src_[pos_] == 'U')) {
      ++pos_;
      tok_.kind = Tok::Uint;
    } else {
      tok_.kind = Tok::Int;
    }
    if (pos_ < src_.size() && isIdentChar(src_[pos_])) return error(start, "malformed number");
    return true;
  }

  // A string or bytes literal; pos_ is at its first quote.
  Result<bool> quoted(bool raw, bool bytes) {
    size_t start = pos_;
    char q = src_[pos_];
    // Two quotes followed by something else are an empty string: only one quote is skipped as the
    // opener, and the second closes it at once.
    bool triple = pos_ + 2 < src_.size() && src_[pos_ + 1] == q && src_[pos_ + 2] == q;
    pos_ += triple ? 3 : 1;
    std::string out;
    for (;;) {
      if (pos_ >= src_.size()) return error(start, "unterminated string");
      char c = src_[pos_];
      if (triple) {
        // Inside triple quotes one or two quotes in a row are ordinary text; only three together
        // close the literal.
        if (c == q && pos_ + 2 < src_.size() && src_[pos_ + 1] == q && src_[pos_ + 2] == q) {
          pos_ += 3;
          break;
        }
      } else {
        if (c == q) {
          ++pos_;
          break;
        }
        if (c == '\n' || c == '\r') return error(start, "line break in a string");
      }
      if (c == '\\' && !raw) {
        // escape() moves pos_ past the whole sequence, so an escaped quote never reaches the
        // closing test above.
        auto r = escape(out, bytes);
        if (!r) return std::unexpected(r.error());
        continue;
      }
      if (c == '\\' && raw) {
        // A raw string keeps the backslash; it still cannot end the string.
        out += c;
        ++pos_;
        // The character after the backslash is taken along with it. In r"\\" the second backslash
        // must be used up here, or it would pair with the closing quote and the string would run
        // on. The text keeps both characters.
        if (pos_ < src_.size() && (src_[pos_] == q || src_[pos_] == '\\')) out += src_[pos_++];
        continue;
      }
      out += c;
      ++pos_;
    }
    // Bytes literals skip the check, since "\xff" in one of them yields a single byte that is not
    // valid UTF-8 by itself.
    if (!bytes) {
      // Text must be UTF-8, and escapes made it only of code points.
      const auto* p = reinterpret_cast<const unsigned char*>(out.data());
      const auto* end = p + out.size();
      while (p < end) {
        Utf8Decoded d = decodeUtf8(p, end);
        if (d.status != Utf8Status::Ok) return error(start, "string is not UTF-8");
        p += d.length;
      }
    }
    tok_.kind = bytes ? Tok::Bytes : Tok::String;
    tok_.text = std::move(out);
    return true;
  }

  // Appends the meaning of one escape to `out`. pos_ is on the backslash at entry and just after
  // the sequence on success; errors point at the backslash. One-letter escapes return directly,
  // while the numeric ones leave their value in v for the two endings below.
  Result<bool> escape(std::string& out, bool bytes) {
    size_t at = pos_;
    ++pos_;
    if (pos_ >= src_.size()) return error(at, "unterminated escape");
    char c = src_[pos_++];
    switch (c) {
    case 'a':
      out += '\a';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'v':
      out += '\v';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '\'':
      out += '\'';
      return true;
    case '"':
      out += '"';
      return true;
    case '`':
      out += '`';
      return true;
    case '?':
      out += '?';
      return true;
    default:
      break;
    }
    // Reads exactly n digits, neither fewer nor more. Eight hexadecimal digits, the longest case,
    // just fill the 32 bits of v.
    auto digitsOf = [&](size_t n, bool hex) -> Result<uint32_t> {
      uint32_t v = 0;
      for (size_t i = 0; i < n; ++i) {
        if (pos_ >= src_.size()) return error(at, "unterminated escape");
        char d = src_[pos_];
        if (hex ? !isHex(d) : (d < '0' || d > '7')) return error(at, "malformed escape");
        v = v * (hex ? 16u : 8u) + static_cast<uint32_t>(hex ? hexDigitValue(d) : d - '0');
        ++pos_;
      }
      return v;
    };
    uint32_t v;
    // Decides how v is written. In text "\xff" names the code point U+00FF and becomes two UTF-8
    // bytes; in a bytes literal it is the one byte 0xFF. Octal escapes follow the same rule.
    bool codePoint = true;
    if (c == 'x' || c == 'X') {
      auto r = digitsOf(2, true);
      if (!r) return std::unexpected(r.error());
      v = *r;
      codePoint = !bytes;
    } else if (c == 'u' || c == 'U') {
      if (bytes) return error(at, "unicode escape in bytes");
      auto r = digitsOf(c == 'u' ? 4 : 8, true);
      if (!r) return std::unexpected(r.error());
      v = *r;
    } else if (c >= '0' && c <= '3') {
      // The first octal digit was already taken into c, so it is given back for digitsOf() to
      // count it. As that digit is at most 3, the largest value is "\377", or 255, which fits a
      // byte.
      --pos_;
      auto r = digitsOf(3, false);
      if (!r) return std::unexpected(r.error());
      v = *r;
      codePoint = !bytes;
    } else {
      return error(at, "malformed escape");
    }
    if (!codePoint) {
      out += static_cast<char>(v);
      return true;
    }
    // Four or eight hexadecimal digits can spell values that are no character, such as the
    // surrogate d800; encoding one would put invalid UTF-8 into the text.
    if (!isUnicodeScalarValue(v)) return error(at, "escape is not a code point");
    appendUtf8(out, v);
    return true;
  }

  // ---- parsing ----

  static Node make(CelKind k) {
    auto n = std::make_unique<CelNode>();
    n->kind = k;
    return n;
  }

  // Kid 0 is the left operand and kid 1 the right. The height is not set here: the result must go
  // through built() before it becomes part of a larger tree.
  static Node binary(CelOp op, Node l, Node r) {
    Node n = make(CelKind::Binary);
    n->op = op;
    n->kids.push_back(std::move(l));
    n->kids.push_back(std::move(r));
    return n;
  }

  // `n` with its kids in place: one level above the tallest of them. Every walk of a tree
  // (the compiler's, the name scans, the destructor) goes down one call per level, so the
  // height is bounded here, where the tree is built, whatever made it tall: the chains of
  // operators, selections and calls that the loops below build as much as nesting.
  NodeResult built(Node n) {
    uint32_t tallest = 0;
    for (const Node& k : n->kids) tallest = std::max(tallest, k->height);
    n->height = tallest + 1;
    if (n->height > kMaxHeight) return error(tok_.at, "expression nested too deeply");
    return n;
  }

  // Checks the current token before it moves on, so the error points at the token found instead of
  // the one wanted.
  Result<bool> expect(Tok k, std::string_view what) {
    if (tok_.kind != k) return error(tok_.at, "expected " + std::string(what));
    return advance();
  }

  // Counts one level for as long as it lives. The destructor gives the level back on early error
  // returns too, so siblings, such as the elements of a list, do not add up.
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  };

  // The kids are condition, value if true, value if false, in that order. The middle part is read
  // by logical(), so a conditional there needs parentheses: "a ? b ? c : d : e" fails at the
  // second "?". The last part is a full expr(), which makes "a ? b : c ? d : e" group to the
  // right, at one more level of depth for each link.
  NodeResult expr() {
    Depth guard(depth_);
    if (depth_ > kMaxDepth) return error(tok_.at, "expression nested too deeply");
    auto cond = logical(true);
    if (!cond) return cond;
    if (tok_.kind != Tok::Question) return cond;
    if (auto r = advance(); !r) return std::unexpected(r.error());
    auto yes = logical(true);
    if (!yes) return yes;
    if (auto r = expect(Tok::Colon, "\":\""); !r) return std::unexpected(r.error());
    auto no = expr();
    if (!no) return no;
    Node n = make(CelKind::Conditional);
    n->kids.push_back(std::move(*cond));
    n->kids.push_back(std::move(*yes));
    n->kids.push_back(std::move(*no));
    return built(std::move(n));
  }

  // ConditionalOr (or) and ConditionalAnd (!or): left-associative chains.
  NodeResult logical(bool orLevel) {
    auto left = orLevel ? logical(false) : relation();
    if (!left) return left;
    Tok op = orLevel ? Tok::OrOr : Tok::AndAnd;
    while (tok_.kind == op) {
      if (auto r = advance(); !r) return std::unexpected(r.error());
      auto right = orLevel ? logical(false) : relation();
      if (!right) return right;
      // The tree so far becomes the left operand of the new node, so "a || b || c" is Or(Or(a, b),
      // c), one level taller with each operator.
      left = built(binary(orLevel ? CelOp::Or : CelOp::And, std::move(*left), std::move(*right)));
      // built() may refuse the height; without this test the next round would dereference a result
      // that holds an error.
      if (!left) return left;
    }
    return left;
  }

  // None means that the token is no relation operator, and this is what ends the loop in
  // relation().
  static CelOp relOp(Tok t) {
    switch (t) {
    case Tok::EqEq:
      return CelOp::Eq;
    case Tok::NotEq:
      return CelOp::Ne;
    case Tok::Less:
      return CelOp::Lt;
    case Tok::LessEq:
      return CelOp::Le;
    case Tok::Greater:
      return CelOp::Gt;
    case Tok::GreaterEq:
      return CelOp::Ge;
    case Tok::In:
      return CelOp::In;
    default:
      return CelOp::None;
    }
  }

  // Relations chain like other operators: "a < b < c" parses as (a < b) < c. Types are not looked
  // at here, so whether that makes sense is left to the user of the tree.
  NodeResult relation() {
    auto left = arithmetic(false);
    if (!left) return left;
    while (relOp(tok_.kind) != CelOp::None) {
      CelOp op = relOp(tok_.kind);
      if (auto r = advance(); !r) return std::unexpected(r.error());
      auto right = arithmetic(false);
      if (!right) return right;
      left = built(binary(op, std::move(*left), std::move(*right)));
      if (!left) return left;
    }
    return left;
  }

  // Addition (!mul) and Multiplication (mul).
  NodeResult arithmetic(bool mul) {
    auto left = mul ? unary() : arithmetic(true);
    if (!left) return left;
    for (;;) {
      // Each level recognises only its own operators. On any other token op stays None and the
      // chain so far is returned, which lets the additive level see the "+" that ended a product.
      CelOp op = CelOp::None;
      if (!mul && tok_.kind == Tok::Plus) op = CelOp::Add;
      // A "-" met here follows a complete operand, so it is subtraction, also in "a -1". The sign
      // of an operand is consumed by unary(): "a - -1" is Sub(a, -1).
      if (!mul && tok_.kind == Tok::Minus) op = CelOp::Sub;
      if (mul && tok_.kind == Tok::Star) op = CelOp::Mul;
      if (mul && tok_.kind == Tok::Slash) op = CelOp::Div;
      if (mul && tok_.kind == Tok::Percent) op = CelOp::Mod;
      if (op == CelOp::None) return left;
      if (auto r = advance(); !r) return std::unexpected(r.error());
      auto right = mul ? unary() : arithmetic(true);
      if (!right) return right;
      left = built(binary(op, std::move(*left), std::move(*right)));
      if (!left) return left;
    }
  }

  // Applies prefix operators from the inside out: "!!a" is Not(Not(a)). A "-" yields a Negate node
  // unless a literal of kind Int or Double comes next, so "--1" is Negate around the literal -1,
  // and "-5u" is Negate around a Uint.
  NodeResult unary() {
    Depth guard(depth_);
    if (depth_ > kMaxDepth) return error(tok_.at, "expression nested too deeply");
    if (tok_.kind == Tok::Bang) {
      if (auto r = advance(); !r) return std::unexpected(r.error());
      auto inner = unary();
      if (!inner) return inner;
      Node n = make(CelKind::Not);
      n->kids.push_back(std::move(*inner));
      return built(std::move(n));
    }
    if (tok_.kind == Tok::Minus) {
      // Saved now because advance() replaces tok_, and a range error should point at the sign.
      size_t at = tok_.at;
      if (auto r = advance(); !r) return std::unexpected(r.error());
      // "-" before an integer literal is part of the literal, so that the smallest
      // int64 can be written; the member suffixes bind tighter ("-1.f" is "-(1.f)").
      if (tok_.kind == Tok::Int) {
        uint64_t magnitude = tok_.number;
        if (magnitude > uint64_t{1} << 63) return error(at, "integer literal out of range");
        Node lit = make(CelKind::Int);
        // The magnitude 2^63 has no positive int64 counterpart to negate, so it is mapped to the
        // minimum directly; smaller ones convert and negate without overflow.
        lit->intValue = magnitude == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min()
                                                       : -static_cast<int64_t>(magnitude);
        if (auto r = advance(); !r) return std::unexpected(r.error());
        return member(std::move(lit));
      }
      if (tok_.kind == Tok::Double) {
        Node lit = make(CelKind::Double);
        lit->doubleValue = -tok_.real;
        if (auto r = advance(); !r) return std::unexpected(r.error());
        return member(std::move(lit));
      }
      auto inner = unary();
      if (!inner) return inner;
      Node n = make(CelKind::Negate);
      n->kids.push_back(std::move(*inner));
      return built(std::move(n));
    }
    auto p = primary();
    if (!p) return p;
    return member(std::move(*p));
  }

  // Wraps `base` in one node per suffix, with the earlier part as kid 0: "a.b[0].c()" becomes a
  // Call of c on an Index of a Select on a. It returns at the first token that starts no suffix.
  NodeResult member(Node base) {
    for (;;) {
      if (tok_.kind == Tok::Dot) {
        if (auto r = advance(); !r) return std::unexpected(r.error());
        if (tok_.kind == Tok::Question) return error(tok_.at, "optional selection is not read");
        // "true", "false", "null" and "in" are tokens of their own, so `self.in` stops here, while
        // a reserved word has already failed in the advance() above.
        if (tok_.kind != Tok::Ident) return error(tok_.at, "expected a field name");
        std::string name = tok_.text;
        if (auto r = advance(); !r) return std::unexpected(r.error());
        if (tok_.kind == Tok::LParen) {
          Node call = make(CelKind::Call);
          call->text = std::move(name);
          // Must be set before arguments() runs, which reads it to tell a method named "has" from
          // the has() macro. It also tells users of the node that kid 0 is the receiver and the
          // arguments start at kid 1; in a plain call they start at kid 0.
          call->receiver = true;
          call->kids.push_back(std::move(base));
          if (auto r = arguments(*call); !r) return std::unexpected(r.error());
          auto b = built(std::move(call));
          if (!b) return b;
          base = std::move(*b);
        } else {
          Node sel = make(CelKind::Select);
          sel->text = std::move(name);
          sel->kids.push_back(std::move(base));
          auto b = built(std::move(sel));
          if (!b) return b;
          base = std::move(*b);
        }
      } else if (tok_.kind == Tok::LBracket) {
        if (auto r = advance(); !r) return std::unexpected(r.error());
        if (tok_.kind == Tok::Question) return error(tok_.at, "optional index is not read");
        auto index = expr();
        if (!index) return index;
        if (auto r = expect(Tok::RBracket, "\"]\""); !r) return std::unexpected(r.error());
        Node n = make(CelKind::Index);
        n->kids.push_back(std::move(base));
        n->kids.push_back(std::move(*index));
        auto b = built(std::move(n));
        if (!b) return b;
        base = std::move(*b);
      } else if (tok_.kind == Tok::LBrace && base->kind == CelKind::Ident) {
        // Catches only a brace directly after a bare name. After "a.B" the brace is left in tok_,
        // and whichever caller expected something else reports it.
        return error(tok_.at, "message construction is not read");
      } else {
        return base;
      }
    }
  }

  // "(" [ExprList] ")" after a function name; tok_ is "(".
  Result<bool> arguments(CelNode& call) {
    if (auto r = advance(); !r) return r;
    if (tok_.kind != Tok::RParen) {
      for (;;) {
        auto a = expr();
        if (!a) return std::unexpected(a.error());
        call.kids.push_back(std::move(*a));
        if (tok_.kind != Tok::Comma) break;
        if (auto r = advance(); !r) return r;
      }
    }
    if (auto r = expect(Tok::RParen, "\")\""); !r) return r;
    if (call.text == "has" && !call.receiver) {
      // The language allows has() only around a field selection.
      if (call.kids.size() != 1 || call.kids[0]->kind != CelKind::Select) {
        return error(tok_.at, "has() needs one field selection");
      }
    }
    return true;
  }

  NodeResult primary() {
    // A copy, because the advance() calls below overwrite tok_ while its kind, numbers and text
    // are still needed.
    Token t = tok_;
    switch (t.kind) {
    case Tok::Int: {
      // No "-" stood directly before this literal, so 9223372036854775808 is out of range here
      // although unary() accepts it after a sign.
      if (t.number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return error(t.at, "integer literal out of range");
      }
      Node n = make(CelKind::Int);
      n->intValue = static_cast<int64_t>(t.number);
      if (auto r = advance(); !r) return std::unexpected(r.error());
      return n;
    }
    case Tok::Uint: {
      Node n = make(CelKind::Uint);
      n->uintValue = t.number;
      if (auto r = advance(); !r) return std::unexpected(r.error());
      return n;
    }
    case Tok::Double: {
      Node n = make(CelKind::Double);
      n->doubleValue = t.real;
      if (auto r = advance(); !r) return std::unexpected(r.error());
      return n;
    }
    case Tok::String:
    case Tok::Bytes: {
      Node n = make(t.kind == Tok::String ? CelKind::String : CelKind::Bytes);
      n->text = std::move(tok_.text);
      if (auto r = advance(); !r) return std::unexpected(r.error());
      return n;
    }
    case Tok::True:
    case Tok::False: {
      Node n = make(CelKind::Bool);
      n->boolValue = t.kind == Tok::True;
      if (auto r = advance(); !r) return std::unexpected(r.error());
      return n;
    }
    case Tok::Null: {
      if (auto r = advance(); !r) return std::unexpected(r.error());
      return make(CelKind::Null);
    }
    case Tok::Ident: {
      if (auto r = advance(); !r) return std::unexpected(r.error());
      if (tok_.kind == Tok::LParen) {
        Node call = make(CelKind::Call);
        call->text = t.text;
        if (auto r = arguments(*call); !r) return std::unexpected(r.error());
        return built(std::move(call));
      }
      Node n = make(CelKind::Ident);
      n->text = t.text;
      return n;
    }
    // Returns the inner tree itself. Grouping thus shows only in the shape of the tree, and
    // parentheses count towards the depth but not the height.
    case Tok::LParen: {
      if (auto r = advance(); !r) return std::unexpected(r.error());
      auto e = expr();
      if (!e) return e;
      if (auto r = expect(Tok::RParen, "\")\""); !r) return std::unexpected(r.error());
      return e;
    }
    case Tok::LBracket:
    case Tok::LBrace: {
      bool list = t.kind == Tok::LBracket;
      Tok close = list ? Tok::RBracket : Tok::RBrace;
      // A list has one kid per element. A map has its keys and values in turn, so {"a": 1, "b": 2}
      // has four kids, with each key at an even index. Duplicate keys are kept as written.
      Node n = make(list ? CelKind::List : CelKind::Map);
      if (auto r = advance(); !r) return std::unexpected(r.error());
      // The closing token is tested again after each comma, which permits an empty literal and one
      // trailing comma: "[1,]" is a list of one. "[,]" fails, because expr() cannot start at a
      // comma.
      while (tok_.kind != close) {
        if (tok_.kind == Tok::Question) return error(tok_.at, "optional entry is not read");
        auto e = expr();
        if (!e) return e;
        n->kids.push_back(std::move(*e));
        if (!list) {
          if (auto r = expect(Tok::Colon, "\":\""); !r) return std::unexpected(r.error());
          auto v = expr();
          if (!v) return v;
          n->kids.push_back(std::move(*v));
        }
        if (tok_.kind != Tok::Comma) break;
        if (auto r = advance(); !r) return std::unexpected(r.error());
      }
      if (auto r = expect(close, list ? "\"]\"" : "\"}\""); !r) return std::unexpected(r.error());
      return built(std::move(n));
    }
    case Tok::Dot:
      return error(t.at, "a name from the root (leading \".\") is not read");
    case Tok::End:
      return error(t.at, "unexpected end of the expression");
    default:
      return error(t.at, "unexpected token");
    }
  }

  // A view, not a copy: the caller's text must stay alive and unchanged while the parser runs.
  std::string_view src_;
  size_t pos_ = 0;
  Token tok_;
  // Levels open now, shared by expr() and unary() through Depth; it is back at 0 once the
  // outermost expr() returns.
  int depth_ = 0;
};

}  // namespace

// Makes a fresh Parser for each call, so calls share no state; on success the caller owns the
// tree.
Result<std::unique_ptr<CelNode>> parseCel(std::string_view source) { return Parser(source).run(); }

}  // namespace crdforge
