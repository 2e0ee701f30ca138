// YamlParser: YAML tokens to one node tree per document, or to its values.
//
// A state machine with an explicit state stack (no recursion per nesting level) that
// builds each document's nodes straight into a fresh YamlArena, or, after buildValues,
// hands them to a ValueBuilder and goes on in the arena only from where the builder
// cannot (yaml_parser_values.cpp). It owns what lives for the whole stream: the anchor
// table, which is never cleared between documents, and the "must start with ---" rule
// for every document after the first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "input/input_stream.hpp"
#include "text/keyed_hash.hpp"
#include "yaml/value_builder.hpp"
#include "yaml/yaml_node.hpp"
#include "yaml/yaml_scanner.hpp"

namespace crdforge {

class YamlParser {
 public:
  explicit YamlParser(InputStream& in);
  ~YamlParser();

  /// From now on, builds the values of each document as it parses it, wherever it can
  /// (see value_builder.hpp), instead of a node tree; where `mergeKeys`, a merge key goes
  /// into the tree (its conversion applies it).
  void buildValues(bool mergeKeys);
  /// After buildValues: see ValueBuilder::wantValuesWhile.
  void wantValuesWhile(std::string key, std::string value);

  /// The next document, std::nullopt at the end of the stream, or the first error.
  Result<std::optional<YamlDocument>> nextDocument();

 private:
  enum class State : uint8_t {
    StreamStart,
    ImplicitDocumentStart,
    DocumentStart,
    DocumentContent,
    DocumentEnd,
    BlockNode,
    BlockNodeOrIndentlessSequence,
    FlowNode,
    BlockSequenceFirstEntry,
    BlockSequenceEntry,
    IndentlessSequenceEntry,
    BlockMappingFirstKey,
    BlockMappingKey,
    BlockMappingValue,
    FlowSequenceFirstEntry,
    FlowSequenceEntry,
    FlowSequenceEntryMappingKey,
    FlowSequenceEntryMappingValue,
    FlowSequenceEntryMappingEnd,
    FlowMappingFirstKey,
    FlowMappingKey,
    FlowMappingValue,
    FlowMappingEmptyValue,
    End,
  };

  struct AnchorEntry {
    std::shared_ptr<YamlArena> arena;
    uint32_t node;
  };
  struct Open {
    uint32_t node;
    uint32_t last;
  };

  // One step of the state machine; every state but three looks at the next token first.
  Result<void> step();
  Result<void> streamStart(const Token& t);
  Result<void> documentStart(const Token& first, bool implicit);
  void beginArena(bool explicitStart);
  Result<void> processDirectives();
  Result<void> documentContent(const Token& t);
  void documentEnd(const Token& t);
  Result<void> parseNode(const Token& first, bool block, bool indentlessSequence);
  Result<void> resolveTag(const std::string& handle, const std::string& suffix, const Mark& start,
                          const Mark& tagMark);
  Result<void> blockSequenceEntry(const Token& current, bool first);
  Result<void> indentlessSequenceEntry(const Token& t);
  Result<void> blockMappingKey(const Token& current, bool first);
  Result<void> blockMappingValue(const Token& t);
  Result<void> flowSequenceEntry(const Token& current, bool first);
  Result<void> flowSequenceEntryMappingKey(const Token& t);
  Result<void> flowSequenceEntryMappingValue(const Token& t);
  Result<void> flowMappingKey(const Token& current, bool first);
  Result<void> flowMappingValue(const Token& t);

  Error parseError(const Mark* context, const Mark& problem, std::string_view text) const {
    return yamlError(YamlStage::Parsing, context, problem, text);
  }
  /// The next token. A reference to it holds only until the scanner moves on.
  Result<const Token*> peek() { return scanner_.peek(); }
  /// Moves past the current token and returns the next.
  Result<const Token*> skipAndPeek() {
    scanner_.skip();
    return scanner_.peek();
  }
  /// Parses a node in state `node`, then goes on in `next`.
  void enterNode(State node, State next);
  /// A scalar token as the whole node, as parseNode takes it: the node's own state and
  /// its dispatch are passed over (most nodes are such scalars); then goes on in `next`.
  void takeScalar(const Token& t, State next);
  /// An empty scalar stands for a node left out; then goes on in `next`.
  void emptyScalarThen(State next);
  /// Moves past an indicator ("-", "?", ":", ...) and parses the node after it, or an empty
  /// scalar when the token after it is one of `endsEmpty` (a set of kind bits); then goes
  /// on in `next`.
  Result<void> nodeAfterIndicator(State node, State next, uint32_t endsEmpty);
  /// Notes where a collection starts (for its error texts), moves past its start token
  /// and returns the next.
  Result<const Token*> openCollection(const Token& start);
  /// Ends the collection at its end token and returns to the state below it.
  void closeCollection();
  /// Empties the %TAG table for the next document. A cleared table would keep its
  /// buckets, and clearing walks them all: after one document with many directives every
  /// later one would pay for them again.
  void clearTagDirectives() {
    if (!tagDirectives_.empty()) tagDirectives_ = TagDirectives();
  }
  State popState() {
    State s = states_.back();
    states_.pop_back();
    return s;
  }

  // Node building.
  uint32_t addNode(YamlNodeKind kind);
  uint32_t storeText(std::string_view s);
  /// Records the tag and anchor of the node being parsed; called only when it has one.
  void setProperties(YamlNode& n);
  void addScalar(const Token& t);
  void addEmptyScalar() { addScalar(Token{}); }
  void startCollection(YamlNodeKind kind, bool flow);
  void endCollection();
  Result<void> addAlias(std::string_view name);

  // Building values instead (yaml_parser_values.cpp).
  void beginBuilding();
  void buildScalar(const Token& t);
  /// Whether scalar `t` is a merge key (isMergeKeyScalar) where the builder is at a key.
  bool isMergeKeyAt(const Token& t) const;
  /// What the builder cannot take comes next: the rest of the document goes into the tree.
  void handOver();
  void endBuilding();

  YamlScanner scanner_;
  State state_ = State::StreamStart;
  std::vector<State> states_;
  std::vector<Mark> marks_;
  // Handles and anchor names come from the input: both tables hash with the process's
  // secret key, so no set of names can be written that all share one bucket.
  using TagDirectives = std::unordered_map<std::string, std::string, KeyedHash, std::equal_to<>>;
  TagDirectives tagDirectives_;  // the %TAG handles of the current document
  std::unordered_map<std::string, AnchorEntry, KeyedHash, std::equal_to<>> anchors_;
  // The position of each arena in the current arena's `foreign` list.
  std::unordered_map<const YamlArena*, uint32_t> foreignIndex_;

  std::shared_ptr<YamlArena> arena_;
  std::shared_ptr<YamlArena> handedOut_;  // the arena of the last document yielded
  std::shared_ptr<YamlArena> spare_;      // an arena free for reuse
  std::vector<Open> open_;
  YamlDocument doc_;
  bool docDone_ = false;
  // Properties of the node being parsed, copied out of the scanner's token text store.
  std::string anchor_;
  std::string tag_;
  bool hasAnchor_ = false;

  std::unique_ptr<ValueBuilder> builder_;  // set by buildValues
  bool building_ = false;                  // the document's nodes go to builder_
  // A document's own size as a tree of it would hold it, for the expansion budget: the
  // nodes the handover adds and the nodes the builder took, and the text that the tree
  // would have and the store does not (tags are not stored while building) or the
  // other way round (the key the handover stores again).
  uint64_t handoverNodes_ = 0;
  uint64_t builtNodes_ = 0;
  uint64_t builtDepthSum_ = 0;
  int64_t textAdjust_ = 0;
  bool mergeKeys_ = false;  // see buildValues
};

}  // namespace crdforge
