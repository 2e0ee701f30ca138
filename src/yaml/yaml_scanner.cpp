// Characters to tokens (see yaml_scanner.hpp). The token kinds and the simple-key rules
// follow YAML 1.2; helpers are named after what they scan.
#include "yaml/yaml_scanner.hpp"

#include <algorithm>
#include <array>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace crdforge {

namespace {

enum : uint8_t {
  kBlank = 1,   // space, tab
  kBreak = 2,   // line feed, carriage return
  kZero = 4,    // NUL: the end of the buffered characters
  kFlow = 8,    // , [ ] { }
  kColon = 16,  // :
  kWord = 32,   // alphanumerics, '-' and '_'
  kUri = 64,    // characters of a tag URI besides the word characters
  kHex = 128,
};
constexpr uint8_t kBlankZ = kBlank | kBreak | kZero;

constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  t[' '] = t['\t'] = kBlank;
  t['\n'] = t['\r'] = kBreak;
  t[0] = kZero;
  for (char c : std::string_view(",[]{}")) t[static_cast<unsigned char>(c)] |= kFlow;
  t[':'] |= kColon;
  for (size_t c = '0'; c <= '9'; ++c) t[c] |= kWord | kHex;
  for (size_t c = 'a'; c <= 'z'; ++c) t[c] |= kWord;
  for (size_t c = 'A'; c <= 'Z'; ++c) t[c] |= kWord;
  for (size_t c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (size_t c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  t['-'] |= kWord;
  t['_'] |= kWord;
  for (char c : std::string_view("#;/?:@&=+$,.!~*'()[]%")) t[static_cast<unsigned char>(c)] |= kUri;
  return t;
}();

inline uint8_t cls(char c) { return kClass[static_cast<unsigned char>(c)]; }
inline bool isBlankZ(char c) { return (cls(c) & kBlankZ) != 0; }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isBreak(char c) { return c == '\n' || c == '\r'; }
inline bool isFlowIndicator(char c) { return (cls(c) & kFlow) != 0; }

inline size_t charWidth(char lead) {
  auto b = static_cast<unsigned char>(lead);
  if (b < 0x80) return 1;
  if ((b & 0xe0) == 0xc0) return 2;
  if ((b & 0xf0) == 0xe0) return 3;
  return 4;
}

// Characters (not bytes) in [p, e): UTF-8 continuation bytes do not count.
inline size_t countChars(const char* p, const char* e) {
  size_t n = 0;
  for (; p < e; ++p) n += (static_cast<unsigned char>(*p) & 0xc0) != 0x80;
  return n;
}

const char kMaxDepthText[] = "exceeded max depth of 10000";

}  // namespace

YamlScanner::YamlScanner(InputStream& in) : input_(in) {
  simpleKeys_.resize(1);
  more(4);
}

void YamlScanner::more(size_t n) { input_.fill(cur_, end_, n); }

void YamlScanner::dropNewestKey(const SimpleKey& k) {
  // The current level's candidate is always the newest one.
  possible_.pop_back();
  if (!k.multiline) lineBound_.pop_back();
}

void YamlScanner::skipChar() {
  cur_ += charWidth(*cur_);
  ++mark_.index;
  ++mark_.column;
}

void YamlScanner::copyChar(std::string& out) {
  size_t w = charWidth(*cur_);
  out.append(cur_, w);
  cur_ += w;
  ++mark_.index;
  ++mark_.column;
}

void YamlScanner::skipBreak() {
  need(2);
  if (cur_[0] == '\r' && cur_[1] == '\n') {
    cur_ += 2;
    mark_.index += 2;
  } else {
    ++cur_;
    ++mark_.index;
  }
  ++mark_.line;
  mark_.column = 0;
}

void YamlScanner::copyBreak(std::string& out) {
  skipBreak();
  out += '\n';
}

Token& YamlScanner::push(TokenKind kind, const Mark& start) {
  adjacentValueAllowed_ = false;
  Token& t = queue_.emplace_back();
  t.kind = kind;
  t.start = start;
  return t;
}

Result<const Token*> YamlScanner::fetchAndPeek() {
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  }
  if (auto r = fetchMoreTokens(); !r) return std::unexpected(std::move(r.error()));
  return &queue_[head_];
}

Result<void> YamlScanner::fetchMoreTokens() {
  for (;;) {
    bool needMore = head_ == queue_.size();
    if (!needMore) {
      if (auto r = staleSimpleKeys(); !r) return r;
      // The oldest possible key decides: its token may still get a KEY before it.
      if (!possible_.empty() && simpleKeys_[possible_.front()].tokenNumber == tokensTaken_) {
        needMore = true;
      }
    }
    if (!needMore) return {};
    if (streamEnded_) return {};
    if (auto r = fetchNextToken(); !r) return r;
  }
}

Result<void> YamlScanner::dropStaleSimpleKeys() {
  // Candidates are ordered by position: once one is on this line and near enough, so are
  // all after it. Keys inside flow mappings never go stale and are not in lineBound_.
  while (!lineBound_.empty()) {
    size_t level = lineBound_.front();
    SimpleKey& k = simpleKeys_[level];
    if (k.mark.line == mark_.line && k.mark.index + kMaxSimpleKeyLength >= mark_.index) break;
    if (k.required) return std::unexpected(scanError(k.mark, "could not find expected ':'"));
    k.possible = false;
    lineBound_.pop_front();
    possible_.erase(std::find(possible_.begin(), possible_.end(), level));
  }
  return {};
}

Result<void> YamlScanner::saveSimpleKey() {
  if (!simpleKeyAllowed_) return {};
  bool required = flowLevel_ == 0 && indent_ == static_cast<long>(mark_.column);
  if (auto r = removeSimpleKey(); !r) return r;
  SimpleKey& k = simpleKeys_[flowLevel_];
  k.possible = true;
  k.required = required;
  k.multiline = flowLevel_ > 0 && flowMapping_.back();
  k.tabBefore = tabBefore_;
  k.tokenNumber = tokensTaken_ + (queue_.size() - head_);
  k.mark = mark_;
  possible_.push_back(flowLevel_);
  if (!k.multiline) lineBound_.push_back(flowLevel_);
  return {};
}

Result<void> YamlScanner::removeSimpleKey() {
  SimpleKey& k = simpleKeys_[flowLevel_];
  if (k.possible) {
    if (k.required) return std::unexpected(scanError(k.mark, "could not find expected ':'"));
    k.possible = false;
    dropNewestKey(k);
  }
  return {};
}

Result<void> YamlScanner::rollIndent(size_t column, std::optional<size_t> tokenNumber,
                                     TokenKind kind, const Mark& mark, bool tabBefore) {
  if (flowLevel_ > 0) return {};
  if (indent_ >= static_cast<long>(column)) return {};
  // A block collection cannot be indented by a tab (YAML 1.2 [63] s-indent is spaces).
  if (tabBefore)
    return std::unexpected(scanError(mark, "found a tab character that violates indentation"));
  if (indents_.size() >= kMaxDepth) return std::unexpected(scanError(mark_, kMaxDepthText));
  indents_.push_back(indent_);
  indent_ = static_cast<long>(column);
  Token t;
  t.kind = kind;
  t.start = mark;
  if (tokenNumber) {
    queue_.insert(queue_.begin() + static_cast<ptrdiff_t>(head_ + (*tokenNumber - tokensTaken_)),
                  t);
  } else {
    queue_.push_back(t);
  }
  return {};
}

void YamlScanner::unrollIndent(long column) {
  if (flowLevel_ > 0) return;
  while (indent_ > column) {
    push(TokenKind::BlockEnd, mark_);
    indent_ = indents_.back();
    indents_.pop_back();
  }
}

Result<void> YamlScanner::scanToNextToken() {
  for (;;) {
    need(4);
    // A byte-order mark may open any line of a stream (YAML 1.2 allows one per document).
    if (mark_.column == 0 && cur_[0] == '\xef' && cur_[1] == '\xbb' && cur_[2] == '\xbf') {
      skipChar();
    }
    for (;;) {
      char c = *cur_;
      if (c == ' ') {
        const char* p = cur_ + 1;
        while (*p == ' ') ++p;
        auto n = static_cast<size_t>(p - cur_);
        cur_ = p;
        mark_.index += n;
        mark_.column += n;
        blankEnd_ = mark_.index;
        continue;
      }
      // A tab may separate tokens, but not stand at the start of a line in block context.
      if (c == ' ' || (c == '\t' && (flowLevel_ > 0 || !simpleKeyAllowed_ || mark_.column > 0))) {
        if (c == '\t') tabBefore_ = true;
        skipAscii();
        blankEnd_ = mark_.index;
      } else if (c == 0 && !atEnd()) {
        continue;
      } else {
        break;
      }
    }
    if (*cur_ == '#' && (mark_.column == 0 || blankEnd_ == mark_.index)) {
      // A comment runs to the end of its line; its characters need no checks here.
      for (;;) {
        const char* p = cur_;
        while ((cls(*p) & (kBreak | kZero)) == 0) ++p;
        mark_.index += static_cast<size_t>(p - cur_);
        mark_.column += static_cast<size_t>(p - cur_);
        cur_ = p;
        if (*cur_ != 0 || atEnd()) break;
      }
    }
    if (!isBreak(*cur_)) return {};
    skipBreak();
    tabBefore_ = false;
    if (flowLevel_ == 0) simpleKeyAllowed_ = true;
  }
}

Result<void> YamlScanner::fetchNextToken() {
  if (!streamStarted_) {
    streamStarted_ = true;
    simpleKeyAllowed_ = true;
    push(TokenKind::StreamStart, mark_);
    return {};
  }
  tabBefore_ = false;
  if (auto r = scanToNextToken(); !r) return r;
  if (auto r = staleSimpleKeys(); !r) return r;
  need(4);
  if (cur_ >= end_ && input_.error()) return std::unexpected(*input_.error());
  unrollIndent(static_cast<long>(mark_.column));
  if (cur_ >= end_) return fetchStreamEnd();

  const char c = cur_[0];
  const char n = cur_[1];
  if (mark_.column == 0) {
    if (c == '%' && flowLevel_ == 0) return fetchDirective();
    if (((c == '-' && n == '-' && cur_[2] == '-') || (c == '.' && n == '.' && cur_[2] == '.')) &&
        isBlankZ(cur_[3])) {
      fetchDocumentIndicator(c == '-' ? TokenKind::DocumentStart : TokenKind::DocumentEnd);
      return {};
    }
  }
  const bool flow = flowLevel_ > 0;
  switch (c) {
  case '[':
    return fetchFlowCollectionStart(TokenKind::FlowSequenceStart);
  case '{':
    return fetchFlowCollectionStart(TokenKind::FlowMappingStart);
  case ']':
    return fetchFlowCollectionEnd(TokenKind::FlowSequenceEnd);
  case '}':
    return fetchFlowCollectionEnd(TokenKind::FlowMappingEnd);
  case ',':
    return fetchFlowEntry();
  case '-':
    if (isBlankZ(n)) return fetchBlockEntry();
    break;
  case '?':
    if (isBlankZ(n) || (flow && isFlowIndicator(n))) return fetchKey();
    break;
  case ':':
    if (isBlankZ(n) || (flow && (isFlowIndicator(n) || adjacentValueAllowed_))) return fetchValue();
    break;
  case '*':
    return fetchAnchor(TokenKind::Alias);
  case '&':
    return fetchAnchor(TokenKind::Anchor);
  case '!':
    return fetchTag();
  case '|':
  case '>':
    if (!flow) return fetchBlockScalar(c == '>');
    break;
  case '\'':
    return fetchFlowScalar(false);
  case '"':
    return fetchFlowScalar(true);
  default:
    break;
  }
  // YAML 1.2 [126] ns-plain-first: no indicator, except "-?:" before a safe character.
  bool plain;
  switch (c) {
  case '-':
  case '?':
  case ':':
    plain = !isBlankZ(n) && !(flow && isFlowIndicator(n));
    break;
  case ',':
  case '[':
  case ']':
  case '{':
  case '}':
  case '#':
  case '&':
  case '*':
  case '!':
  case '|':
  case '>':
  case '\'':
  case '"':
  case '%':
  case '@':
  case '`':
    plain = false;
    break;
  default:
    plain = !isBlankZ(c);
    break;
  }
  if (plain) return fetchPlainScalar();
  return std::unexpected(scanError(mark_, "found character that cannot start any token"));
}

Result<void> YamlScanner::fetchStreamEnd() {
  // The end of the stream counts as the start of a new line.
  if (mark_.column != 0) {
    mark_.column = 0;
    ++mark_.line;
  }
  unrollIndent(-1);
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = false;
  push(TokenKind::StreamEnd, mark_);
  streamEnded_ = true;
  return {};
}

void YamlScanner::fetchDocumentIndicator(TokenKind kind) {
  unrollIndent(-1);
  // A pending key cannot be required here: indentation is back at -1.
  SimpleKey& k = simpleKeys_[flowLevel_];
  if (k.possible) {
    k.possible = false;
    dropNewestKey(k);
  }
  simpleKeyAllowed_ = false;
  Mark start = mark_;
  skipAscii();
  skipAscii();
  skipAscii();
  push(kind, start);
}

Result<void> YamlScanner::fetchFlowCollectionStart(TokenKind kind) {
  if (auto r = saveSimpleKey(); !r) return r;
  if (flowLevel_ >= kMaxDepth) return std::unexpected(scanError(mark_, kMaxDepthText));
  ++flowLevel_;
  simpleKeys_.emplace_back();
  flowMapping_.push_back(kind == TokenKind::FlowMappingStart);
  simpleKeyAllowed_ = true;
  Mark start = mark_;
  skipAscii();
  push(kind, start);
  return {};
}

Result<void> YamlScanner::fetchFlowCollectionEnd(TokenKind kind) {
  if (auto r = removeSimpleKey(); !r) return r;
  if (flowLevel_ > 0) {
    --flowLevel_;
    simpleKeys_.pop_back();
    flowMapping_.pop_back();
  }
  simpleKeyAllowed_ = false;
  Mark start = mark_;
  skipAscii();
  push(kind, start);
  adjacentValueAllowed_ = true;
  return {};
}

Result<void> YamlScanner::fetchFlowEntry() {
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = true;
  Mark start = mark_;
  skipAscii();
  push(TokenKind::FlowEntry, start);
  return {};
}

Result<void> YamlScanner::fetchBlockEntry() {
  if (flowLevel_ == 0) {
    if (!simpleKeyAllowed_) {
      return std::unexpected(
          scanError(mark_, "block sequence entries are not allowed in this context"));
    }
    if (auto r = rollIndent(mark_.column, std::nullopt, TokenKind::BlockSequenceStart, mark_,
                            tabBefore_);
        !r)
      return r;
  }
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = true;
  Mark start = mark_;
  skipAscii();
  push(TokenKind::BlockEntry, start);
  return {};
}

Result<void> YamlScanner::fetchKey() {
  if (flowLevel_ == 0) {
    if (!simpleKeyAllowed_) {
      return std::unexpected(scanError(mark_, "mapping keys are not allowed in this context"));
    }
    if (auto r =
            rollIndent(mark_.column, std::nullopt, TokenKind::BlockMappingStart, mark_, tabBefore_);
        !r)
      return r;
  }
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = flowLevel_ == 0;
  Mark start = mark_;
  skipAscii();
  push(TokenKind::Key, start);
  return {};
}

Result<void> YamlScanner::fetchValue() {
  SimpleKey& k = simpleKeys_[flowLevel_];
  if (k.possible) {
    Token key;
    key.kind = TokenKind::Key;
    key.start = k.mark;
    queue_.insert(queue_.begin() + static_cast<ptrdiff_t>(head_ + (k.tokenNumber - tokensTaken_)),
                  key);
    if (auto r = rollIndent(k.mark.column, k.tokenNumber, TokenKind::BlockMappingStart, k.mark,
                            k.tabBefore);
        !r)
      return r;
    k.possible = false;
    dropNewestKey(k);
    // After an implicit key's ":", the rest of the line cannot open another block mapping.
    simpleKeyAllowed_ = false;
  } else {
    if (flowLevel_ == 0) {
      if (!simpleKeyAllowed_) {
        return std::unexpected(scanError(mark_, "mapping values are not allowed in this context"));
      }
      if (auto r = rollIndent(mark_.column, std::nullopt, TokenKind::BlockMappingStart, mark_,
                              tabBefore_);
          !r)
        return r;
    }
    simpleKeyAllowed_ = flowLevel_ == 0;
  }
  Mark start = mark_;
  skipAscii();
  push(TokenKind::Value, start);
  return {};
}

Result<void> YamlScanner::fetchDirective() {
  unrollIndent(-1);
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  skipAscii();  // '%'
  std::string& name = scratchA_;
  name.clear();
  for (;;) {
    need(1);
    if ((cls(*cur_) & kWord) == 0) break;
    name += *cur_;
    skipAscii();
  }
  if (name.empty())
    return std::unexpected(scanError(start, "could not find expected directive name"));
  if (!isBlankZ(*cur_)) {
    return std::unexpected(scanError(start, "found unexpected non-alphabetical character"));
  }
  auto skipBlanks = [this] {
    for (;;) {
      need(1);
      if (!isBlank(*cur_)) break;
      skipAscii();
    }
  };
  if (name == "YAML") {
    skipBlanks();
    int version[2] = {0, 0};
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        need(1);
        if (*cur_ != '.') {
          return std::unexpected(scanError(start, "did not find expected digit or '.' character"));
        }
        skipAscii();
      }
      size_t digits = 0;
      for (;;) {
        need(1);
        if (*cur_ < '0' || *cur_ > '9') break;
        if (++digits > 9)
          return std::unexpected(scanError(start, "found extremely long version number"));
        version[part] = version[part] * 10 + (*cur_ - '0');
        skipAscii();
      }
      if (digits == 0)
        return std::unexpected(scanError(start, "did not find expected version number"));
    }
    Token& t = push(TokenKind::VersionDirective, start);
    t.major = version[0];
    t.minor = version[1];
  } else if (name == "TAG") {
    need(1);
    if (!isBlank(*cur_))
      return std::unexpected(scanError(start, "did not find expected whitespace"));
    skipBlanks();
    uint32_t handleOff = static_cast<uint32_t>(scratch_.size());
    if (auto r = scanTagHandle(true, start); !r) return r;
    uint32_t handleLen = static_cast<uint32_t>(scratch_.size()) - handleOff;
    need(1);
    if (!isBlank(*cur_))
      return std::unexpected(scanError(start, "did not find expected whitespace"));
    skipBlanks();
    uint32_t prefixOff = static_cast<uint32_t>(scratch_.size());
    if (auto r = scanTagUri(true, false, start); !r) return r;
    uint32_t prefixLen = static_cast<uint32_t>(scratch_.size()) - prefixOff;
    need(1);
    if (!isBlankZ(*cur_)) {
      return std::unexpected(scanError(start, "did not find expected whitespace or line break"));
    }
    Token& t = push(TokenKind::TagDirective, start);
    t.textOff = handleOff;
    t.textLen = handleLen;
    t.text2Off = prefixOff;
    t.text2Len = prefixLen;
  } else {
    return std::unexpected(scanError(start, "found unknown directive name"));
  }
  return scanDirectiveEnd(start);
}

Result<void> YamlScanner::scanDirectiveEnd(const Mark& start) {
  bool blank = false;
  for (;;) {
    need(1);
    if (!isBlank(*cur_)) break;
    skipAscii();
    blank = true;
  }
  if (*cur_ == '#' && blank) {
    for (;;) {
      need(1);
      if ((cls(*cur_) & (kBreak | kZero)) != 0) break;
      skipChar();
    }
  }
  if (!isBreak(*cur_) && !atEnd()) {
    return std::unexpected(scanError(start, "did not find expected comment or line break"));
  }
  if (isBreak(*cur_)) skipBreak();
  return {};
}

// "!", "!!" or "!word!" into the scratch. In a %TAG directive the handle must end in '!'.
Result<void> YamlScanner::scanTagHandle(bool directive, const Mark& start) {
  need(1);
  if (*cur_ != '!') return std::unexpected(scanError(start, "did not find expected '!'"));
  scratch_ += '!';
  skipAscii();
  for (;;) {
    need(1);
    if ((cls(*cur_) & kWord) == 0) break;
    scratch_ += *cur_;
    skipAscii();
  }
  if (*cur_ == '!') {
    scratch_ += '!';
    skipAscii();
  } else if (directive && scratch_.back() != '!') {
    return std::unexpected(scanError(start, "did not find expected '!'"));
  }
  return {};
}

// The URI part of a tag, %-escapes decoded, appended to the scratch. In a verbatim tag
// and in a %TAG prefix every URI character is allowed; in a tag shorthand '!' and the
// flow indicators end it (YAML 1.2 [40] ns-tag-char).
Result<void> YamlScanner::scanTagUri(bool directive, bool verbatim, const Mark& start) {
  const size_t begin = scratch_.size();
  const bool wide = directive || verbatim;
  for (;;) {
    need(3);
    char c = *cur_;
    uint8_t k = cls(c);
    if ((k & (kWord | kUri)) == 0) break;
    if (!wide && (c == '!' || isFlowIndicator(c))) break;
    if (verbatim && c == '>') break;
    if (c != '%') {
      scratch_ += c;
      skipAscii();
      continue;
    }
    // A %-escaped UTF-8 sequence: every octet is written as %XX.
    size_t width = 0;
    for (size_t i = 0;; ++i) {
      need(3);
      if (cur_[0] != '%' || (cls(cur_[1]) & kHex) == 0 || (cls(cur_[2]) & kHex) == 0) {
        return std::unexpected(scanError(start, "did not find URI escaped octet"));
      }
      auto octet = static_cast<unsigned char>(hexDigitValue(cur_[1]) * 16 + hexDigitValue(cur_[2]));
      if (i == 0) {
        width = (octet & 0x80) == 0x00   ? 1
                : (octet & 0xe0) == 0xc0 ? 2
                : (octet & 0xf0) == 0xe0 ? 3
                : (octet & 0xf8) == 0xf0 ? 4
                                         : 0;
        if (width == 0) {
          return std::unexpected(scanError(start, "found an incorrect leading UTF-8 octet"));
        }
      } else if ((octet & 0xc0) != 0x80) {
        return std::unexpected(scanError(start, "found an incorrect trailing UTF-8 octet"));
      }
      scratch_ += static_cast<char>(octet);
      skipAscii();
      skipAscii();
      skipAscii();
      if (i + 1 == width) break;
    }
  }
  if (scratch_.size() == begin)
    return std::unexpected(scanError(start, "did not find expected tag URI"));
  return {};
}

Result<void> YamlScanner::fetchAnchor(TokenKind kind) {
  if (auto r = saveSimpleKey(); !r) return r;
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  skipAscii();
  uint32_t off = static_cast<uint32_t>(scratch_.size());
  // YAML 1.2 [102] ns-anchor-char: anything but blanks and flow indicators.
  for (;;) {
    need(4);
    if ((cls(*cur_) & (kBlankZ | kFlow)) != 0) break;
    copyChar(scratch_);
  }
  uint32_t len = static_cast<uint32_t>(scratch_.size()) - off;
  if (len == 0) {
    return std::unexpected(
        scanError(start, "did not find expected alphabetic or numeric character"));
  }
  Token& t = push(kind, start);
  t.textOff = off;
  t.textLen = len;
  return {};
}

Result<void> YamlScanner::fetchTag() {
  if (auto r = saveSimpleKey(); !r) return r;
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  need(2);
  uint32_t handleOff = static_cast<uint32_t>(scratch_.size());
  uint32_t handleLen = 0;
  uint32_t suffixOff = 0;
  uint32_t suffixLen = 0;
  if (cur_[1] == '<') {
    skipAscii();
    skipAscii();
    suffixOff = static_cast<uint32_t>(scratch_.size());
    if (auto r = scanTagUri(false, true, start); !r) return r;
    suffixLen = static_cast<uint32_t>(scratch_.size()) - suffixOff;
    need(1);
    if (*cur_ != '>') return std::unexpected(scanError(start, "did not find the expected '>'"));
    skipAscii();
  } else {
    if (auto r = scanTagHandle(false, start); !r) return r;
    std::string_view handle(scratch_.data() + handleOff, scratch_.size() - handleOff);
    if (handle.size() > 1 && handle.back() == '!') {
      // "!!suffix" or "!name!suffix".
      handleLen = static_cast<uint32_t>(handle.size());
      suffixOff = static_cast<uint32_t>(scratch_.size());
      need(1);
      if (!isBlankZ(*cur_) && !(flowLevel_ > 0 && isFlowIndicator(*cur_))) {
        if (auto r = scanTagUri(false, false, start); !r) return r;
      }
      suffixLen = static_cast<uint32_t>(scratch_.size()) - suffixOff;
    } else {
      // "!suffix": the primary handle; a lone "!" is the non-specific tag.
      handleLen = 1;
      suffixOff = handleOff + 1;
      need(1);
      if ((cls(*cur_) & (kWord | kUri)) != 0 && *cur_ != '!' && !isFlowIndicator(*cur_)) {
        if (auto r = scanTagUri(false, false, start); !r) return r;
      }
      suffixLen = static_cast<uint32_t>(scratch_.size()) - suffixOff;
      if (suffixLen == 0) {
        handleLen = 0;
        suffixOff = handleOff;
        suffixLen = 1;  // "!"
      }
    }
  }
  need(1);
  if (!isBlankZ(*cur_) && !(flowLevel_ > 0 && isFlowIndicator(*cur_))) {
    return std::unexpected(scanError(start, "did not find expected whitespace or line break"));
  }
  Token& t = push(TokenKind::Tag, start);
  t.textOff = handleOff;
  t.textLen = handleLen;
  t.text2Off = suffixOff;
  t.text2Len = suffixLen;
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
      skipAscii();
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

Result<void> YamlScanner::fetchBlockScalar(bool folded) {
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = true;
  const Mark start = mark_;
  skipAscii();
  int chomping = 0;  // -1 strip, 0 clip, +1 keep
  size_t increment = 0;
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
  if (auto r = scanDirectiveEnd(start); !r) return r;

  long indent = -1;
  if (increment != 0) {
    indent = std::max(indent_, 0L) + static_cast<long>(increment);
  }
  uint32_t off = static_cast<uint32_t>(scratch_.size());
  std::string& leadingBreak = scratchA_;
  std::string& trailingBreaks = scratchB_;
  leadingBreak.clear();
  trailingBreaks.clear();
  if (auto r = scanBlockBreaks(indent, trailingBreaks, start); !r) return r;
  bool leadingBlank = false;
  for (;;) {
    need(4);
    if (static_cast<long>(mark_.column) != indent || cur_ >= end_) break;
    if (mark_.column == 0 &&
        ((cur_[0] == '-' && cur_[1] == '-' && cur_[2] == '-') ||
         (cur_[0] == '.' && cur_[1] == '.' && cur_[2] == '.')) &&
        isBlankZ(cur_[3])) {
      break;
    }
    bool trailingBlank = isBlank(*cur_);
    if (folded && !leadingBreak.empty() && !leadingBlank && !trailingBlank) {
      // Folding: one line break between two normal lines becomes a space.
      if (trailingBreaks.empty()) scratch_ += ' ';
    } else {
      scratch_ += leadingBreak;
    }
    leadingBreak.clear();
    scratch_ += trailingBreaks;
    trailingBreaks.clear();
    leadingBlank = isBlank(*cur_);
    for (;;) {
      const char* p = cur_;
      while ((cls(*p) & (kBreak | kZero)) == 0) ++p;
      scratch_.append(cur_, p);
      size_t chars = countChars(cur_, p);
      mark_.index += chars;
      mark_.column += chars;
      cur_ = p;
      if (*cur_ != 0 || atEnd()) break;
    }
    if (atEnd()) {
      leadingBreak = "\n";  // the last line ends with the stream
      break;
    }
    copyBreak(leadingBreak);
    if (auto r = scanBlockBreaks(indent, trailingBreaks, start); !r) return r;
  }
  if (chomping != -1) scratch_ += leadingBreak;
  if (chomping == 1) scratch_ += trailingBreaks;
  Token& t = push(TokenKind::Scalar, start);
  t.style = folded ? ScalarStyle::Folded : ScalarStyle::Literal;
  t.textOff = off;
  t.textLen = static_cast<uint32_t>(scratch_.size()) - off;
  return {};
}

Result<void> YamlScanner::fetchFlowScalar(bool doubleQuoted) {
  if (auto r = saveSimpleKey(); !r) return r;
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  const char quote = doubleQuoted ? '"' : '\'';
  skipAscii();
  uint32_t off = static_cast<uint32_t>(scratch_.size());
  std::string& leadingBreak = scratchA_;
  std::string& trailingBreaks = scratchB_;
  std::string whitespaces;
  leadingBreak.clear();
  trailingBreaks.clear();
  for (;;) {
    need(4);
    if (mark_.column == 0 &&
        ((cur_[0] == '-' && cur_[1] == '-' && cur_[2] == '-') ||
         (cur_[0] == '.' && cur_[1] == '.' && cur_[2] == '.')) &&
        isBlankZ(cur_[3])) {
      return std::unexpected(scanError(start, "found unexpected document indicator"));
    }
    if (cur_ >= end_) return std::unexpected(scanError(start, "found unexpected end of stream"));
    bool leadingBlanks = false;
    for (;;) {
      need(2);
      char c = *cur_;
      if (isBlankZ(c)) break;
      if (c == quote) {
        if (!doubleQuoted && cur_[1] == '\'') {
          scratch_ += '\'';
          skipAscii();
          skipAscii();
          continue;
        }
        break;
      }
      if (!doubleQuoted || c != '\\') {
        // A run of ordinary characters in one piece.
        const char* p = cur_ + 1;
        while ((cls(*p) & kBlankZ) == 0 && *p != quote && !(doubleQuoted && *p == '\\')) ++p;
        scratch_.append(cur_, p);
        size_t chars = countChars(cur_, p);
        mark_.index += chars;
        mark_.column += chars;
        cur_ = p;
        continue;
      }
      // An escape sequence.
      char e = cur_[1];
      if (isBreak(e)) {
        skipAscii();
        skipBreak();
        leadingBlanks = true;
        break;
      }
      size_t digits = 0;
      switch (e) {
      case '0':
        scratch_ += '\0';
        break;
      case 'a':
        scratch_ += '\x07';
        break;
      case 'b':
        scratch_ += '\x08';
        break;
      case 't':
      case '\t':
        scratch_ += '\t';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'v':
        scratch_ += '\x0b';
        break;
      case 'f':
        scratch_ += '\x0c';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 'e':
        scratch_ += '\x1b';
        break;
      case ' ':
        scratch_ += ' ';
        break;
      case '"':
        scratch_ += '"';
        break;
      case '\'':
        scratch_ += '\'';
        break;
      case '\\':
        scratch_ += '\\';
        break;
      case 'N':
        scratch_ += "\xc2\x85";
        break;
      case '_':
        scratch_ += "\xc2\xa0";
        break;
      case 'L':
        scratch_ += "\xe2\x80\xa8";
        break;
      case 'P':
        scratch_ += "\xe2\x80\xa9";
        break;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        // "\/" is not an escape here.
        return std::unexpected(scanError(start, "found unknown escape character"));
      }
      skipAscii();
      skipAscii();
      if (digits != 0) {
        need(digits);
        uint32_t code = 0;
        for (size_t i = 0; i < digits; ++i) {
          if ((cls(cur_[i]) & kHex) == 0) {
            return std::unexpected(scanError(start, "did not find expected hexdecimal number"));
          }
          code = (code << 4) | static_cast<uint32_t>(hexDigitValue(cur_[i]));
        }
        if ((code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
          return std::unexpected(scanError(start, "found invalid Unicode character escape code"));
        }
        appendUtf8(scratch_, code);
        for (size_t i = 0; i < digits; ++i) skipAscii();
      }
    }
    need(1);
    if (*cur_ == quote) break;
    // Blanks and line breaks between two runs of text.
    whitespaces.clear();
    for (;;) {
      need(1);
      char c = *cur_;
      if (isBlank(c)) {
        if (!leadingBlanks) whitespaces += c;
        skipAscii();
      } else if (isBreak(c)) {
        if (!leadingBlanks) {
          whitespaces.clear();
          copyBreak(leadingBreak);
          leadingBlanks = true;
        } else {
          copyBreak(trailingBreaks);
        }
      } else {
        break;
      }
    }
    if (leadingBlanks) {
      foldLineBreaks(leadingBreak, trailingBreaks);
    } else {
      scratch_ += whitespaces;
    }
  }
  skipAscii();  // the closing quote
  Token& t = push(TokenKind::Scalar, start);
  t.style = doubleQuoted ? ScalarStyle::DoubleQuoted : ScalarStyle::SingleQuoted;
  t.textOff = off;
  t.textLen = static_cast<uint32_t>(scratch_.size()) - off;
  adjacentValueAllowed_ = true;
  return {};
}

// Line folding of flow and quoted scalars: one line break between two lines of text
// becomes a space; of several breaks, the first is dropped and the rest are kept.
void YamlScanner::foldLineBreaks(std::string& leadingBreak, std::string& trailingBreaks) {
  if (!leadingBreak.empty() && trailingBreaks.empty()) {
    scratch_ += ' ';
  } else {
    scratch_ += trailingBreaks;
  }
  leadingBreak.clear();
  trailingBreaks.clear();
}

Result<void> YamlScanner::fetchPlainScalar() {
  if (auto r = saveSimpleKey(); !r) return r;
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  const bool flow = flowLevel_ > 0;
  const uint8_t stop = flow ? (kBlankZ | kColon | kFlow) : (kBlankZ | kColon);
  const long indent = indent_ + 1;
  uint32_t off = static_cast<uint32_t>(scratch_.size());
  std::string& leadingBreak = scratchA_;
  std::string& trailingBreaks = scratchB_;
  std::string whitespaces;
  leadingBreak.clear();
  trailingBreaks.clear();
  bool leadingBlanks = false;
  for (;;) {
    need(4);
    if (mark_.column == 0 &&
        ((cur_[0] == '-' && cur_[1] == '-' && cur_[2] == '-') ||
         (cur_[0] == '.' && cur_[1] == '.' && cur_[2] == '.')) &&
        isBlankZ(cur_[3])) {
      break;
    }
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
        foldLineBreaks(leadingBreak, trailingBreaks);
        leadingBlanks = false;
      } else if (!whitespaces.empty()) {
        scratch_ += whitespaces;
        whitespaces.clear();
      }
      // This character (possibly ':'), then a run up to the next one that needs a look. A
      // single space between two words stays inside the run: it is content whatever
      // follows, as long as the next character is one that simply continues the text.
      const char* p = cur_ + charWidth(c);
      unsigned high = static_cast<unsigned char>(c);
      for (;;) {
        if ((cls(*p) & stop) == 0) {
          high |= static_cast<unsigned char>(*p);
          ++p;
        } else if (*p == ' ' && (cls(p[1]) & stop) == 0 && p[1] != '#') {
          p += 2;
          high |= static_cast<unsigned char>(p[-1]);
        } else {
          break;
        }
      }
      scratch_.append(cur_, p);
      size_t chars = (high & 0x80) == 0 ? static_cast<size_t>(p - cur_) : countChars(cur_, p);
      mark_.index += chars;
      mark_.column += chars;
      cur_ = p;
    }
    need(1);
    if (!isBlank(*cur_) && !isBreak(*cur_)) break;
    for (;;) {
      need(1);
      char c = *cur_;
      if (c == ' ' && leadingBlanks) {
        // Indentation: a run of spaces at once.
        const char* p = cur_ + 1;
        while (*p == ' ') ++p;
        auto n = static_cast<size_t>(p - cur_);
        cur_ = p;
        mark_.index += n;
        mark_.column += n;
        blankEnd_ = mark_.index;
        continue;
      }
      if (isBlank(c)) {
        if (leadingBlanks && c == '\t' && static_cast<long>(mark_.column) < indent) {
          return std::unexpected(
              scanError(start, "found a tab character that violates indentation"));
        }
        if (!leadingBlanks) whitespaces += c;
        skipAscii();
        blankEnd_ = mark_.index;
      } else if (isBreak(c)) {
        if (!leadingBlanks) {
          whitespaces.clear();
          copyBreak(leadingBreak);
          leadingBlanks = true;
        } else {
          copyBreak(trailingBreaks);
        }
      } else {
        break;
      }
    }
    if (!flow && static_cast<long>(mark_.column) < indent) break;
  }
  Token& t = push(TokenKind::Scalar, start);
  t.style = ScalarStyle::Plain;
  t.textOff = off;
  t.textLen = static_cast<uint32_t>(scratch_.size()) - off;
  if (leadingBlanks) simpleKeyAllowed_ = true;
  return {};
}

Result<size_t> countTokens(InputStream& in) {
  YamlScanner scanner(in);
  size_t n = 0;
  for (;;) {
    auto t = scanner.peek();
    if (!t) return std::unexpected(std::move(t.error()));
    ++n;
    if ((*t)->kind == TokenKind::StreamEnd) return n;
    scanner.skip();
    scanner.dropTextIfIdle();
  }
}

}  // namespace crdforge
