// YamlParser: YAML tokens to one node tree per document.
//
// A state machine with an explicit state stack (no recursion per nesting level) that
// builds each document's nodes straight into a fresh YamlArena. It owns what lives for
// the whole stream: the anchor table, which is never cleared between documents, and the
// "must start with ---" rule for every document after the first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input/input_stream.hpp"
#include "yaml/yaml_node.hpp"
#include "yaml/yaml_scanner.hpp"
#include "error.hpp"

namespace crdforge {

class YamlParser {
 public:
  explicit YamlParser(InputStream& in) : scanner_(in) {}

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

  Result<void> documentStart(bool implicit);
  Result<void> processDirectives();
  Result<void> parseNode(bool block, bool indentlessSequence);
  Result<void> blockSequenceEntry(bool first);
  Result<void> indentlessSequenceEntry();
  Result<void> blockMappingKey(bool first);
  Result<void> blockMappingValue();
  Result<void> flowSequenceEntry(bool first);
  Result<void> flowSequenceEntryMappingKey();
  Result<void> flowSequenceEntryMappingValue();
  Result<void> flowMappingKey(bool first);
  Result<void> flowMappingValue(bool empty);

  Error parseError(const Mark* context, const Mark& problem, std::string_view text) const {
    return yamlError(YamlStage::Parsing, context, problem, text);
  }
  /// peek() into `t`, for the many states that look at one token.
  Result<void> peekInto(const Token*& t) {
    auto r = scanner_.peek();
    if (!r) return std::unexpected(std::move(r.error()));
    t = *r;
    return {};
  }
  State popState() {
    State s = states_.back();
    states_.pop_back();
    return s;
  }

  // Node building.
  uint32_t addNode(YamlNodeKind kind);
  uint32_t storeText(std::string_view s);
  void setProperties(YamlNode& n);
  void addScalar(const Token& t);
  void addEmptyScalar() { addScalar(Token{}); }
  void startCollection(YamlNodeKind kind, bool flow);
  void endCollection();
  Result<void> addAlias(std::string_view name);

  YamlScanner scanner_;
  State state_ = State::StreamStart;
  std::vector<State> states_;
  std::vector<Mark> marks_;
  std::vector<std::pair<std::string, std::string>> tagDirectives_;
  std::unordered_map<std::string, AnchorEntry> anchors_;

  std::shared_ptr<YamlArena> arena_;
  std::shared_ptr<YamlArena> handedOut_;  // the arena of the last document yielded
  std::shared_ptr<YamlArena> spare_;      // an arena free for reuse
  std::vector<Open> open_;
  YamlDocument doc_;
  bool docDone_ = false;
  // Properties of the node being parsed, copied out of the scanner's scratch.
  std::string anchor_;
  std::string tag_;
  bool hasAnchor_ = false;
};

}  // namespace crdforge
