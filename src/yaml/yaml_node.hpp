// The node trees that the YAML reader yields, one per document.
//
// The nodes of one document live in a YamlArena: a flat vector of YamlNode linked by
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

struct YamlArena {
  std::vector<YamlNode> nodes;
  std::vector<YamlNodeProps> props;
  std::string text;
  std::vector<std::shared_ptr<const YamlArena>> foreign;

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
};

}  // namespace crdforge
