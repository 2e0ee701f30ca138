// YamlScanner: characters to YAML tokens.
//
// The scanner keeps YAML's lexical state explicit: the indentation stack of block
// collections, the flow level, one simple-key candidate per flow level (a key written
// without "?" is only known to be a key when its ":" arrives, so its KEY token is
// inserted into the queue afterwards) and the token queue itself. Nothing recurses per
// nesting level. Token texts (scalar values, names, tag parts) are appended to one text
// store; the parser takes it over at each document's end, so the scalar texts of a
// document's nodes are the very bytes the scanner wrote, never copied again.
//
// It reads YAML 1.1 syntax, in which the manifests it serves are written: the YAML 1.2
// escape "\/" is refused on purpose (docs/BEHAVIOUR.md), as the parser refuses a
// %YAML 1.2 directive. %YAML/%TAG semantics, tag resolution and the document rules are
// the parser's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "yaml/resolve_scalar.hpp"
#include "yaml/yaml_error.hpp"
#include "yaml/yaml_input.hpp"

namespace crdforge {

enum class TokenKind : uint8_t {
  StreamStart,
  StreamEnd,
  VersionDirective,
  TagDirective,
  DocumentStart,
  DocumentEnd,
  BlockSequenceStart,
  BlockMappingStart,
  BlockEnd,
  FlowSequenceStart,
  FlowSequenceEnd,
  FlowMappingStart,
  FlowMappingEnd,
  BlockEntry,
  FlowEntry,
  Key,
  Value,
  Alias,
  Anchor,
  Tag,
  Scalar,
};

struct Token {
  TokenKind kind = TokenKind::StreamStart;
  ScalarStyle style = ScalarStyle::Plain;
  Mark start;
  // Scalar value, anchor or alias name, tag handle, %TAG handle; offsets in the token text store.
  uint32_t textOff = 0;
  uint32_t textLen = 0;
  // Tag suffix, %TAG prefix.
  uint32_t text2Off = 0;
  uint32_t text2Len = 0;
  int major = 0;  // %YAML version
  int minor = 0;
};

/// The flow levels of the simple-key candidates that are possible, oldest first: pushed
/// and popped at the back for nearly every scalar, taken from the front when they go
/// stale. A std::deque spent some fifty instructions on each scalar of a flow
/// collection here.
class LevelQueue {
 public:
  bool empty() const noexcept { return head_ == items_.size(); }
  size_t front() const noexcept { return items_[head_]; }
  void push_back(size_t level) { items_.push_back(static_cast<uint32_t>(level)); }
  void pop_back() noexcept {
    items_.pop_back();
    if (empty()) clear();
  }
  void pop_front() noexcept {
    ++head_;
    if (empty()) {
      clear();
    } else if (head_ >= kCompactFrom && 2 * head_ >= items_.size()) {
      // The room before the front does not grow without a bound.
      items_.erase(items_.begin(), items_.begin() + static_cast<ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  /// Removes `level`, which is in the queue.
  void erase(size_t level) {
    auto begin = items_.begin() + static_cast<ptrdiff_t>(head_);
    items_.erase(std::find(begin, items_.end(), static_cast<uint32_t>(level)));
    if (empty()) clear();
  }

 private:
  static constexpr size_t kCompactFrom = 1024;
  void clear() noexcept {
    items_.clear();
    head_ = 0;
  }
  std::vector<uint32_t> items_;  // flow levels are below kMaxDepth
  size_t head_ = 0;
};

class YamlScanner {
 public:
  static constexpr size_t kMaxDepth = 10000;
  static constexpr size_t kMaxSimpleKeyLength = 1024;

  explicit YamlScanner(InputStream& in);

  /// The next token, fetching as many as needed to decide about simple keys.
  Result<const Token*> peek() {
    // A queued token that no pending key can precede is final (the parser often looks at
    // the same token twice).
    if (head_ < queue_.size() && possible_.empty()) return &queue_[head_];
    return fetchAndPeek();
  }
  /// Moves past the token returned by peek().
  void skip() {
    ++head_;
    ++tokensTaken_;
  }
  std::string_view text(const Token& t) const { return {tokenText_.data() + t.textOff, t.textLen}; }
  std::string_view text2(const Token& t) const {
    return {tokenText_.data() + t.text2Off, t.text2Len};
  }
  /// Appends `s` to the text store and returns its offset there.
  uint32_t appendText(std::string_view s) {
    auto off = static_cast<uint32_t>(tokenText_.size());
    tokenText_.append(s);
    return off;
  }
  /// Empties the text store when no queued token refers to it (for callers that keep no
  /// token texts).
  void dropTextIfIdle() {
    if (head_ == queue_.size()) dropText();
  }
  /// While on, the text store is emptied whenever no queued token refers to it: for a
  /// caller that copies every text it keeps as soon as it takes its token.
  void dropTextWhenIdle(bool on) { dropWhenIdle_ = on; }
  /// The bytes the text store would hold had nothing been dropped or taken since the last
  /// takeText: what a caller that kept every text would have.
  uint64_t textBytes() const { return dropped_ + tokenText_.size(); }
  /// Hands over the text store: the texts of every token taken so far, at the offsets
  /// those tokens gave. `recycled` (emptied) becomes the new store, so its capacity is
  /// used again; the texts of tokens still queued move over to it.
  std::string takeText(std::string recycled);
  /// The same in the middle of a document, for the token at the head of the queue, whose
  /// text the caller keeps in the store handed over: the new store starts with the texts
  /// of the tokens after it, and textBytes() goes on as if nothing had been taken.
  std::string takeTextOfHead();

 private:
  struct SimpleKey {
    bool possible = false;
    bool required = false;
    // Keys inside flow mappings may span lines and have no length limit (YAML 1.2 [142]).
    bool multiline = false;
    bool tabBefore = false;  // a tab separated it from the token before
    size_t tokenNumber = 0;
    Mark mark;
  };

  Result<const Token*> fetchAndPeek();
  Result<void> fetchNextToken();
  Result<void> staleSimpleKeys() {
    if (lineBound_.empty()) return {};
    // The oldest candidate still on this line and near enough: none is stale.
    const SimpleKey& k = simpleKeys_[lineBound_.front()];
    if (k.mark.line == mark_.line && k.mark.index + kMaxSimpleKeyLength >= mark_.index) return {};
    return dropStaleSimpleKeys();
  }
  Result<void> dropStaleSimpleKeys();
  Result<void> saveSimpleKey();
  /// Records a candidate at `start` for the current level, which has none: the token
  /// about to be queued may turn out to be a key.
  void markSimpleKey(const Mark& start);
  /// Drops the current level's candidate, if there is one (the test inline: mostly
  /// there is none).
  Result<void> removeSimpleKey() {
    if (!simpleKeys_[flowLevel_].possible) return {};
    return dropSimpleKey();
  }
  Result<void> dropSimpleKey();
  /// Opens a block collection of `kind` at `column` when that is deeper than the current
  /// indentation (block context only). The test inline: most keys and entries are not
  /// the first of their collection.
  Result<void> rollIndent(size_t column, std::optional<size_t> tokenNumber, TokenKind kind,
                          const Mark& mark, bool tabBefore) {
    if (flowLevel_ > 0 || indent_ >= static_cast<long>(column)) return {};
    return openBlock(column, tokenNumber, kind, mark, tabBefore);
  }
  Result<void> openBlock(size_t column, std::optional<size_t> tokenNumber, TokenKind kind,
                         const Mark& mark, bool tabBefore);
  /// Closes the block collections indented deeper than `column` (block context only;
  /// the test inline: most tokens close none).
  void unrollIndent(long column) {
    if (flowLevel_ == 0 && indent_ > column) closeBlocks(column);
  }
  void closeBlocks(long column);
  /// Queues `t` before the token numbered `tokenNumber` (still queued).
  void insertBefore(size_t tokenNumber, const Token& t) {
    queue_.insert(queue_.begin() + static_cast<ptrdiff_t>(head_ + (tokenNumber - tokensTaken_)), t);
  }
  void scanToNextToken();

  Result<void> fetchStreamEnd();
  Result<void> fetchDirective();
  Result<void> scanVersionDirective(const Mark& start);
  Result<void> scanTagDirective(const Mark& start);
  void fetchDocumentIndicator(TokenKind kind);
  Result<void> fetchFlowCollectionStart(TokenKind kind);
  Result<void> fetchFlowCollectionEnd(TokenKind kind);
  Result<void> fetchIndicator(TokenKind kind, TokenKind opens, const char* misplaced,
                              bool keyAfterInFlow);
  Result<void> fetchValue();
  Result<void> fetchAnchor(TokenKind kind);
  Result<void> fetchTag();

  // The scalar scanners (yaml_scalar_scanner.cpp).
  Result<void> fetchBlockScalar(bool folded);
  Result<void> scanBlockScalarHeader(const Mark& start, int& chomping, size_t& increment);
  Result<void> scanBlockBreaks(long& indent, std::string& breaks, const Mark& start);
  Result<void> fetchFlowScalar(bool doubleQuoted);
  Result<bool> scanQuotedText(char quote, const Mark& start);
  Result<void> scanEscape(const Mark& start);
  Result<void> fetchPlainScalar();
  void appendPlainRun(bool flow);
  bool plainEndsHere(bool flow) const;
  bool plainEndsWithLine();
  Result<bool> scanPlainRest(const Mark& start, bool flow);
  void appendRun(const char* p, bool nonAscii);
  bool endsFlowEntry() const;
  bool valueEndsKey(const Mark& start, bool adjacent);
  Result<void> queueKeyAndValue(ScalarStyle style, const Mark& start, uint32_t off);
  Result<void> scanScalarBlanks(bool& leadingBlanks, std::string& whitespaces, long tabLimit,
                                const Mark& start);
  void foldLineBreaks();
  Token& pushScalar(ScalarStyle style, const Mark& start, uint32_t off);

  Result<void> scanDirectiveEnd(const Mark& start);
  Result<void> scanTagHandle(bool directive, const Mark& start);
  Result<void> scanTagUri(bool directive, bool verbatim, const Mark& start);

  Error scanError(const Mark& context, std::string_view text) const {
    // Near the end of what could be read (within the lookahead), the text may only look
    // wrong because the next byte could not be read: the reading error is the real one.
    if (input_.error() && end_ - cur_ <= static_cast<ptrdiff_t>(YamlInput::kPadding)) {
      return *input_.error();
    }
    return yamlError(YamlStage::Scanning, &context, mark_, text);
  }
  Token& push(TokenKind kind, const Mark& start) {
    adjacentValueAllowed_ = false;
    Token& t = queue_.emplace_back();
    t.kind = kind;
    t.start = start;
    return t;
  }
  /// Moves past a one-character indicator and queues its token.
  void takeIndicator(TokenKind kind) {
    Mark start = mark_;
    skipAscii();
    push(kind, start);
  }

  // Cursor primitives. need(n) makes n bytes readable (or the input is exhausted).
  void need(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) more(n);
  }
  void more(size_t n);
  /// "---" or "..." at the start of a line and followed by a blank, a break or the end:
  /// it ends any scalar and marks a document boundary. Needs 4 bytes readable.
  bool atDocumentIndicator() const {
    if (mark_.column != 0) return false;
    const char c = cur_[0];
    if ((c != '-' && c != '.') || cur_[1] != c || cur_[2] != c) return false;
    const char n = cur_[3];
    return n == ' ' || n == '\t' || n == '\n' || n == '\r' || n == 0;
  }
  void dropNewestKey(const SimpleKey& k) {
    // The current level's candidate is always the newest one.
    possible_.pop_back();
    if (!k.multiline) lineBound_.pop_back();
  }
  bool atEnd() {
    need(1);
    return cur_ >= end_;
  }
  void skipAscii() {
    ++cur_;
    ++mark_.index;
    ++mark_.column;
  }
  /// Moves over the ASCII bytes of this line up to `p`.
  void skipAsciiTo(const char* p) {
    auto n = static_cast<size_t>(p - cur_);
    cur_ = p;
    mark_.index += n;
    mark_.column += n;
  }
  void skipChar();
  void skipBlanks();
  void skipBreak() {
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
  /// A line break of any form becomes one '\n' in `out`.
  void copyBreak(std::string& out) {
    skipBreak();
    out += '\n';
  }
  void copyChar(std::string& out);

  YamlInput input_;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  Mark mark_;

  void dropText() {
    dropped_ += tokenText_.size();
    tokenText_.clear();
  }
  /// Moves the texts of the tokens from queue_[from] on over to a new store, `recycled`.
  std::string moveQueuedTexts(size_t from, std::string recycled);

  std::vector<Token> queue_;
  size_t head_ = 0;
  size_t tokensTaken_ = 0;
  std::string tokenText_;
  bool dropWhenIdle_ = false;
  uint64_t dropped_ = 0;  // bytes dropped or taken since the last takeText

  bool streamStarted_ = false;
  bool streamEnded_ = false;
  long indent_ = -1;
  std::vector<long> indents_;
  size_t flowLevel_ = 0;
  bool simpleKeyAllowed_ = false;
  std::vector<SimpleKey> simpleKeys_;
  // Flow levels whose candidate is possible, oldest first.
  LevelQueue possible_;
  // The same, for the keys that must end on their line within kMaxSimpleKeyLength.
  LevelQueue lineBound_;
  // Per open flow collection: is it a mapping?
  std::vector<bool> flowMapping_;
  // mark_.index just after the last run of blanks, so a '#' can tell whether a blank
  // precedes it (a comment needs one).
  size_t blankEnd_ = 0;
  // A tab separates the next token from the one before it on its line.
  bool tabBefore_ = false;
  // The last token could end a JSON-like key (a quoted scalar or a flow collection), after
  // which ":" in flow context is a value indicator even without a following blank.
  bool adjacentValueAllowed_ = false;
  // The line breaks that a scalar scanner has seen but not yet folded into its text: the
  // first of a run, and the rest. Members, so their capacity carries over.
  std::string leadingBreak_;
  std::string trailingBreaks_;
};

/// Scans the whole stream and counts its tokens, without building anything: the scanner
/// alone, for benchmarks.
Result<size_t> countTokens(InputStream& in);

}  // namespace crdforge
