// Tokens to node trees (see yaml_parser.hpp). Each state handles one token or a fixed
// few and leaves the next state in state_; nested collections push the state to return
// to on states_.
//
// The grammar over the scanner's tokens, one production per State. Upper-case names are
// tokens, lower-case names are productions, [x] is optional, {x} repeats, | separates
// choices; "empty" is an empty scalar made without a token, and "=>" names the state
// that follows. A node production returns to the state pushed when it was entered.
//
//   StreamStart            STREAM-START => ImplicitDocumentStart
//   ImplicitDocumentStart  {DOCUMENT-END} ( STREAM-END => End
//                          | a first document without directives or "---": BlockNode
//                            => DocumentEnd
//                          | as DocumentStart )
//   DocumentStart          {DOCUMENT-END} ( STREAM-END => End
//                          | {VERSION-DIRECTIVE | TAG-DIRECTIVE} DOCUMENT-START
//                            => DocumentContent )
//   DocumentContent        empty, when a directive, DOCUMENT-START, DOCUMENT-END or
//                          STREAM-END follows | BlockNode                 => DocumentEnd
//   DocumentEnd            [DOCUMENT-END]                                 => DocumentStart
//   BlockNode              ALIAS | properties [SCALAR | flow-collection | block-collection]
//   BlockNodeOrIndentlessSequence
//                          as BlockNode, or a BLOCK-ENTRY (after the properties, if any)
//                          that opens a sequence without indentation
//                          => IndentlessSequenceEntry
//   FlowNode               ALIAS | properties [SCALAR | flow-collection]
//     properties           [ANCHOR [TAG] | TAG [ANCHOR]]; properties alone give empty
//     flow-collection      FLOW-SEQUENCE-START => FlowSequenceFirstEntry
//                          | FLOW-MAPPING-START => FlowMappingFirstKey
//     block-collection     BLOCK-SEQUENCE-START => BlockSequenceFirstEntry
//                          | BLOCK-MAPPING-START => BlockMappingFirstKey
//   BlockSequenceFirstEntry, BlockSequenceEntry
//                          BLOCK-ENTRY (BlockNode | empty) => BlockSequenceEntry
//                          | BLOCK-END, which closes the sequence
//   IndentlessSequenceEntry
//                          BLOCK-ENTRY (BlockNode | empty) => IndentlessSequenceEntry
//                          | any other token, left for the mapping, closes the sequence
//   BlockMappingFirstKey, BlockMappingKey
//                          KEY (BlockNodeOrIndentlessSequence | empty) => BlockMappingValue
//                          | empty, before a VALUE                        => BlockMappingValue
//                          | BLOCK-END, which closes the mapping
//   BlockMappingValue      VALUE (BlockNodeOrIndentlessSequence | empty) | empty
//                                                                         => BlockMappingKey
//   FlowSequenceFirstEntry, FlowSequenceEntry
//                          FLOW-SEQUENCE-END, which closes the sequence
//                          | "," before every entry but the first, then
//                            ( KEY or VALUE: a mapping of one pair => FlowSequenceEntryMappingKey
//                            | FlowNode                           => FlowSequenceEntry )
//   FlowSequenceEntryMappingKey
//                          empty, before VALUE, "," or "]" | FlowNode
//                                                           => FlowSequenceEntryMappingValue
//   FlowSequenceEntryMappingValue
//                          VALUE (FlowNode | empty) | empty => FlowSequenceEntryMappingEnd
//   FlowSequenceEntryMappingEnd
//                          no token: the pair's mapping closes            => FlowSequenceEntry
//   FlowMappingFirstKey, FlowMappingKey
//                          FLOW-MAPPING-END, which closes the mapping
//                          | "," before every pair but the first, then
//                            ( KEY (FlowNode | empty)             => FlowMappingValue
//                            | empty, before a VALUE              => FlowMappingValue
//                            | FlowNode: a key with no ":"         => FlowMappingEmptyValue )
//   FlowMappingValue       VALUE (FlowNode | empty) | empty                => FlowMappingKey
//   FlowMappingEmptyValue  no token: empty                                => FlowMappingKey
//   End                    the stream is over; nothing is read
#include "yaml/yaml_parser.hpp"

#include <algorithm>

namespace crdforge {

namespace {

constexpr std::string_view kStandardPrefix = "tag:yaml.org,2002:";

// A tag expanded from a %TAG prefix keeps at most this many bytes of its short form. One
// directive may declare a prefix of megabytes that every node after it names in three
// bytes of its own ("!x,"), so whole copies would grow with the product of the two. Only
// short tags mean anything (the longest, "!!timestamp", has 11 bytes); a longer one makes
// a scalar a string, and so does its first 64 bytes.
constexpr size_t kMaxExpandedTag = 64;

// Sets of token kinds are bit masks, so a test against one is a single AND however the
// set was written.
constexpr uint32_t kindSet(std::initializer_list<TokenKind> kinds) {
  uint32_t set = 0;
  for (TokenKind k : kinds) set |= 1u << static_cast<unsigned>(k);
  return set;
}
static_assert(static_cast<unsigned>(TokenKind::Scalar) < 32);

bool isOneOf(TokenKind k, uint32_t set) { return ((set >> static_cast<unsigned>(k)) & 1u) != 0; }

}  // namespace

// Inline, as the small helpers below: they run once per token, and as calls they cost the
// reader about 3% of its instructions.
inline Result<void> YamlParser::step() {
  // The two states that decide without looking at a token.
  if (state_ == State::FlowSequenceEntryMappingEnd) {
    state_ = State::FlowSequenceEntry;
    endCollection();
    return {};
  }
  if (state_ == State::FlowMappingEmptyValue) {
    emptyScalarThen(State::FlowMappingKey);
    return {};
  }
  auto peeked = peek();
  if (!peeked) return std::unexpected(std::move(peeked.error()));
  const Token& t = **peeked;
  switch (state_) {
  case State::StreamStart:
    return streamStart(t);
  case State::ImplicitDocumentStart:
    return documentStart(t, true);
  case State::DocumentStart:
    return documentStart(t, false);
  case State::DocumentContent:
    return documentContent(t);
  case State::DocumentEnd:
    documentEnd(t);
    return {};
  case State::BlockNode:
    return parseNode(t, true, false);
  case State::BlockNodeOrIndentlessSequence:
    return parseNode(t, true, true);
  case State::FlowNode:
    return parseNode(t, false, false);
  case State::BlockSequenceFirstEntry:
    return blockSequenceEntry(t, true);
  case State::BlockSequenceEntry:
    return blockSequenceEntry(t, false);
  case State::IndentlessSequenceEntry:
    return indentlessSequenceEntry(t);
  case State::BlockMappingFirstKey:
    return blockMappingKey(t, true);
  case State::BlockMappingKey:
    return blockMappingKey(t, false);
  case State::BlockMappingValue:
    return blockMappingValue(t);
  case State::FlowSequenceFirstEntry:
    return flowSequenceEntry(t, true);
  case State::FlowSequenceEntry:
    return flowSequenceEntry(t, false);
  case State::FlowSequenceEntryMappingKey:
    return flowSequenceEntryMappingKey(t);
  case State::FlowSequenceEntryMappingValue:
    return flowSequenceEntryMappingValue(t);
  case State::FlowMappingFirstKey:
    return flowMappingKey(t, true);
  case State::FlowMappingKey:
    return flowMappingKey(t, false);
  case State::FlowMappingValue:
    return flowMappingValue(t);
  case State::FlowSequenceEntryMappingEnd:
  case State::FlowMappingEmptyValue:
  case State::End:
    break;  // handled before
  }
  return {};
}

Result<std::optional<YamlDocument>> YamlParser::nextDocument() {
  docDone_ = false;
  while (!docDone_) {
    if (state_ == State::End) return std::optional<YamlDocument>();
    if (auto r = step(); !r) return std::unexpected(std::move(r.error()));
  }
  YamlDocument out = std::move(doc_);
  handedOut_ = arena_;
  out.arena = std::move(arena_);
  arena_.reset();
  doc_ = YamlDocument{};
  return std::optional<YamlDocument>(std::move(out));
}

// ---- Helpers of the state handlers ----

inline void YamlParser::enterNode(State node, State next) {
  states_.push_back(next);
  state_ = node;
}

inline void YamlParser::takeScalar(const Token& t, State next) {
  state_ = next;
  hasAnchor_ = false;
  tag_.clear();
  addScalar(t);
  scanner_.skip();
}

inline void YamlParser::emptyScalarThen(State next) {
  state_ = next;
  addEmptyScalar();
}

inline Result<void> YamlParser::nodeAfterIndicator(State node, State next, uint32_t endsEmpty) {
  auto n = skipAndPeek();
  if (!n) return std::unexpected(std::move(n.error()));
  if (isOneOf((*n)->kind, endsEmpty)) {
    emptyScalarThen(next);
  } else if ((*n)->kind == TokenKind::Scalar) {
    takeScalar(**n, next);
  } else {
    enterNode(node, next);
  }
  return {};
}

inline Result<const Token*> YamlParser::openCollection(const Token& start) {
  marks_.push_back(start.start);
  return skipAndPeek();
}

inline void YamlParser::closeCollection() {
  state_ = popState();
  marks_.pop_back();
  endCollection();
  scanner_.skip();
}

// ---- Stream and documents ----

Result<void> YamlParser::streamStart(const Token& t) {
  if (t.kind != TokenKind::StreamStart) {
    return std::unexpected(parseError(nullptr, t.start, "did not find expected <stream-start>"));
  }
  scanner_.skip();
  state_ = State::ImplicitDocumentStart;
  return {};
}

Result<void> YamlParser::documentStart(const Token& first, bool implicit) {
  const Token* t = &first;
  // "..." lines between documents (or before the first) are passed over.
  while (t->kind == TokenKind::DocumentEnd) {
    auto next = skipAndPeek();
    if (!next) return std::unexpected(std::move(next.error()));
    t = *next;
  }
  if (t->kind == TokenKind::StreamEnd) {
    state_ = State::End;
    return {};
  }
  bool explicitStart = true;
  if (implicit && !isOneOf(t->kind, kindSet({TokenKind::VersionDirective, TokenKind::TagDirective,
                                             TokenKind::DocumentStart}))) {
    explicitStart = false;
    enterNode(State::BlockNode, State::DocumentEnd);
  } else {
    if (auto r = processDirectives(); !r) return r;
    auto d = peek();
    if (!d) return std::unexpected(std::move(d.error()));
    if ((*d)->kind != TokenKind::DocumentStart) {
      return std::unexpected(
          parseError(nullptr, (*d)->start, "did not find expected <document start>"));
    }
    scanner_.skip();
    enterNode(State::DocumentContent, State::DocumentEnd);
  }
  beginArena(explicitStart);
  return {};
}

void YamlParser::beginArena(bool explicitStart) {
  if (spare_) {
    arena_ = std::move(spare_);
    arena_->nodes.clear();
    arena_->props.clear();
    arena_->foreign.clear();
    arena_->hasAnchors = false;
    arena_->depthSum = 0;
  } else {
    arena_ = std::make_shared<YamlArena>();
  }
  if (!foreignIndex_.empty()) foreignIndex_ = {};
  doc_ = YamlDocument{};
  doc_.explicitStart = explicitStart;
  uint32_t node = addNode(YamlNodeKind::Document);
  doc_.node = node;
  open_.push_back({node, YamlNode::kNone});
  handoverNodes_ = 0;
  builtNodes_ = 0;
  builtDepthSum_ = 0;
  textAdjust_ = 0;
  if (builder_) beginBuilding();
}

Result<void> YamlParser::processDirectives() {
  bool versionSeen = false;
  clearTagDirectives();
  for (;;) {
    auto peeked = peek();
    if (!peeked) return std::unexpected(std::move(peeked.error()));
    const Token& t = **peeked;
    if (t.kind == TokenKind::VersionDirective) {
      if (versionSeen) {
        return std::unexpected(parseError(nullptr, t.start, "found duplicate %YAML directive"));
      }
      if (t.major != 1 || t.minor != 1) {
        return std::unexpected(parseError(nullptr, t.start, "found incompatible YAML document"));
      }
      versionSeen = true;
    } else if (t.kind == TokenKind::TagDirective) {
      auto [at, added] = tagDirectives_.try_emplace(std::string(scanner_.text(t)));
      if (!added) {
        return std::unexpected(parseError(nullptr, t.start, "found duplicate %TAG directive"));
      }
      at->second.assign(scanner_.text2(t));
    } else {
      return {};
    }
    scanner_.skip();
  }
}

Result<void> YamlParser::documentContent(const Token& t) {
  if (isOneOf(t.kind,
              kindSet({TokenKind::VersionDirective, TokenKind::TagDirective,
                       TokenKind::DocumentStart, TokenKind::DocumentEnd, TokenKind::StreamEnd}))) {
    state_ = popState();
    addEmptyScalar();
    return {};
  }
  return parseNode(t, true, false);
}

void YamlParser::documentEnd(const Token& t) {
  doc_.endIndex = t.start.index;
  if (t.kind == TokenKind::DocumentEnd) {
    scanner_.skip();
    doc_.explicitEnd = true;
  }
  clearTagDirectives();
  state_ = State::DocumentStart;
  open_.clear();
  // Counted before the store goes to the arena: what a tree of the document holds.
  doc_.textBytes = static_cast<uint64_t>(static_cast<int64_t>(scanner_.textBytes()) + textAdjust_);
  if (building_) endBuilding();
  // The arena handed out before this one is reused once nobody else holds it (the
  // caller has converted and dropped its document, no anchor or alias points into
  // it): its buffers are already grown to a document's size.
  std::string recycled;
  if (handedOut_ && handedOut_.use_count() == 1) {
    recycled = std::move(handedOut_->text);
    spare_ = std::move(handedOut_);
  }
  handedOut_.reset();
  arena_->text = scanner_.takeText(std::move(recycled));
  // An arena with an anchor stays as long as the anchor can be named, to the end of the
  // stream: it keeps no room beyond its nodes (a node array starts at 64 nodes, so a
  // stream of one-line anchored documents held 180 times its size).
  if (arena_->hasAnchors) arena_->nodes.shrinkToFit();
  doc_.nodeCount = arena_->nodes.size() - handoverNodes_ + builtNodes_;
  doc_.depthSum = arena_->depthSum + builtDepthSum_;
  docDone_ = true;
}

// ---- Nodes ----

Result<void> YamlParser::parseNode(const Token& first, bool block, bool indentlessSequence) {
  const Token* t = &first;
  if (t->kind == TokenKind::Scalar) {
    // Most nodes: a scalar without properties, which needs none of what follows.
    takeScalar(*t, popState());
    return {};
  }
  if (t->kind == TokenKind::Alias) {
    state_ = popState();
    std::string name(scanner_.text(*t));
    scanner_.skip();
    return addAlias(name);
  }
  const Mark start = t->start;
  hasAnchor_ = false;
  bool hasTag = false;
  std::string handle;
  std::string suffix;
  Mark tagMark;
  for (int i = 0; i < 2; ++i) {
    if (t->kind == TokenKind::Anchor && !hasAnchor_) {
      anchor_.assign(scanner_.text(*t));
      hasAnchor_ = true;
    } else if (t->kind == TokenKind::Tag && !hasTag) {
      handle.assign(scanner_.text(*t));
      suffix.assign(scanner_.text2(*t));
      tagMark = t->start;
      hasTag = true;
    } else {
      break;
    }
    auto next = skipAndPeek();
    if (!next) return std::unexpected(std::move(next.error()));
    t = *next;
  }
  tag_.clear();
  if (hasTag) {
    if (auto r = resolveTag(handle, suffix, start, tagMark); !r) return r;
  }
  switch (t->kind) {
  case TokenKind::BlockEntry:
    if (indentlessSequence) {
      state_ = State::IndentlessSequenceEntry;
      startCollection(YamlNodeKind::Sequence, false);
      return {};
    }
    break;
  case TokenKind::Scalar:
    state_ = popState();
    addScalar(*t);
    scanner_.skip();
    return {};
  case TokenKind::FlowSequenceStart:
    state_ = State::FlowSequenceFirstEntry;
    startCollection(YamlNodeKind::Sequence, true);
    return {};
  case TokenKind::FlowMappingStart:
    state_ = State::FlowMappingFirstKey;
    startCollection(YamlNodeKind::Mapping, true);
    return {};
  case TokenKind::BlockSequenceStart:
    if (block) {
      state_ = State::BlockSequenceFirstEntry;
      startCollection(YamlNodeKind::Sequence, false);
      return {};
    }
    break;
  case TokenKind::BlockMappingStart:
    if (block) {
      state_ = State::BlockMappingFirstKey;
      startCollection(YamlNodeKind::Mapping, false);
      return {};
    }
    break;
  default:
    break;
  }
  if (hasAnchor_ || hasTag) {
    state_ = popState();
    addEmptyScalar();
    return {};
  }
  return std::unexpected(parseError(&start, t->start, "did not find expected node content"));
}

// The full tag of `handle` + `suffix` (the handle expanded by the document's %TAG
// directives or the two default ones) into tag_, in its short form.
Result<void> YamlParser::resolveTag(const std::string& handle, const std::string& suffix,
                                    const Mark& start, const Mark& tagMark) {
  // Enough of an expansion to take its short form and keep kMaxExpandedTag bytes of it.
  constexpr size_t kRoom = kStandardPrefix.size() + kMaxExpandedTag;
  bool cut = false;
  if (handle.empty()) {
    tag_ = suffix;
  } else {
    static const std::string kPrimary = "!";
    static const std::string kSecondary(kStandardPrefix);
    const std::string* prefix = nullptr;
    if (auto at = tagDirectives_.find(handle); at != tagDirectives_.end()) {
      prefix = &at->second;
      cut = prefix->size() + suffix.size() > kRoom;
    } else if (handle == "!") {
      prefix = &kPrimary;
    } else if (handle == "!!") {
      prefix = &kSecondary;
    } else {
      return std::unexpected(parseError(&start, tagMark, "found undefined tag handle"));
    }
    if (cut) {
      tag_.assign(*prefix, 0, kRoom);
      tag_.append(suffix, 0, kRoom - tag_.size());
    } else {
      tag_ = *prefix + suffix;
    }
  }
  // The short form: the standard namespace is written "!!"; "!" alone means no tag.
  if (tag_.starts_with(kStandardPrefix)) tag_ = "!!" + tag_.substr(kStandardPrefix.size());
  if (tag_ == "!") tag_.clear();
  if (cut) tag_.resize(kMaxExpandedTag);
  return {};
}

// ---- Block collections ----

Result<void> YamlParser::blockSequenceEntry(const Token& current, bool first) {
  const Token* t = &current;
  if (first) {
    auto n = openCollection(current);
    if (!n) return std::unexpected(std::move(n.error()));
    t = *n;
  }
  if (t->kind == TokenKind::BlockEntry) {
    return nodeAfterIndicator(State::BlockNode, State::BlockSequenceEntry,
                              kindSet({TokenKind::BlockEntry, TokenKind::BlockEnd}));
  }
  if (t->kind == TokenKind::BlockEnd) {
    closeCollection();
    return {};
  }
  return std::unexpected(
      parseError(&marks_.back(), t->start, "did not find expected '-' indicator"));
}

Result<void> YamlParser::indentlessSequenceEntry(const Token& t) {
  if (t.kind == TokenKind::BlockEntry) {
    return nodeAfterIndicator(
        State::BlockNode, State::IndentlessSequenceEntry,
        kindSet({TokenKind::BlockEntry, TokenKind::Key, TokenKind::Value, TokenKind::BlockEnd}));
  }
  // It has no token of its own to end it.
  state_ = popState();
  endCollection();
  return {};
}

Result<void> YamlParser::blockMappingKey(const Token& current, bool first) {
  const Token* t = &current;
  if (first) {
    auto n = openCollection(current);
    if (!n) return std::unexpected(std::move(n.error()));
    t = *n;
  }
  if (t->kind == TokenKind::Key) {
    return nodeAfterIndicator(State::BlockNodeOrIndentlessSequence, State::BlockMappingValue,
                              kindSet({TokenKind::Key, TokenKind::Value, TokenKind::BlockEnd}));
  }
  if (t->kind == TokenKind::Value) {
    // ": value" with the key left out: the key is empty.
    emptyScalarThen(State::BlockMappingValue);
    return {};
  }
  if (t->kind == TokenKind::BlockEnd) {
    closeCollection();
    return {};
  }
  return std::unexpected(parseError(&marks_.back(), t->start, "did not find expected key"));
}

Result<void> YamlParser::blockMappingValue(const Token& t) {
  if (t.kind == TokenKind::Value) {
    return nodeAfterIndicator(State::BlockNodeOrIndentlessSequence, State::BlockMappingKey,
                              kindSet({TokenKind::Key, TokenKind::Value, TokenKind::BlockEnd}));
  }
  emptyScalarThen(State::BlockMappingKey);
  return {};
}

// ---- Flow collections ----

Result<void> YamlParser::flowSequenceEntry(const Token& current, bool first) {
  const Token* t = &current;
  if (first) {
    auto n = openCollection(current);
    if (!n) return std::unexpected(std::move(n.error()));
    t = *n;
  }
  if (t->kind != TokenKind::FlowSequenceEnd) {
    if (!first) {
      if (t->kind != TokenKind::FlowEntry) {
        return std::unexpected(
            parseError(&marks_.back(), t->start, "did not find expected ',' or ']'"));
      }
      auto n = skipAndPeek();
      if (!n) return std::unexpected(std::move(n.error()));
      t = *n;
    }
    if (t->kind == TokenKind::Key || t->kind == TokenKind::Value) {
      // A single-pair mapping inside a flow sequence: [a: b], or [: b] with an empty key.
      state_ = State::FlowSequenceEntryMappingKey;
      startCollection(YamlNodeKind::Mapping, true);
      if (t->kind == TokenKind::Key) scanner_.skip();
      return {};
    }
    if (t->kind == TokenKind::Scalar) {
      takeScalar(*t, State::FlowSequenceEntry);
      return {};
    }
    if (t->kind != TokenKind::FlowSequenceEnd) {
      enterNode(State::FlowNode, State::FlowSequenceEntry);
      return {};
    }
  }
  closeCollection();
  return {};
}

Result<void> YamlParser::flowSequenceEntryMappingKey(const Token& t) {
  if (isOneOf(t.kind,
              kindSet({TokenKind::Value, TokenKind::FlowEntry, TokenKind::FlowSequenceEnd}))) {
    emptyScalarThen(State::FlowSequenceEntryMappingValue);
  } else {
    enterNode(State::FlowNode, State::FlowSequenceEntryMappingValue);
  }
  return {};
}

Result<void> YamlParser::flowSequenceEntryMappingValue(const Token& t) {
  if (t.kind == TokenKind::Value) {
    return nodeAfterIndicator(State::FlowNode, State::FlowSequenceEntryMappingEnd,
                              kindSet({TokenKind::FlowEntry, TokenKind::FlowSequenceEnd}));
  }
  emptyScalarThen(State::FlowSequenceEntryMappingEnd);
  return {};
}

Result<void> YamlParser::flowMappingKey(const Token& current, bool first) {
  const Token* t = &current;
  if (first) {
    auto n = openCollection(current);
    if (!n) return std::unexpected(std::move(n.error()));
    t = *n;
  }
  if (t->kind != TokenKind::FlowMappingEnd) {
    if (!first) {
      if (t->kind != TokenKind::FlowEntry) {
        return std::unexpected(
            parseError(&marks_.back(), t->start, "did not find expected ',' or '}'"));
      }
      auto n = skipAndPeek();
      if (!n) return std::unexpected(std::move(n.error()));
      t = *n;
    }
    if (t->kind == TokenKind::Key) {
      return nodeAfterIndicator(
          State::FlowNode, State::FlowMappingValue,
          kindSet({TokenKind::Value, TokenKind::FlowEntry, TokenKind::FlowMappingEnd}));
    }
    if (t->kind == TokenKind::Value) {
      // "{: v}": an empty key.
      emptyScalarThen(State::FlowMappingValue);
      return {};
    }
    if (t->kind != TokenKind::FlowMappingEnd) {
      enterNode(State::FlowNode, State::FlowMappingEmptyValue);
      return {};
    }
  }
  closeCollection();
  return {};
}

Result<void> YamlParser::flowMappingValue(const Token& t) {
  if (t.kind == TokenKind::Value) {
    return nodeAfterIndicator(State::FlowNode, State::FlowMappingKey,
                              kindSet({TokenKind::FlowEntry, TokenKind::FlowMappingEnd}));
  }
  emptyScalarThen(State::FlowMappingKey);
  return {};
}

// ---- Node building ----

uint32_t YamlParser::storeText(std::string_view s) { return scanner_.appendText(s); }

inline uint32_t YamlParser::addNode(YamlNodeKind kind) {
  auto& nodes = arena_->nodes;
  auto index = static_cast<uint32_t>(nodes.size());
  YamlNode& n = nodes.emplace_back();
  n.kind = kind;
  arena_->depthSum += open_.size();
  if (!open_.empty()) {
    Open& parent = open_.back();
    ++nodes[parent.node].children;
    if (parent.last == YamlNode::kNone) {
      nodes[parent.node].first = index;
    } else {
      nodes[parent.last].next = index;
    }
    parent.last = index;
  }
  return index;
}

void YamlParser::setProperties(YamlNode& n) {
  YamlNodeProps p;
  if (!tag_.empty()) {
    p.tagOff = storeText(tag_);
    p.tagLen = static_cast<uint32_t>(tag_.size());
  }
  if (hasAnchor_) {
    arena_->hasAnchors = true;
    p.anchorOff = storeText(anchor_);
    p.anchorLen = static_cast<uint32_t>(anchor_.size());
  }
  n.props = static_cast<uint32_t>(arena_->props.size());
  arena_->props.push_back(p);
}

void YamlParser::addScalar(const Token& t) {
  if (building_) [[likely]] {
    if (!hasAnchor_ && !builder_->wantsTree() && !(mergeKeys_ && isMergeKeyAt(t))) {
      buildScalar(t);
      return;
    }
    handOver();
  }
  uint32_t index = addNode(YamlNodeKind::Scalar);
  YamlNode& n = arena_->nodes[index];
  n.style = t.style;
  n.textOff = t.textOff;  // the scanner's text store becomes the arena's text
  n.textLen = t.textLen;
  if (!tag_.empty() || hasAnchor_) [[unlikely]] {
    setProperties(n);
    if (hasAnchor_) anchors_[anchor_] = AnchorEntry{arena_, index};
    hasAnchor_ = false;
    tag_.clear();
  }
}

void YamlParser::startCollection(YamlNodeKind kind, bool flow) {
  if (building_) {
    if (!hasAnchor_ && !builder_->atKey() && !builder_->wantsTree()) {
      builder_->open(kind == YamlNodeKind::Mapping);
      textAdjust_ += static_cast<int64_t>(tag_.size());  // a tree stores the tag
      tag_.clear();
      return;
    }
    handOver();
  }
  uint32_t index = addNode(kind);
  YamlNode& n = arena_->nodes[index];
  n.flow = flow;
  if (!tag_.empty() || hasAnchor_) setProperties(n);
  // Entered before the contents, so an alias inside may name the collection itself.
  if (hasAnchor_) anchors_[anchor_] = AnchorEntry{arena_, index};
  hasAnchor_ = false;
  tag_.clear();
  open_.push_back({index, YamlNode::kNone});
}

void YamlParser::endCollection() {
  if (building_) {
    builder_->close();
    return;
  }
  open_.pop_back();
}

Result<void> YamlParser::addAlias(std::string_view name) {
  if (building_) handOver();
  auto it = anchors_.find(name);
  if (it == anchors_.end()) {
    return fail("yaml: unknown anchor '" + std::string(name) + "' referenced");
  }
  const AnchorEntry& entry = it->second;
  uint32_t index = addNode(YamlNodeKind::Alias);
  YamlNode& n = arena_->nodes[index];
  n.textOff = storeText(name);
  n.textLen = static_cast<uint32_t>(name.size());
  n.target = entry.node;
  if (entry.arena == arena_) {
    n.targetArena = YamlNode::kSameArena;
    // Open collections sit on open_ in increasing node order.
    auto pos = std::lower_bound(open_.begin(), open_.end(), entry.node,
                                [](const Open& o, uint32_t v) { return o.node < v; });
    n.containsItself = pos != open_.end() && pos->node == entry.node;
  } else {
    // Looked up, not searched: a document may name anchors of many earlier ones, and a
    // scan of the list per alias grew with the product of the two.
    auto& foreign = arena_->foreign;
    auto [at, added] =
        foreignIndex_.try_emplace(entry.arena.get(), static_cast<uint32_t>(foreign.size()));
    if (added) foreign.push_back(entry.arena);
    n.targetArena = at->second;
  }
  return {};
}

}  // namespace crdforge
