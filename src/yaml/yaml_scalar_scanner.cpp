// The scalar scanners of YamlScanner: plain, single- and double-quoted, literal and
// folded. Each appends the scalar's value, folded and unescaped, to the token text store,
// so the parser never looks at a scalar's characters again.
//
// The loops copy runs of ordinary characters in one append and step the cursor and the
// mark once per run; they rely on the NUL padding after the buffered bytes to stop at
// the end of the buffer, and only then ask for more.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "text/ascii.hpp"
#include "text/short_copy.hpp"
#include "text/utf8.hpp"
#include "yaml/yaml_chars.hpp"
#include "yaml/yaml_scanner.hpp"

namespace crdforge {

using namespace yaml_chars;

namespace {

#if defined(__SSE2__)
// For the sixteen bytes `block` read at `p` and the mask `end` of those that end a run:
// where the run ends, or nullptr when it goes on past them. Sets `nonAscii` when a byte
// before that end is not ASCII.
inline const char* blockStop(const char* p, unsigned end, __m128i block, bool& nonAscii) {
  auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
  if (end == 0) {
    nonAscii = nonAscii || high != 0;
    return nullptr;
  }
  auto n = static_cast<unsigned>(__builtin_ctz(end));
  nonAscii = nonAscii || (high & ((1u << n) - 1)) != 0;
  return p + n;
}

// Where a plain run starting at `p` ends, sixteen bytes at a time, while 17 bytes from
// `p` are readable (before `limit`); sets `nonAscii` when a consumed byte is not ASCII.
// The same rule as the byte loop of appendPlainRun: a byte of the stop set ends the run,
// and so does a space unless the byte after it could go on (it is not in the stop set,
// not a space and not '#').
const char* plainRunEndWide(const char* p, const char* limit, bool flow, bool& nonAscii) {
  auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto stops = [&](__m128i v) {
    __m128i m = _mm_or_si128(_mm_or_si128(is(v, '\t'), is(v, '\n')),
                             _mm_or_si128(_mm_or_si128(is(v, '\r'), is(v, '\0')), is(v, ':')));
    if (flow) {
      m = _mm_or_si128(
          m, _mm_or_si128(_mm_or_si128(is(v, ','), is(v, '[')),
                          _mm_or_si128(_mm_or_si128(is(v, ']'), is(v, '{')), is(v, '}'))));
    }
    return m;
  };
  while (limit - p >= 17) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto stop = static_cast<unsigned>(_mm_movemask_epi8(stops(here)));
    auto space = static_cast<unsigned>(_mm_movemask_epi8(is(here, ' ')));
    auto cannotFollow = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(stops(after), _mm_or_si128(is(after, ' '), is(after, '#')))));
    unsigned end = stop | (space & cannotFollow);
    if (const char* at = blockStop(p, end, here, nonAscii)) return at;
    p += 16;
  }
  return p;
}

// Where the line starting at `p` ends (a break, or the NUL after the buffered bytes),
// sixteen bytes at a time while 16 bytes from `p` are readable (before `limit`); sets
// `nonAscii` when a byte before it is not ASCII.
const char* lineEndWide(const char* p, const char* limit, bool& nonAscii) {
  while (limit - p >= 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('\n')),
                                _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('\r')),
                                             _mm_cmpeq_epi8(here, _mm_setzero_si128())));
    auto end = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if (const char* at = blockStop(p, end, here, nonAscii)) return at;
    p += 16;
  }
  return p;
}
#endif

}  // namespace

namespace {

// Appends n bytes from p. Most runs are a short key or value, for which std::string's
// append called the library's memcpy; here they are copied by fixed-size moves of the
// first and last bytes, which may overlap.
inline void appendBytes(std::string& out, const char* p, size_t n) {
  if (n > 16) {
    out.append(p, n);
    return;
  }
  // The new size is computed here, not taken from the callback's argument: when the
  // string grows, this library passes the grown capacity there instead.
  const size_t size = out.size() + n;
  out.resize_and_overwrite(size, [p, n, size](char* d, size_t) {
    copyShort(d + (size - n), p, n);
    return size;
  });
}

// What a backslash and the character after it stand for in a double-quoted scalar
// (YAML 1.2 [42]-[61]): either fixed bytes or a code point in `hexDigits` hex digits.
struct Escape {
  uint8_t length = 0;  // bytes in `bytes`
  uint8_t hexDigits = 0;
  char bytes[3] = {};
};

constexpr Escape fixed(std::string_view s) {
  Escape e;
  e.length = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) e.bytes[i] = s[i];
  return e;
}

constexpr Escape hex(uint8_t digits) {
  Escape e;
  e.hexDigits = digits;
  return e;
}

// "\/" is not an escape here: its entry stays empty, as do all unknown ones.
constexpr std::array<Escape, 256> kEscapes = [] {
  std::array<Escape, 256> t{};
  auto set = [&t](char c, Escape e) { t[static_cast<unsigned char>(c)] = e; };
  set('0', fixed(std::string_view("\0", 1)));
  set('a', fixed("\x07"));
  set('b', fixed("\x08"));
  set('t', fixed("\t"));
  set('\t', fixed("\t"));
  set('n', fixed("\n"));
  set('v', fixed("\x0b"));
  set('f', fixed("\x0c"));
  set('r', fixed("\r"));
  set('e', fixed("\x1b"));
  set(' ', fixed(" "));
  set('"', fixed("\""));
  set('\'', fixed("'"));
  set('\\', fixed("\\"));
  set('N', fixed("\xc2\x85"));
  set('_', fixed("\xc2\xa0"));
  set('L', fixed("\xe2\x80\xa8"));
  set('P', fixed("\xe2\x80\xa9"));
  set('x', hex(2));
  set('u', hex(4));
  set('U', hex(8));
  return t;
}();

}  // namespace

// ---- Folding, shared by the flow scalars ----

// Line folding of flow and quoted scalars: one line break between two lines of text
// becomes a space; of several breaks, the first is dropped and the rest are kept.
void YamlScanner::foldLineBreaks() {
  if (!leadingBreak_.empty() && trailingBreaks_.empty()) {
    tokenText_ += ' ';
  } else {
    tokenText_ += trailingBreaks_;
  }
  leadingBreak_.clear();
  trailingBreaks_.clear();
}

// The blanks and line breaks between two runs of a plain or quoted scalar (inline, as
// appendPlainRun: they run per line and per word, where a call shows in the scanner's
// time). Blanks before
// the first break are kept in `whitespaces` (they are content if text follows on the same
// line); the first break goes to leadingBreak_, later ones to trailingBreaks_, and
// `leadingBlanks` tells that a break was seen. A tab in the indentation left of
// `tabLimit` is an error (plain scalars only pass a limit above 0).
inline Result<void> YamlScanner::scanScalarBlanks(bool& leadingBlanks, std::string& whitespaces,
                                                  long tabLimit, const Mark& start) {
  for (;;) {
    need(1);
    char c = *cur_;
    if (c == ' ' && leadingBlanks) {
      // Indentation: a run of spaces at once.
      skipAsciiTo(spacesEnd(cur_ + 1, end_ + YamlInput::kPadding));
      blankEnd_ = mark_.index;
      continue;
    }
    if (isBlank(c)) {
      if (leadingBlanks && c == '\t' && static_cast<long>(mark_.column) < tabLimit) {
        return std::unexpected(scanError(start, "found a tab character that violates indentation"));
      }
      if (!leadingBlanks) whitespaces += c;
      skipAscii();
      blankEnd_ = mark_.index;
    } else if (isBreak(c)) {
      if (!leadingBlanks) {
        whitespaces.clear();
        copyBreak(leadingBreak_);
        leadingBlanks = true;
      } else {
        copyBreak(trailingBreaks_);
      }
    } else {
      return {};
    }
  }
}

// Inline in the three scalar scanners: out of line, the queue's growth path made it a
// call of some forty instructions per scalar.
inline Token& YamlScanner::pushScalar(ScalarStyle style, const Mark& start, uint32_t off) {
  Token& t = push(TokenKind::Scalar, start);
  t.style = style;
  t.textOff = off;
  t.textLen = static_cast<uint32_t>(tokenText_.size()) - off;
  return t;
}

// ---- Block scalars ----

// The header after '|' or '>': a chomping indicator and an indentation indicator, in
// either order, then the end of the line.
Result<void> YamlScanner::scanBlockScalarHeader(const Mark& start, int& chomping,
                                                size_t& increment) {
  need(2);
  auto readChomping = [&] {
    if (*cur_ == '+' || *cur_ == '-') {
      chomping = *cur_ == '+' ? 1 : -1;
      skipAscii();
      return true;
    }
    return false;
  };
  auto readIndicator = [&]() -> Result<bool> {
    if (*cur_ >= '0' && *cur_ <= '9') {
      if (*cur_ == '0') {
        return std::unexpected(scanError(start, "found an indentation indicator equal to 0"));
      }
      increment = static_cast<size_t>(*cur_ - '0');
      skipAscii();
      return true;
    }
    return false;
  };
  if (readChomping()) {
    auto r = readIndicator();
    if (!r) return std::unexpected(std::move(r.error()));
  } else {
    auto r = readIndicator();
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r) readChomping();
  }
  return scanDirectiveEnd(start);
}

Result<void> YamlScanner::fetchBlockScalar(bool folded) {
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = true;
  const Mark start = mark_;
  skipAscii();
  int chomping = 0;  // -1 strip, 0 clip, +1 keep
  size_t increment = 0;
  if (auto r = scanBlockScalarHeader(start, chomping, increment); !r) return r;

  long indent = -1;
  if (increment != 0) {
    indent = std::max(indent_, 0L) + static_cast<long>(increment);
  }
  auto off = static_cast<uint32_t>(tokenText_.size());
  leadingBreak_.clear();
  trailingBreaks_.clear();
  if (auto r = scanBlockBreaks(indent, trailingBreaks_, start); !r) return r;
  bool leadingBlank = false;
  for (;;) {
    need(4);
    if (static_cast<long>(mark_.column) != indent || cur_ >= end_) break;
    if (atDocumentIndicator()) break;
    bool trailingBlank = isBlank(*cur_);
    if (folded && !leadingBreak_.empty() && !leadingBlank && !trailingBlank) {
      // Folding: one line break between two normal lines becomes a space.
      if (trailingBreaks_.empty()) tokenText_ += ' ';
    } else {
      tokenText_ += leadingBreak_;
    }
    leadingBreak_.clear();
    tokenText_ += trailingBreaks_;
    trailingBreaks_.clear();
    leadingBlank = isBlank(*cur_);
    for (;;) {
      const char* p = cur_;
      bool nonAscii = false;
#if defined(__SSE2__)
      p = lineEndWide(p, end_ + YamlInput::kPadding, nonAscii);
#endif
      for (; (cls(*p) & (kBreak | kZero)) == 0; ++p) {
        nonAscii = nonAscii || (static_cast<unsigned char>(*p) & 0x80) != 0;
      }
      tokenText_.append(cur_, static_cast<size_t>(p - cur_));
      size_t chars = nonAscii ? countChars(cur_, p) : static_cast<size_t>(p - cur_);
      mark_.index += chars;
      mark_.column += chars;
      cur_ = p;
      if (*cur_ != 0 || atEnd()) break;
    }
    if (atEnd()) {
      leadingBreak_ = "\n";  // the last line ends with the stream
      break;
    }
    copyBreak(leadingBreak_);
    if (auto r = scanBlockBreaks(indent, trailingBreaks_, start); !r) return r;
  }
  if (chomping != -1) tokenText_ += leadingBreak_;
  if (chomping == 1) tokenText_ += trailingBreaks_;
  pushScalar(folded ? ScalarStyle::Folded : ScalarStyle::Literal, start, off);
  return {};
}

// Empty lines and the indentation of the next line of a block scalar. With `indent` -1
// the indentation is detected: the leading spaces of the first line with content.
Result<void> YamlScanner::scanBlockBreaks(long& indent, std::string& breaks, const Mark& start) {
  long maxIndent = 0;
  for (;;) {
    for (;;) {
      need(1);
      if (*cur_ != ' ' || (indent >= 0 && static_cast<long>(mark_.column) >= indent)) break;
      // The indentation at once, up to the block's own (spaces after it are content) or
      // the end of the buffer.
      const char* p = spacesEnd(cur_ + 1, end_ + YamlInput::kPadding);
      if (indent >= 0) p = std::min(p, cur_ + (indent - static_cast<long>(mark_.column)));
      skipAsciiTo(p);
      blankEnd_ = mark_.index;
    }
    auto column = static_cast<long>(mark_.column);
    if (column > maxIndent) maxIndent = column;
    if (*cur_ == '\t' && indent >= 0 && column < indent) {
      return std::unexpected(
          scanError(start, "found a tab character where an indentation space is expected"));
    }
    if (!isBreak(*cur_)) {
      // A last line of blanks without its line break still ends a line.
      if (column > 0 && atEnd() && (indent < 0 || column <= indent)) breaks += '\n';
      break;
    }
    copyBreak(breaks);
  }
  if (indent < 0) {
    // At the top level (indentation -1) the content may start in column 0.
    indent = std::max(maxIndent, indent_ + 1);
  }
  return {};
}

// ---- Keys ----

// Whether the ':' at the cursor settles the scalar that just ended (it started at
// `start`) as a key with nothing left to decide: the ':' is a value indicator there
// (`adjacent`: also when no blank follows, in flow context, as after a quoted scalar),
// on the key's line and near enough, and no other candidate is pending, whose staleness
// the ':' would have had to judge first. This is a key written on one line, most keys.
inline bool YamlScanner::valueEndsKey(const Mark& start, bool adjacent) {
  if (*cur_ != ':' || !possible_.empty()) return false;
  need(2);
  const char n = cur_[1];
  if (!isBlankZ(n) && !(flowLevel_ > 0 && (adjacent || isFlowIndicator(n)))) return false;
  return start.line == mark_.line && start.index + kMaxSimpleKeyLength >= mark_.index;
}

// Queues a key settled by valueEndsKey as fetching the ':' after its candidate would:
// a block mapping opened at its column if that is deeper, KEY, the scalar, VALUE. No
// candidate is recorded, so the tokens are final at once.
Result<void> YamlScanner::queueKeyAndValue(ScalarStyle style, const Mark& start, uint32_t off) {
  if (auto r =
          rollIndent(start.column, std::nullopt, TokenKind::BlockMappingStart, start, tabBefore_);
      !r)
    return r;
  push(TokenKind::Key, start);
  pushScalar(style, start, off);
  tabBefore_ = false;
  simpleKeyAllowed_ = false;
  takeIndicator(TokenKind::Value);
  return {};
}

// ---- Quoted scalars ----

// A token that ends right at ',', ']' or '}' inside a flow collection is followed by the
// indicator that drops its level's candidate, so it cannot become a key. ('[' and '{'
// do not drop it.)
inline bool YamlScanner::endsFlowEntry() const {
  const char c = *cur_;
  return flowLevel_ > 0 && (c == ',' || c == ']' || c == '}');
}

Result<void> YamlScanner::fetchFlowScalar(bool doubleQuoted) {
  // The candidate is recorded at the end, as for a plain scalar (see fetchPlainScalar).
  const bool mayBeKey = simpleKeyAllowed_;
  if (mayBeKey) {
    if (auto r = removeSimpleKey(); !r) return r;
  }
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  const char quote = doubleQuoted ? '"' : '\'';
  skipAscii();
  auto off = static_cast<uint32_t>(tokenText_.size());
  std::string whitespaces;
  leadingBreak_.clear();
  trailingBreaks_.clear();
  for (;;) {
    need(4);
    if (atDocumentIndicator()) {
      return std::unexpected(scanError(start, "found unexpected document indicator"));
    }
    if (cur_ >= end_) return std::unexpected(scanError(start, "found unexpected end of stream"));
    auto escapedBreak = scanQuotedText(quote, start);
    if (!escapedBreak) return std::unexpected(std::move(escapedBreak.error()));
    bool leadingBlanks = *escapedBreak;
    need(1);
    if (*cur_ == quote) break;
    // Blanks and line breaks between two runs of text.
    whitespaces.clear();
    if (auto r = scanScalarBlanks(leadingBlanks, whitespaces, 0, start); !r) return r;
    if (leadingBlanks) {
      foldLineBreaks();
    } else {
      tokenText_ += whitespaces;
    }
  }
  skipAscii();  // the closing quote
  if (mayBeKey) {
    const ScalarStyle style = doubleQuoted ? ScalarStyle::DoubleQuoted : ScalarStyle::SingleQuoted;
    if (valueEndsKey(start, true)) return queueKeyAndValue(style, start, off);
    if (!endsFlowEntry()) markSimpleKey(start);
  }
  pushScalar(doubleQuoted ? ScalarStyle::DoubleQuoted : ScalarStyle::SingleQuoted, start, off);
  adjacentValueAllowed_ = true;
  return {};
}

// The text of a quoted scalar up to a blank, a line break or the closing quote, with
// "''" and the escapes decoded. True when it ended in an escaped line break, which
// joins the lines without a space.
Result<bool> YamlScanner::scanQuotedText(char quote, const Mark& start) {
  const bool doubleQuoted = quote == '"';
  for (;;) {
    need(2);
    char c = *cur_;
    if (isBlankZ(c)) return false;
    if (c == quote) {
      if (!doubleQuoted && cur_[1] == '\'') {
        tokenText_ += '\'';
        skipAscii();
        skipAscii();
        continue;
      }
      return false;
    }
    if (!doubleQuoted || c != '\\') {
      // A run of ordinary characters in one piece.
      const char* p = cur_ + 1;
      while ((cls(*p) & kBlankZ) == 0 && *p != quote && !(doubleQuoted && *p == '\\')) ++p;
      appendBytes(tokenText_, cur_, static_cast<size_t>(p - cur_));
      size_t chars = countChars(cur_, p);
      mark_.index += chars;
      mark_.column += chars;
      cur_ = p;
      continue;
    }
    if (isBreak(cur_[1])) {
      skipAscii();
      skipBreak();
      return true;
    }
    if (auto r = scanEscape(start); !r) return std::unexpected(std::move(r.error()));
  }
}

// One escape sequence of a double-quoted scalar, at its backslash.
Result<void> YamlScanner::scanEscape(const Mark& start) {
  const Escape& e = kEscapes[static_cast<unsigned char>(cur_[1])];
  if (e.length == 0 && e.hexDigits == 0) {
    return std::unexpected(scanError(start, "found unknown escape character"));
  }
  tokenText_.append(e.bytes, e.length);
  skipAscii();
  skipAscii();
  if (e.hexDigits == 0) return {};
  need(e.hexDigits);
  uint32_t code = 0;
  for (size_t i = 0; i < e.hexDigits; ++i) {
    if ((cls(cur_[i]) & kHex) == 0) {
      return std::unexpected(scanError(start, "did not find expected hexdecimal number"));
    }
    code = (code << 4) | static_cast<uint32_t>(hexDigitValue(cur_[i]));
  }
  if (!isUnicodeScalarValue(code)) {
    return std::unexpected(scanError(start, "found invalid Unicode character escape code"));
  }
  appendUtf8(tokenText_, code);
  for (size_t i = 0; i < e.hexDigits; ++i) skipAscii();
  return {};
}

// ---- Plain scalars ----

Result<void> YamlScanner::fetchPlainScalar() {
  // The candidate is recorded once the scalar's end is known (nothing is queued while it
  // is scanned): one that ends right at ',', ']' or '}' in flow context can never become
  // a key, and recording it only for that next token to drop it again made every entry
  // of a flow collection wait for the token after it.
  const bool mayBeKey = simpleKeyAllowed_;
  if (mayBeKey) {
    if (auto r = removeSimpleKey(); !r) return r;
  }
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  const bool flow = flowLevel_ > 0;
  auto off = static_cast<uint32_t>(tokenText_.size());
  // The first run needs no look before it: the character that led here can start a plain
  // scalar, and no document indicator stands here. Most keys and flow entries end right
  // after it.
  appendPlainRun(flow);
  need(2);
  bool leadingBlanks = false;
  if (!plainEndsHere(flow)) {
    if (!flow && plainEndsWithLine()) {
      leadingBlanks = true;
    } else {
      auto rest = scanPlainRest(start, flow);
      if (!rest) return std::unexpected(std::move(rest.error()));
      leadingBlanks = *rest;
    }
  }
  if (mayBeKey) {
    if (valueEndsKey(start, false)) return queueKeyAndValue(ScalarStyle::Plain, start, off);
    if (!endsFlowEntry()) markSimpleKey(start);
  }
  pushScalar(ScalarStyle::Plain, start, off);
  if (leadingBlanks) simpleKeyAllowed_ = true;
  return {};
}

// A value indicator, or in flow context a flow indicator, right at the end of a run:
// nothing more belongs to the plain scalar. Needs 2 bytes readable.
inline bool YamlScanner::plainEndsHere(bool flow) const {
  const char c = *cur_;
  if (c == ':') return isBlankZ(cur_[1]) || (flow && isFlowIndicator(cur_[1]));
  return flow && isFlowIndicator(c);
}

// In block context, at the line feed right after a scalar's first run: when the next
// line is buffered and starts, after its indentation of spaces, with a token that is left
// of the columns the scalar may go on in, the scalar ends with its line. Then moves past
// the line feed and that indentation as the general loop would, and says so; else moves
// nothing. Most values in block mappings end so.
inline bool YamlScanner::plainEndsWithLine() {
  if (*cur_ != '\n') return false;
  const char* line = cur_ + 1;
  const char* token = spacesEnd(line, end_ + YamlInput::kPadding);
  if (token >= end_ || isBlankZ(*token) || *token == '#') return false;
  const auto spaces = static_cast<size_t>(token - line);
  if (static_cast<long>(spaces) > indent_) return false;
  cur_ = token;
  mark_.index += 1 + spaces;
  ++mark_.line;
  mark_.column = spaces;
  if (spaces > 0) blankEnd_ = mark_.index;
  return true;
}

// The rest of a plain scalar (started at `start`) after its first run: more runs, the
// blanks between them and the lines it is continued on, folded. True when it ended after
// a line break, so that a key may start where it stopped.
Result<bool> YamlScanner::scanPlainRest(const Mark& start, bool flow) {
  const long indent = indent_ + 1;
  std::string whitespaces;
  leadingBreak_.clear();
  trailingBreaks_.clear();
  bool leadingBlanks = false;
  for (;;) {
    need(4);
    if (atDocumentIndicator()) break;
    if (*cur_ == '#') break;
    for (;;) {
      need(2);
      char c = *cur_;
      if (isBlankZ(c)) break;
      if (c == ':') {
        char n = cur_[1];
        if (isBlankZ(n) || (flow && isFlowIndicator(n))) break;
      } else if (flow && isFlowIndicator(c)) {
        break;
      }
      if (leadingBlanks) {
        foldLineBreaks();
        leadingBlanks = false;
      } else if (!whitespaces.empty()) {
        tokenText_ += whitespaces;
        whitespaces.clear();
      }
      appendPlainRun(flow);
    }
    need(1);
    if (!isBlank(*cur_) && !isBreak(*cur_)) break;
    if (auto r = scanScalarBlanks(leadingBlanks, whitespaces, indent, start); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (!flow && static_cast<long>(mark_.column) < indent) break;
  }
  return leadingBlanks;
}

// The character at the cursor (possibly ':'), then a run up to the next one that needs a
// look. A single space between two words stays inside the run: it is content whatever
// follows, as long as the next character is one that simply continues the text. Forced
// inline: a call of its own (the compiler declines, as it has two callers) cost some
// thirty instructions per key and short value.
[[gnu::always_inline]] inline void YamlScanner::appendPlainRun(bool flow) {
  const uint8_t stop = flow ? (kBlankZ | kColon | kFlow) : (kBlankZ | kColon);
  const char c = *cur_;
  const char* p = cur_ + charWidth(c);
  unsigned high = static_cast<unsigned char>(c);
  // Byte by byte; false where the run ends.
  auto step = [&] {
    if ((cls(*p) & stop) == 0) {
      high |= static_cast<unsigned char>(*p);
      ++p;
    } else if (*p == ' ' && (cls(p[1]) & stop) == 0 && p[1] != '#') {
      p += 2;
      high |= static_cast<unsigned char>(p[-1]);
    } else {
      return false;
    }
    return true;
  };
  // Most runs are keys and short values: their first bytes one at a time cost less
  // than setting up a wide block (twelve counted fewest instructions over the corpus
  // against eight and sixteen). Long runs (descriptions, names) then go sixteen bytes
  // at a time, and the byte loop finishes where the wide one stopped, or close to the
  // end of the buffer.
  constexpr int kBytesFirst = 12;
  bool more = true;
  for (int i = 0; i < kBytesFirst && more; ++i) more = step();
  if (!more) {
    appendRun(p, (high & 0x80) != 0);
    return;
  }
#if defined(__SSE2__)
  bool nonAscii = false;
  p = plainRunEndWide(p, end_ + YamlInput::kPadding, flow, nonAscii);
  if (nonAscii) high |= 0x80;
#endif
  while (step()) {
  }
  appendRun(p, (high & 0x80) != 0);
}

// Appends the text from the cursor to `p` on this line and moves the cursor there.
inline void YamlScanner::appendRun(const char* p, bool nonAscii) {
  appendBytes(tokenText_, cur_, static_cast<size_t>(p - cur_));
  size_t chars = nonAscii ? countChars(cur_, p) : static_cast<size_t>(p - cur_);
  mark_.index += chars;
  mark_.column += chars;
  cur_ = p;
}

}  // namespace crdforge
