// Tokens to node trees (see yaml_parser.hpp). Each state handles one token or a fixed
// few and leaves the next state in state_; nested collections push the state to return
// to on states_.
#include "yaml/yaml_parser.hpp"

#include <algorithm>

namespace crdforge {

namespace {

constexpr std::string_view kStandardPrefix = "tag:yaml.org,2002:";

bool isOneOf(TokenKind k, std::initializer_list<TokenKind> kinds) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

}  // namespace

Result<std::optional<YamlDocument>> YamlParser::nextDocument() {
  docDone_ = false;
  while (!docDone_) {
    Result<void> r;
    switch (state_) {
    case State::StreamStart: {
      auto t = scanner_.peek();
      if (!t) return std::unexpected(std::move(t.error()));
      if ((*t)->kind != TokenKind::StreamStart) {
        return std::unexpected(
            parseError(nullptr, (*t)->start, "did not find expected <stream-start>"));
      }
      scanner_.skip();
      state_ = State::ImplicitDocumentStart;
      break;
    }
    case State::ImplicitDocumentStart:
      r = documentStart(true);
      break;
    case State::DocumentStart:
      r = documentStart(false);
      break;
    case State::DocumentContent: {
      auto t = scanner_.peek();
      if (!t) return std::unexpected(std::move(t.error()));
      if (isOneOf((*t)->kind,
                  {TokenKind::VersionDirective, TokenKind::TagDirective, TokenKind::DocumentStart,
                   TokenKind::DocumentEnd, TokenKind::StreamEnd})) {
        state_ = popState();
        addEmptyScalar();
      } else {
        r = parseNode(true, false);
      }
      break;
    }
    case State::DocumentEnd: {
      auto t = scanner_.peek();
      if (!t) return std::unexpected(std::move(t.error()));
      if ((*t)->kind == TokenKind::DocumentEnd) {
        scanner_.skip();
        doc_.explicitEnd = true;
      }
      tagDirectives_.clear();
      state_ = State::DocumentStart;
      open_.clear();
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
      docDone_ = true;
      break;
    }
    case State::BlockNode:
      r = parseNode(true, false);
      break;
    case State::BlockNodeOrIndentlessSequence:
      r = parseNode(true, true);
      break;
    case State::FlowNode:
      r = parseNode(false, false);
      break;
    case State::BlockSequenceFirstEntry:
      r = blockSequenceEntry(true);
      break;
    case State::BlockSequenceEntry:
      r = blockSequenceEntry(false);
      break;
    case State::IndentlessSequenceEntry:
      r = indentlessSequenceEntry();
      break;
    case State::BlockMappingFirstKey:
      r = blockMappingKey(true);
      break;
    case State::BlockMappingKey:
      r = blockMappingKey(false);
      break;
    case State::BlockMappingValue:
      r = blockMappingValue();
      break;
    case State::FlowSequenceFirstEntry:
      r = flowSequenceEntry(true);
      break;
    case State::FlowSequenceEntry:
      r = flowSequenceEntry(false);
      break;
    case State::FlowSequenceEntryMappingKey:
      r = flowSequenceEntryMappingKey();
      break;
    case State::FlowSequenceEntryMappingValue:
      r = flowSequenceEntryMappingValue();
      break;
    case State::FlowSequenceEntryMappingEnd:
      state_ = State::FlowSequenceEntry;
      endCollection();
      break;
    case State::FlowMappingFirstKey:
      r = flowMappingKey(true);
      break;
    case State::FlowMappingKey:
      r = flowMappingKey(false);
      break;
    case State::FlowMappingValue:
      r = flowMappingValue(false);
      break;
    case State::FlowMappingEmptyValue:
      r = flowMappingValue(true);
      break;
    case State::End:
      return std::optional<YamlDocument>();
    }
    if (!r) return std::unexpected(std::move(r.error()));
  }
  YamlDocument out = std::move(doc_);
  handedOut_ = arena_;
  out.arena = std::move(arena_);
  arena_.reset();
  doc_ = YamlDocument{};
  return std::optional<YamlDocument>(std::move(out));
}

Result<void> YamlParser::documentStart(bool implicit) {
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  {
    // "..." lines between documents (or before the first) are passed over.
    while (t->kind == TokenKind::DocumentEnd) {
      scanner_.skip();
      auto next = scanner_.peek();
      if (!next) return std::unexpected(std::move(next.error()));
      t = *next;
    }
  }
  if (t->kind == TokenKind::StreamEnd) {
    state_ = State::End;
    return {};
  }
  bool explicitStart = true;
  if (implicit && !isOneOf(t->kind, {TokenKind::VersionDirective, TokenKind::TagDirective,
                                     TokenKind::DocumentStart})) {
    explicitStart = false;
    states_.push_back(State::DocumentEnd);
    state_ = State::BlockNode;
  } else {
    if (auto r = processDirectives(); !r) return r;
    const Token* d = nullptr;
    if (auto peeked = peekInto(d); !peeked) return peeked;
    if (d->kind != TokenKind::DocumentStart) {
      return std::unexpected(
          parseError(nullptr, d->start, "did not find expected <document start>"));
    }
    scanner_.skip();
    states_.push_back(State::DocumentEnd);
    state_ = State::DocumentContent;
  }
  if (spare_) {
    arena_ = std::move(spare_);
    arena_->nodes.clear();
    arena_->foreign.clear();
  } else {
    arena_ = std::make_shared<YamlArena>();
  }
  doc_ = YamlDocument{};
  doc_.explicitStart = explicitStart;
  uint32_t node = addNode(YamlNodeKind::Document);
  doc_.node = node;
  open_.push_back({node, YamlNode::kNone});
  return {};
}

Result<void> YamlParser::processDirectives() {
  bool versionSeen = false;
  tagDirectives_.clear();
  for (;;) {
    const Token* t = nullptr;
    if (auto peeked = peekInto(t); !peeked) return peeked;
    if (t->kind == TokenKind::VersionDirective) {
      if (versionSeen) {
        return std::unexpected(parseError(nullptr, t->start, "found duplicate %YAML directive"));
      }
      if (t->major != 1 || t->minor != 1) {
        return std::unexpected(parseError(nullptr, t->start, "found incompatible YAML document"));
      }
      versionSeen = true;
    } else if (t->kind == TokenKind::TagDirective) {
      std::string handle(scanner_.text(*t));
      for (const auto& [h, prefix] : tagDirectives_) {
        if (h == handle) {
          return std::unexpected(parseError(nullptr, t->start, "found duplicate %TAG directive"));
        }
      }
      tagDirectives_.emplace_back(std::move(handle), std::string(scanner_.text2(*t)));
    } else {
      return {};
    }
    scanner_.skip();
  }
}

Result<void> YamlParser::parseNode(bool block, bool indentlessSequence) {
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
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
    scanner_.skip();
    auto next = scanner_.peek();
    if (!next) return std::unexpected(std::move(next.error()));
    t = *next;
  }
  tag_.clear();
  if (hasTag) {
    if (handle.empty()) {
      tag_ = suffix;
    } else {
      const std::string* prefix = nullptr;
      for (const auto& [h, p] : tagDirectives_) {
        if (h == handle) prefix = &p;
      }
      static const std::string kPrimary = "!";
      static const std::string kSecondary(kStandardPrefix);
      if (prefix == nullptr && handle == "!") prefix = &kPrimary;
      if (prefix == nullptr && handle == "!!") prefix = &kSecondary;
      if (prefix == nullptr) {
        return std::unexpected(parseError(&start, tagMark, "found undefined tag handle"));
      }
      tag_ = *prefix + suffix;
    }
    // The short form: the standard namespace is written "!!"; "!" alone means no tag.
    if (tag_.starts_with(kStandardPrefix)) tag_ = "!!" + tag_.substr(kStandardPrefix.size());
    if (tag_ == "!") tag_.clear();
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

Result<void> YamlParser::blockSequenceEntry(bool first) {
  if (first) {
    const Token* s = nullptr;
    if (auto peeked = peekInto(s); !peeked) return peeked;
    marks_.push_back(s->start);
    scanner_.skip();
  }
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (t->kind == TokenKind::BlockEntry) {
    scanner_.skip();
    const Token* n = nullptr;
    if (auto peeked = peekInto(n); !peeked) return peeked;
    if (n->kind != TokenKind::BlockEntry && n->kind != TokenKind::BlockEnd) {
      states_.push_back(State::BlockSequenceEntry);
      state_ = State::BlockNode;
    } else {
      state_ = State::BlockSequenceEntry;
      addEmptyScalar();
    }
    return {};
  }
  if (t->kind == TokenKind::BlockEnd) {
    state_ = popState();
    marks_.pop_back();
    endCollection();
    scanner_.skip();
    return {};
  }
  return std::unexpected(
      parseError(&marks_.back(), t->start, "did not find expected '-' indicator"));
}

Result<void> YamlParser::indentlessSequenceEntry() {
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (t->kind == TokenKind::BlockEntry) {
    scanner_.skip();
    const Token* n = nullptr;
    if (auto peeked = peekInto(n); !peeked) return peeked;
    if (!isOneOf(n->kind,
                 {TokenKind::BlockEntry, TokenKind::Key, TokenKind::Value, TokenKind::BlockEnd})) {
      states_.push_back(State::IndentlessSequenceEntry);
      state_ = State::BlockNode;
    } else {
      state_ = State::IndentlessSequenceEntry;
      addEmptyScalar();
    }
    return {};
  }
  state_ = popState();
  endCollection();
  return {};
}

Result<void> YamlParser::blockMappingKey(bool first) {
  if (first) {
    const Token* s = nullptr;
    if (auto peeked = peekInto(s); !peeked) return peeked;
    marks_.push_back(s->start);
    scanner_.skip();
  }
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (t->kind == TokenKind::Key) {
    scanner_.skip();
    const Token* n = nullptr;
    if (auto peeked = peekInto(n); !peeked) return peeked;
    if (!isOneOf(n->kind, {TokenKind::Key, TokenKind::Value, TokenKind::BlockEnd})) {
      states_.push_back(State::BlockMappingValue);
      state_ = State::BlockNodeOrIndentlessSequence;
    } else {
      state_ = State::BlockMappingValue;
      addEmptyScalar();
    }
    return {};
  }
  if (t->kind == TokenKind::Value) {
    // ": value" with the key left out: the key is empty.
    state_ = State::BlockMappingValue;
    addEmptyScalar();
    return {};
  }
  if (t->kind == TokenKind::BlockEnd) {
    state_ = popState();
    marks_.pop_back();
    endCollection();
    scanner_.skip();
    return {};
  }
  return std::unexpected(parseError(&marks_.back(), t->start, "did not find expected key"));
}

Result<void> YamlParser::blockMappingValue() {
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (t->kind == TokenKind::Value) {
    scanner_.skip();
    const Token* n = nullptr;
    if (auto peeked = peekInto(n); !peeked) return peeked;
    if (!isOneOf(n->kind, {TokenKind::Key, TokenKind::Value, TokenKind::BlockEnd})) {
      states_.push_back(State::BlockMappingKey);
      state_ = State::BlockNodeOrIndentlessSequence;
    } else {
      state_ = State::BlockMappingKey;
      addEmptyScalar();
    }
    return {};
  }
  state_ = State::BlockMappingKey;
  addEmptyScalar();
  return {};
}

Result<void> YamlParser::flowSequenceEntry(bool first) {
  if (first) {
    const Token* s = nullptr;
    if (auto peeked = peekInto(s); !peeked) return peeked;
    marks_.push_back(s->start);
    scanner_.skip();
  }
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (t->kind != TokenKind::FlowSequenceEnd) {
    if (!first) {
      if (t->kind != TokenKind::FlowEntry) {
        return std::unexpected(
            parseError(&marks_.back(), t->start, "did not find expected ',' or ']'"));
      }
      scanner_.skip();
      auto next = scanner_.peek();
      if (!next) return std::unexpected(std::move(next.error()));
      t = *next;
    }
    if (t->kind == TokenKind::Key || t->kind == TokenKind::Value) {
      // A single-pair mapping inside a flow sequence: [a: b], or [: b] with an empty key.
      state_ = State::FlowSequenceEntryMappingKey;
      startCollection(YamlNodeKind::Mapping, true);
      if (t->kind == TokenKind::Key) scanner_.skip();
      return {};
    }
    if (t->kind != TokenKind::FlowSequenceEnd) {
      states_.push_back(State::FlowSequenceEntry);
      state_ = State::FlowNode;
      return {};
    }
  }
  state_ = popState();
  marks_.pop_back();
  endCollection();
  scanner_.skip();
  return {};
}

Result<void> YamlParser::flowSequenceEntryMappingKey() {
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (!isOneOf(t->kind, {TokenKind::Value, TokenKind::FlowEntry, TokenKind::FlowSequenceEnd})) {
    states_.push_back(State::FlowSequenceEntryMappingValue);
    state_ = State::FlowNode;
    return {};
  }
  state_ = State::FlowSequenceEntryMappingValue;
  addEmptyScalar();
  return {};
}

Result<void> YamlParser::flowSequenceEntryMappingValue() {
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (t->kind == TokenKind::Value) {
    scanner_.skip();
    const Token* n = nullptr;
    if (auto peeked = peekInto(n); !peeked) return peeked;
    if (n->kind != TokenKind::FlowEntry && n->kind != TokenKind::FlowSequenceEnd) {
      states_.push_back(State::FlowSequenceEntryMappingEnd);
      state_ = State::FlowNode;
      return {};
    }
  }
  state_ = State::FlowSequenceEntryMappingEnd;
  addEmptyScalar();
  return {};
}

Result<void> YamlParser::flowMappingKey(bool first) {
  if (first) {
    const Token* s = nullptr;
    if (auto peeked = peekInto(s); !peeked) return peeked;
    marks_.push_back(s->start);
    scanner_.skip();
  }
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (t->kind != TokenKind::FlowMappingEnd) {
    if (!first) {
      if (t->kind != TokenKind::FlowEntry) {
        return std::unexpected(
            parseError(&marks_.back(), t->start, "did not find expected ',' or '}'"));
      }
      scanner_.skip();
      auto next = scanner_.peek();
      if (!next) return std::unexpected(std::move(next.error()));
      t = *next;
    }
    if (t->kind == TokenKind::Key) {
      scanner_.skip();
      const Token* n = nullptr;
      if (auto peeked = peekInto(n); !peeked) return peeked;
      if (!isOneOf(n->kind, {TokenKind::Value, TokenKind::FlowEntry, TokenKind::FlowMappingEnd})) {
        states_.push_back(State::FlowMappingValue);
        state_ = State::FlowNode;
      } else {
        state_ = State::FlowMappingValue;
        addEmptyScalar();
      }
      return {};
    }
    if (t->kind == TokenKind::Value) {
      // "{: v}": an empty key.
      state_ = State::FlowMappingValue;
      addEmptyScalar();
      return {};
    }
    if (t->kind != TokenKind::FlowMappingEnd) {
      states_.push_back(State::FlowMappingEmptyValue);
      state_ = State::FlowNode;
      return {};
    }
  }
  state_ = popState();
  marks_.pop_back();
  endCollection();
  scanner_.skip();
  return {};
}

Result<void> YamlParser::flowMappingValue(bool empty) {
  if (empty) {
    state_ = State::FlowMappingKey;
    addEmptyScalar();
    return {};
  }
  const Token* t = nullptr;
  if (auto peeked = peekInto(t); !peeked) return peeked;
  if (t->kind == TokenKind::Value) {
    scanner_.skip();
    const Token* n = nullptr;
    if (auto peeked = peekInto(n); !peeked) return peeked;
    if (n->kind != TokenKind::FlowEntry && n->kind != TokenKind::FlowMappingEnd) {
      states_.push_back(State::FlowMappingKey);
      state_ = State::FlowNode;
      return {};
    }
  }
  state_ = State::FlowMappingKey;
  addEmptyScalar();
  return {};
}

// ---- Node building ----

uint32_t YamlParser::storeText(std::string_view s) { return scanner_.appendText(s); }

uint32_t YamlParser::addNode(YamlNodeKind kind) {
  auto& nodes = arena_->nodes;
  auto index = static_cast<uint32_t>(nodes.size());
  YamlNode& n = nodes.emplace_back();
  n.kind = kind;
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
  if (!tag_.empty()) {
    n.tagOff = storeText(tag_);
    n.tagLen = static_cast<uint32_t>(tag_.size());
  }
  if (hasAnchor_) {
    n.anchorOff = storeText(anchor_);
    n.anchorLen = static_cast<uint32_t>(anchor_.size());
  }
}

void YamlParser::addScalar(const Token& t) {
  uint32_t index = addNode(YamlNodeKind::Scalar);
  YamlNode& n = arena_->nodes[index];
  n.style = t.style;
  n.textOff = t.textOff;  // the scanner's text store becomes the arena's text
  n.textLen = t.textLen;
  setProperties(n);
  if (hasAnchor_) anchors_[anchor_] = AnchorEntry{arena_, index};
  hasAnchor_ = false;
  tag_.clear();
}

void YamlParser::startCollection(YamlNodeKind kind, bool flow) {
  uint32_t index = addNode(kind);
  YamlNode& n = arena_->nodes[index];
  n.flow = flow;
  setProperties(n);
  // Entered before the contents, so an alias inside may name the collection itself.
  if (hasAnchor_) anchors_[anchor_] = AnchorEntry{arena_, index};
  hasAnchor_ = false;
  tag_.clear();
  open_.push_back({index, YamlNode::kNone});
}

void YamlParser::endCollection() { open_.pop_back(); }

Result<void> YamlParser::addAlias(std::string_view name) {
  auto it = anchors_.find(std::string(name));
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
    auto& foreign = arena_->foreign;
    auto pos = std::find(foreign.begin(), foreign.end(), entry.arena);
    if (pos == foreign.end()) {
      foreign.push_back(entry.arena);
      pos = foreign.end() - 1;
    }
    n.targetArena = static_cast<uint32_t>(pos - foreign.begin());
  }
  return {};
}

}  // namespace crdforge
