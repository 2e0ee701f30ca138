// The node trees that the YAML reader yields, one per document.
//
// The nodes of one document live in a YamlArena: a flat array of YamlNode linked by
// indices (a collection points to its first child, every child to its next sibling) and
// one string holding every scalar text, alias name and tag. Indices survive the vectors
// growing; pointers would not.
//
// Anchors outlive their document: an alias in a later document of the same stream may
// name a node of an earlier one. Such an alias points into the earlier arena through the
// `foreign` list of its own arena, which shares ownership, so an arena stays alive as long
// as a later document or the reader's anchor table still refers to it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/resolve_scalar.hpp"

namespace crdforge {

enum class YamlNodeKind : uint8_t { Document, Sequence, Mapping, Scalar, Alias };

// What only some nodes carry: a tag or an anchor. Kept beside the nodes, so that a node
// stays 24 bytes; most nodes have neither.
struct YamlNodeProps {
  uint32_t tagOff = 0;  // short-form tag; empty for none
  uint32_t tagLen = 0;
  uint32_t anchorOff = 0;  // the anchor written on the node; empty for none
  uint32_t anchorLen = 0;
};

// 24 bytes: the reader holds one per node of the document being read, and a dense input
// has a node for every two bytes. Fields that no kind needs at once share their room.
struct YamlNode {
  static constexpr uint32_t kNone = 0xffffffffu;
  static constexpr uint32_t kSameArena = 0xffffffffu;

  YamlNodeKind kind = YamlNodeKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;  // scalars only
  bool flow = false;                       // collections written as [] or {}
  // Aliases only: the alias stands inside the collection that it names, so copying it
  // would never end.
  bool containsItself = false;
  uint32_t next = kNone;  // the next sibling
  union {
    uint32_t first = kNone;  // collections and documents: the first child
    uint32_t textOff;        // scalars: the value; aliases: the name
  };
  union {
    uint32_t children = 0;  // collections: the number of children (a mapping's keys and values)
    uint32_t textLen;
  };
  union {
    uint32_t props = kNone;  // all but aliases: the index in YamlArena::props, or kNone
    uint32_t target;         // aliases: the target's index in its arena
  };
  uint32_t targetArena = kSameArena;  // aliases: kSameArena or an index into `foreign`
};
static_assert(sizeof(YamlNode) == 24);

// YamlNodeBuffer: the flat array that holds the nodes of one document.
//
// A dense input has a node for every two bytes, so this array is the reader's largest
// allocation. It grows through realloc: past the allocator's mapping threshold that moves
// the pages instead of copying them, so growing never needs the old and the new array at
// once (a std::vector would peak at one and a half times its final size). And a walk that
// has passed the front of the array can hand those pages back to the system while the
// values it builds take their place (releaseBelow).
class YamlNodeBuffer {
 public:
  YamlNodeBuffer() = default;
  YamlNodeBuffer(const YamlNodeBuffer&) = delete;
  YamlNodeBuffer& operator=(const YamlNodeBuffer&) = delete;
  ~YamlNodeBuffer();

  size_t size() const noexcept { return size_; }
  YamlNode& operator[](size_t i) noexcept { return data_[i]; }
  const YamlNode& operator[](size_t i) const noexcept { return data_[i]; }
  /// A new default node at the end; throws std::bad_alloc when memory is exhausted.
  YamlNode& emplace_back() {
    if (size_ == capacity_) grow();
    return *new (data_ + size_++) YamlNode();
  }
  /// Forgets every node and keeps the room for the next document.
  void clear() noexcept { size_ = 0; }
  /// Gives back the room beyond the last node, for a document kept after its end.
  void shrinkToFit() noexcept;

  /// The bytes held for nodes, used or not.
  size_t capacityBytes() const noexcept;
  /// Gives the whole pages below node `end` back to the system. Their nodes read as zero
  /// bytes afterwards, so only a walk that will never look at them again calls this.
  void releaseBelow(size_t end) noexcept;

 private:
  void grow();

  YamlNode* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct YamlArena {
  YamlNodeBuffer nodes;
  std::vector<YamlNodeProps> props;
  std::string text;
  std::vector<std::shared_ptr<const YamlArena>> foreign;
  // Whether a node here carries an anchor: only then can an alias reach these nodes.
  bool hasAnchors = false;
  // The nesting level of every node (the document node's children are at level 1),
  // summed: with the text, what the document's own indented form costs.
  uint64_t depthSum = 0;

  std::string_view textOf(const YamlNode& n) const { return {text.data() + n.textOff, n.textLen}; }
  std::string_view tagOf(const YamlNode& n) const {
    const YamlNodeProps* p = propsOf(n);
    return p ? std::string_view(text.data() + p->tagOff, p->tagLen) : std::string_view();
  }
  std::string_view anchorOf(const YamlNode& n) const {
    const YamlNodeProps* p = propsOf(n);
    return p ? std::string_view(text.data() + p->anchorOff, p->anchorLen) : std::string_view();
  }
  /// The arena that holds an alias's target.
  const YamlArena& targetArena(const YamlNode& alias) const {
    return alias.targetArena == YamlNode::kSameArena ? *this : *foreign[alias.targetArena];
  }

 private:
  const YamlNodeProps* propsOf(const YamlNode& n) const {
    if (n.kind == YamlNodeKind::Alias || n.props == YamlNode::kNone) return nullptr;
    return &props[n.props];
  }
};

struct ExpansionBudget;
struct BuiltValue;

/// One document: its arena and the index of its document node, whose first child is the
/// root node.
struct YamlDocument {
  std::shared_ptr<const YamlArena> arena;
  uint32_t node = 0;
  // Shared by every document of one stream, since an alias may copy a node of an earlier
  // document; null for a document on its own.
  std::shared_ptr<ExpansionBudget> expansion;
  bool explicitStart = false;  // written with "---"
  bool explicitEnd = false;    // closed with "..."
  // What a node tree of the whole document holds, which its conversion charges to the
  // expansion budget: its nodes (the document node included), bytes of text and the
  // nesting levels of its nodes summed (see YamlArena::depthSum).
  uint64_t nodeCount = 0;
  uint64_t textBytes = 0;
  uint64_t depthSum = 0;
  // The values built from the parser's events (see value_builder.hpp): the whole
  // document's, or those of its start when the rest was handed over to the tree. Null
  // for a document read as a tree alone.
  std::shared_ptr<BuiltValue> built;
  // Merge keys are applied when the document is converted (see ReadOptions).
  bool mergeKeys = false;
  // The characters of the stream before the token that ends this document: how much of
  // the input has been read once it is (the same however the input arrives).
  size_t endIndex = 0;
};

}  // namespace crdforge
