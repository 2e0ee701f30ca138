// Characters to tokens (see yaml_scanner.hpp). The token kinds and the simple-key rules
// follow YAML 1.2; helpers are named after what they scan.
#include "yaml/yaml_scanner.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "yaml/yaml_chars.hpp"

namespace crdforge {

using namespace yaml_chars;

namespace {

const char kMaxDepthText[] = "exceeded max depth of 10000";

// YAML 1.2 [126] ns-plain-first: no indicator, except "-?:" before a safe character.
bool canStartPlain(char c, char n, bool flow) {
  switch (c) {
  case '-':
  case '?':
  case ':':
    return !isBlankZ(n) && !(flow && isFlowIndicator(n));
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
    return false;
  default:
    return !isBlankZ(c);
  }
}

}  // namespace

YamlScanner::YamlScanner(InputStream& in) : input_(in) {
  simpleKeys_.resize(1);
  more(4);
}

void YamlScanner::more(size_t n) { input_.fill(cur_, end_, n); }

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

std::string YamlScanner::moveQueuedTexts(size_t from, std::string recycled) {
  std::string out = std::move(tokenText_);
  tokenText_ = std::move(recycled);
  tokenText_.clear();
  for (size_t i = from; i < queue_.size(); ++i) {
    Token& t = queue_[i];
    if (t.textLen != 0) t.textOff = appendText({out.data() + t.textOff, t.textLen});
    if (t.text2Len != 0) t.text2Off = appendText({out.data() + t.text2Off, t.text2Len});
  }
  return out;
}

std::string YamlScanner::takeText(std::string recycled) {
  // A document ends when the parser sees the token after it, so that one is queued
  // already; a %TAG directive written right after the document carries text.
  dropped_ = 0;
  return moveQueuedTexts(head_, std::move(recycled));
}

std::string YamlScanner::takeTextOfHead() {
  std::string out = moveQueuedTexts(head_ + 1, std::string());
  // The texts moved over are counted in the new store again.
  dropped_ += out.size() - tokenText_.size();
  return out;
}

Result<const Token*> YamlScanner::fetchAndPeek() {
  if (head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
    if (dropWhenIdle_) dropText();
  }
  // One loop, not a call per fetch: this runs for most tokens.
  for (;;) {
    bool needMore = head_ == queue_.size();
    if (!needMore) {
      if (auto r = staleSimpleKeys(); !r) return std::unexpected(std::move(r.error()));
      // The oldest possible key decides: its token may still get a KEY before it.
      needMore = !possible_.empty() && simpleKeys_[possible_.front()].tokenNumber == tokensTaken_;
    }
    if (!needMore || streamEnded_) return &queue_[head_];
    if (auto r = fetchNextToken(); !r) return std::unexpected(std::move(r.error()));
    // With no candidate pending, the token is final: the checks above would find so.
    if (possible_.empty() && head_ < queue_.size()) return &queue_[head_];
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
    possible_.erase(level);
  }
  return {};
}

Result<void> YamlScanner::saveSimpleKey() {
  if (!simpleKeyAllowed_) return {};
  if (auto r = removeSimpleKey(); !r) return r;
  markSimpleKey(mark_);
  return {};
}

void YamlScanner::markSimpleKey(const Mark& start) {
  SimpleKey& k = simpleKeys_[flowLevel_];
  k.possible = true;
  k.required = flowLevel_ == 0 && indent_ == static_cast<long>(start.column);
  k.multiline = flowLevel_ > 0 && flowMapping_.back();
  k.tabBefore = tabBefore_;
  k.tokenNumber = tokensTaken_ + (queue_.size() - head_);
  k.mark = start;
  possible_.push_back(flowLevel_);
  if (!k.multiline) lineBound_.push_back(flowLevel_);
}

Result<void> YamlScanner::dropSimpleKey() {
  SimpleKey& k = simpleKeys_[flowLevel_];
  if (k.required) return std::unexpected(scanError(k.mark, "could not find expected ':'"));
  k.possible = false;
  dropNewestKey(k);
  return {};
}

Result<void> YamlScanner::openBlock(size_t column, std::optional<size_t> tokenNumber,
                                    TokenKind kind, const Mark& mark, bool tabBefore) {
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
    insertBefore(*tokenNumber, t);
  } else {
    queue_.push_back(t);
  }
  return {};
}

void YamlScanner::closeBlocks(long column) {
  while (indent_ > column) {
    push(TokenKind::BlockEnd, mark_);
    indent_ = indents_.back();
    indents_.pop_back();
  }
}

// Inline in fetchNextToken, its only caller: it runs before every token.
inline void YamlScanner::scanToNextToken() {
  for (;;) {
    need(4);
    // A byte-order mark may open any line of a stream (YAML 1.2 allows one per document).
    if (mark_.column == 0 && cur_[0] == '\xef' && cur_[1] == '\xbb' && cur_[2] == '\xbf') {
      skipChar();
    }
    for (;;) {
      char c = *cur_;
      if (c == ' ') {
        skipAsciiTo(spacesEnd(cur_ + 1, end_ + YamlInput::kPadding));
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
    if (!isBreak(*cur_)) return;
    skipBreak();
    tabBefore_ = false;
    if (flowLevel_ == 0) simpleKeyAllowed_ = true;
  }
}

// Forced inline into fetchAndPeek, its one caller: a call per token, with its frame and
// its result, cost more than the rest of many tokens' dispatch.
[[gnu::always_inline]] inline Result<void> YamlScanner::fetchNextToken() {
  if (!streamStarted_) {
    streamStarted_ = true;
    simpleKeyAllowed_ = true;
    push(TokenKind::StreamStart, mark_);
    return {};
  }
  tabBefore_ = false;
  scanToNextToken();
  if (auto r = staleSimpleKeys(); !r) return r;
  need(4);
  if (cur_ >= end_ && input_.error()) return std::unexpected(*input_.error());
  unrollIndent(static_cast<long>(mark_.column));
  if (cur_ >= end_) return fetchStreamEnd();

  const char c = cur_[0];
  // Most tokens are plain scalars that start with a letter or digit, which is no
  // indicator anywhere: they skip the dispatch below, a jump the processor mostly
  // mispredicted as the token kinds alternate.
  if ((cls(c) & kWord) != 0 && c != '-') return fetchPlainScalar();
  const char n = cur_[1];
  if (mark_.column == 0) {
    if (c == '%' && flowLevel_ == 0) return fetchDirective();
    if (atDocumentIndicator()) {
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
    // No block rules, and a key may follow: inline, as a flow collection has one after
    // every entry.
    if (auto r = removeSimpleKey(); !r) return r;
    simpleKeyAllowed_ = true;
    takeIndicator(TokenKind::FlowEntry);
    return {};
  case '-':
    if (isBlankZ(n)) {
      return fetchIndicator(TokenKind::BlockEntry, TokenKind::BlockSequenceStart,
                            "block sequence entries are not allowed in this context", true);
    }
    break;
  case '?':
    if (isBlankZ(n) || (flow && isFlowIndicator(n))) {
      return fetchIndicator(TokenKind::Key, TokenKind::BlockMappingStart,
                            "mapping keys are not allowed in this context", false);
    }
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
  if (canStartPlain(c, n, flow)) return fetchPlainScalar();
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
  takeIndicator(kind);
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
  takeIndicator(kind);
  adjacentValueAllowed_ = true;
  return {};
}

// The one-character indicators "-", "?" and a ":" that follows no simple key. In block
// context they stand only where a simple key could start (else `misplaced` is the error)
// and may open a block collection of kind `opens` at their column. After the indicator
// a simple key may start in block context, and in flow context when `keyAfterInFlow`.
Result<void> YamlScanner::fetchIndicator(TokenKind kind, TokenKind opens, const char* misplaced,
                                         bool keyAfterInFlow) {
  if (flowLevel_ == 0) {
    if (!simpleKeyAllowed_) return std::unexpected(scanError(mark_, misplaced));
    if (auto r = rollIndent(mark_.column, std::nullopt, opens, mark_, tabBefore_); !r) return r;
  }
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = keyAfterInFlow || flowLevel_ == 0;
  takeIndicator(kind);
  return {};
}

Result<void> YamlScanner::fetchValue() {
  SimpleKey& k = simpleKeys_[flowLevel_];
  if (k.possible) {
    Token key;
    key.kind = TokenKind::Key;
    key.start = k.mark;
    insertBefore(k.tokenNumber, key);
    if (auto r = rollIndent(k.mark.column, k.tokenNumber, TokenKind::BlockMappingStart, k.mark,
                            k.tabBefore);
        !r)
      return r;
    k.possible = false;
    dropNewestKey(k);
    // After an implicit key's ":", the rest of the line cannot open another block mapping.
    simpleKeyAllowed_ = false;
    takeIndicator(TokenKind::Value);
    return {};
  }
  // No simple key before it: as the other indicators (the current level has no pending
  // key to remove).
  return fetchIndicator(TokenKind::Value, TokenKind::BlockMappingStart,
                        "mapping values are not allowed in this context", false);
}

Result<void> YamlScanner::fetchDirective() {
  unrollIndent(-1);
  if (auto r = removeSimpleKey(); !r) return r;
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  skipAscii();  // '%'
  std::string name;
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
  Result<void> r;
  if (name == "YAML") {
    r = scanVersionDirective(start);
  } else if (name == "TAG") {
    r = scanTagDirective(start);
  } else {
    return std::unexpected(scanError(start, "found unknown directive name"));
  }
  if (!r) return r;
  return scanDirectiveEnd(start);
}

void YamlScanner::skipBlanks() {
  for (;;) {
    need(1);
    if (!isBlank(*cur_)) break;
    skipAscii();
  }
}

// "%YAML major.minor": the version is the parser's to judge.
Result<void> YamlScanner::scanVersionDirective(const Mark& start) {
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
  return {};
}

// "%TAG handle prefix".
Result<void> YamlScanner::scanTagDirective(const Mark& start) {
  need(1);
  if (!isBlank(*cur_)) return std::unexpected(scanError(start, "did not find expected whitespace"));
  skipBlanks();
  auto handleOff = static_cast<uint32_t>(tokenText_.size());
  if (auto r = scanTagHandle(true, start); !r) return r;
  uint32_t handleLen = static_cast<uint32_t>(tokenText_.size()) - handleOff;
  need(1);
  if (!isBlank(*cur_)) return std::unexpected(scanError(start, "did not find expected whitespace"));
  skipBlanks();
  auto prefixOff = static_cast<uint32_t>(tokenText_.size());
  if (auto r = scanTagUri(true, false, start); !r) return r;
  uint32_t prefixLen = static_cast<uint32_t>(tokenText_.size()) - prefixOff;
  need(1);
  if (!isBlankZ(*cur_)) {
    return std::unexpected(scanError(start, "did not find expected whitespace or line break"));
  }
  Token& t = push(TokenKind::TagDirective, start);
  t.textOff = handleOff;
  t.textLen = handleLen;
  t.text2Off = prefixOff;
  t.text2Len = prefixLen;
  return {};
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

// "!", "!!" or "!word!" into the token text store. In a %TAG directive the handle must
// end in '!'.
Result<void> YamlScanner::scanTagHandle(bool directive, const Mark& start) {
  need(1);
  if (*cur_ != '!') return std::unexpected(scanError(start, "did not find expected '!'"));
  tokenText_ += '!';
  skipAscii();
  for (;;) {
    need(1);
    if ((cls(*cur_) & kWord) == 0) break;
    tokenText_ += *cur_;
    skipAscii();
  }
  if (*cur_ == '!') {
    tokenText_ += '!';
    skipAscii();
  } else if (directive && tokenText_.back() != '!') {
    return std::unexpected(scanError(start, "did not find expected '!'"));
  }
  return {};
}

// The URI part of a tag, %-escapes decoded, appended to the token text store. In a
// verbatim tag and in a %TAG prefix every URI character is allowed; in a tag shorthand
// '!' and the flow indicators end it (YAML 1.2 [40] ns-tag-char).
Result<void> YamlScanner::scanTagUri(bool directive, bool verbatim, const Mark& start) {
  const size_t begin = tokenText_.size();
  const bool wide = directive || verbatim;
  for (;;) {
    need(3);
    char c = *cur_;
    uint8_t k = cls(c);
    if ((k & (kWord | kUri)) == 0) break;
    if (!wide && (c == '!' || isFlowIndicator(c))) break;
    if (verbatim && c == '>') break;
    if (c != '%') {
      tokenText_ += c;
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
      tokenText_ += static_cast<char>(octet);
      skipAscii();
      skipAscii();
      skipAscii();
      if (i + 1 == width) break;
    }
  }
  if (tokenText_.size() == begin)
    return std::unexpected(scanError(start, "did not find expected tag URI"));
  return {};
}

Result<void> YamlScanner::fetchAnchor(TokenKind kind) {
  if (auto r = saveSimpleKey(); !r) return r;
  simpleKeyAllowed_ = false;
  const Mark start = mark_;
  skipAscii();
  uint32_t off = static_cast<uint32_t>(tokenText_.size());
  // YAML 1.2 [102] ns-anchor-char: anything but blanks and flow indicators.
  for (;;) {
    need(4);
    if ((cls(*cur_) & (kBlankZ | kFlow)) != 0) break;
    copyChar(tokenText_);
  }
  uint32_t len = static_cast<uint32_t>(tokenText_.size()) - off;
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
  uint32_t handleOff = static_cast<uint32_t>(tokenText_.size());
  uint32_t handleLen = 0;
  uint32_t suffixOff = 0;
  uint32_t suffixLen = 0;
  if (cur_[1] == '<') {
    skipAscii();
    skipAscii();
    suffixOff = static_cast<uint32_t>(tokenText_.size());
    if (auto r = scanTagUri(false, true, start); !r) return r;
    suffixLen = static_cast<uint32_t>(tokenText_.size()) - suffixOff;
    need(1);
    if (*cur_ != '>') return std::unexpected(scanError(start, "did not find the expected '>'"));
    skipAscii();
  } else {
    if (auto r = scanTagHandle(false, start); !r) return r;
    std::string_view handle(tokenText_.data() + handleOff, tokenText_.size() - handleOff);
    if (handle.size() > 1 && handle.back() == '!') {
      // "!!suffix" or "!name!suffix".
      handleLen = static_cast<uint32_t>(handle.size());
      suffixOff = static_cast<uint32_t>(tokenText_.size());
      need(1);
      if (!isBlankZ(*cur_) && !(flowLevel_ > 0 && isFlowIndicator(*cur_))) {
        if (auto r = scanTagUri(false, false, start); !r) return r;
      }
      suffixLen = static_cast<uint32_t>(tokenText_.size()) - suffixOff;
    } else {
      // "!suffix": the primary handle; a lone "!" is the non-specific tag.
      handleLen = 1;
      suffixOff = handleOff + 1;
      need(1);
      if ((cls(*cur_) & (kWord | kUri)) != 0 && *cur_ != '!' && !isFlowIndicator(*cur_)) {
        if (auto r = scanTagUri(false, false, start); !r) return r;
      }
      suffixLen = static_cast<uint32_t>(tokenText_.size()) - suffixOff;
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
