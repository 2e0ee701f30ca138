// Node trees to DataValues (see yaml_to_data.hpp).
#include "yaml/yaml_to_data.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "data/ordered_map.hpp"
#include "yaml/resolve_scalar.hpp"
#include "yaml/scalar_value.hpp"
#include "yaml/value_builder.hpp"

namespace crdforge {

namespace {

// A scalar without tag or anchor: the shape of nearly every key and leaf, which the walk
// takes without the general visit.
bool isBareScalar(const YamlNode& n) {
  return n.kind == YamlNodeKind::Scalar && n.props == YamlNode::kNone;
}

struct Frame {
  const YamlArena* arena;
  uint32_t next;  // the next child to convert
  bool isMap;
  ListPtr list;
  MapPtr map;
  // Mappings: the key of the value being converted, a view into an arena's text or, for
  // a decoded !!binary key, into the walk's own store of such keys (whose strings never
  // move).
  std::string_view key;
  // A mapping merged into the one below it: its entries go into `map`, which is that
  // mapping's, and it makes no value of its own.
  bool merging = false;

  std::string_view currentKey() const { return key; }
};

// Whether mapping key `index` is a merge key (isMergeKeyScalar).
bool isMergeKey(const YamlArena& arena, uint32_t index) {
  const YamlNode& k = arena.nodes[index];
  return k.kind == YamlNodeKind::Scalar &&
         isMergeKeyScalar(arena.textOf(k), k.style, arena.tagOf(k));
}

// keyText as a view: into the arena's text, or into `store` for decoded !!binary.
std::string_view keyView(const YamlArena& arena, uint32_t index, std::string& store) {
  const YamlNode& node = arena.nodes[index];
  const YamlArena* ka = &arena;
  const YamlNode* k = &node;
  if (node.kind == YamlNodeKind::Alias) {
    ka = &arena.targetArena(node);
    k = &ka->nodes[node.target];
  }
  if (k->kind == YamlNodeKind::Scalar) {
    if (auto key = scalarKey(ka->textOf(*k), k->style, ka->tagOf(*k), store)) return *key;
  }
  // Typing failed, or a collection: the node's own text (an alias's is its name).
  if (node.kind == YamlNodeKind::Alias || node.kind == YamlNodeKind::Scalar) {
    return arena.textOf(node);
  }
  return {};
}

}  // namespace

std::string keyText(const YamlArena& arena, uint32_t index) {
  std::string store;
  return std::string(keyView(arena, index, store));
}

namespace {

// Hands the pages of nodes already converted back to the system, while the walk meets
// the nodes one after the other in the order they are stored (it does for every
// document whose keys are scalars); at the first node out of that order it stops for
// good, since the nodes before it are then no longer known to be done with.
class NodeRelease {
 public:
  // Below this much room for nodes, releasing would only cost page faults when the
  // arena is reused.
  static constexpr size_t kFromBytes = size_t{16} << 20;
  static constexpr uint32_t kStep = 1u << 16;  // nodes, 1.5 MiB

  NodeRelease(const YamlDocument& doc, bool wanted) {
    // The parser made the arena as a mutable object; only this last walk over it
    // changes it.
    auto* arena = const_cast<YamlArena*>(doc.arena.get());
    if (wanted && !arena->hasAnchors && arena->nodes.capacityBytes() >= kFromBytes) {
      arena_ = arena;
      last_ = released_ = doc.node;
    }
  }
  void passed(const YamlArena* arena, uint32_t index) noexcept {
    if (arena_ == nullptr) return;
    if (arena != arena_ || index != last_ + 1) {
      arena_ = nullptr;
      return;
    }
    last_ = index;
    if (index - released_ >= kStep) {
      arena_->nodes.releaseBelow(index);
      released_ = index;
    }
  }

 private:
  YamlArena* arena_ = nullptr;
  uint32_t last_ = 0;
  uint32_t released_ = 0;
};

// The conversion walk. With kBuild it makes the value; without, it only meets every
// node that the conversion would meet, in the same order and with the same charges to
// the budget, so that it fails exactly where the conversion would.
template <bool kBuild>
class Converter {
 public:
  Converter(const YamlDocument& doc, bool releaseNodes)
      : root_(*doc.arena),
        release_(doc, releaseNodes),
        budget_(doc.expansion ? *doc.expansion : own_),
        mergeKeys_(doc.mergeKeys),
        borrowTexts_(kBuild && currentValueArena() != nullptr) {
    if (budget_.allowance == 0) budget_.allowance = kExpansionBase;
    budget_.allowance += kExpansionFactor *
                         (kValueCost * doc.nodeCount + doc.textBytes + kIndentCost * doc.depthSum);
  }

  Result<DataValue> run(uint32_t documentNode) {
    uint32_t first = root_.nodes[documentNode].first;
    if (first == YamlNode::kNone) return DataValue();
    std::optional<DataValue> done;
    if (auto r = visit(&root_, first, done); !r) return std::unexpected(std::move(r.error()));
    if (done) return std::move(*done);
    return finish();
  }

  // A document whose values were built from the parser's events, to its end or up to
  // where the rest went into the tree: the walk goes on inside the containers left open.
  // What was built comes before the rest in the document, and so do its charges and its
  // error.
  Result<DataValue> resume(const BuiltValue& built) {
    budget_.spent += built.spent;
    if (built.error) return std::unexpected(*built.error);
    if (built.open.empty()) return kBuild ? built.value : DataValue();
    for (const BuiltValue::Open& o : built.open) {
      Frame f{&root_, root_.nodes[o.node].first, o.container.isMap(), nullptr, nullptr, o.childKey};
      if (kBuild && f.isMap) f.map = o.container.asMap();
      if (kBuild && !f.isMap) f.list = o.container.asList();
      stack_.push_back(std::move(f));
      ++depth_;
    }
    return finish();
  }

 private:
  // Converts what is left of every frame on the stack and returns the value of the
  // bottom one.
  Result<DataValue> finish() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next != YamlNode::kNone) {
        if (auto r = step(f); !r) return std::unexpected(std::move(r.error()));
        continue;
      }
      if (f.merging) {
        stack_.pop_back();
        continue;
      }
      DataValue v;
      if (kBuild)
        v = f.isMap ? DataValue::map(std::move(f.map)) : DataValue::list(std::move(f.list));
      stack_.pop_back();
      --depth_;
      if (stack_.empty()) return v;
      if (kBuild) attach(std::move(v));
    }
    return DataValue();
  }

  // Charges the value of node `n` (already past any alias), made at the level of the
  // collections open; false once past the budget.
  bool charge(const YamlNode& n) {
    budget_.spent +=
        kValueCost + kIndentCost * depth_ + (n.kind == YamlNodeKind::Scalar ? n.textLen : 0);
    return budget_.spent <= budget_.allowance;
  }

  static Result<void> tooLarge() {
    return fail("yaml: document is too large after expanding aliases");
  }

  // Converts the next entry of the container `f` on top of the stack: its key (in a
  // mapping), then its value.
  Result<void> step(Frame& f) {
    const YamlArena* arena = f.arena;
    uint32_t child = f.next;
    if (f.isMap && mergeKeys_ && isMergeKey(*arena, child)) {
      release_.passed(arena, child);
      uint32_t value = arena->nodes[child].next;
      f.next = arena->nodes[value].next;
      return merge(arena, value, f.map);
    }
    if (f.isMap) child = takeKey(f, child);
    const YamlNode& n = arena->nodes[child];
    f.next = n.next;
    if (isBareScalar(n)) {
      // visit's scalar case, without the call and the optional value.
      release_.passed(arena, child);
      if (!charge(n)) return tooLarge();
      if (kBuild) attach(untaggedScalar(arena->textOf(n), n.style, borrowTexts_));
      return {};
    }
    // `f` may be gone once visit has pushed a frame.
    std::optional<DataValue> value;
    if (auto r = visit(arena, child, value); !r) return r;
    if (kBuild && value) attach(std::move(*value));  // visit pushed nothing for a scalar
    return {};
  }

  // Sets the key of the mapping frame `f` from node `keyNode` and returns the index of
  // its value (a parsed mapping always has one). Keys never go through the conversion,
  // so nothing in a key can fail.
  uint32_t takeKey(Frame& f, uint32_t keyNode) {
    const YamlArena* arena = f.arena;
    release_.passed(arena, keyNode);
    const YamlNode& k = arena->nodes[keyNode];
    if (isBareScalar(k)) {
      // keyView's first case, without the call: the text, or "" for a null.
      std::string_view text = arena->textOf(k);
      f.key = k.style == ScalarStyle::Plain && isNullText(text) ? std::string_view() : text;
    } else {
      f.key = keyView(*arena, keyNode, keyScratch_);
      if (!f.key.empty() && f.key.data() == keyScratch_.data()) {
        storedKeys_.push_back(std::move(keyScratch_));
        keyScratch_.clear();
        f.key = storedKeys_.back();
      }
    }
    budget_.spent += f.key.size();
    return k.next;
  }

  // Converts one node: a scalar at once, a collection by pushing its frame. Returns the
  // finished value through `out` when there is one.
  Result<void> visit(const YamlArena* arena, uint32_t index, std::optional<DataValue>& out) {
    release_.passed(arena, index);
    auto resolved = target(arena, index);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const YamlNode* n = resolved->second;
    arena = resolved->first;
    if (!charge(*n)) return tooLarge();
    switch (n->kind) {
    case YamlNodeKind::Scalar: {
      // Only a tag can make typing fail, so a check passes over untagged scalars.
      if (arena->tagOf(*n).empty()) {
        if (kBuild) out = untaggedScalar(arena->textOf(*n), n->style, borrowTexts_);
        return {};
      }
      auto v = resolveScalar(arena->textOf(*n), n->style, arena->tagOf(*n));
      if (!v) return std::unexpected(std::move(v.error()));
      if (kBuild) out = std::move(*v);
      return {};
    }
    case YamlNodeKind::Sequence: {
      Frame f{arena, n->first, false, nullptr, nullptr, {}};
      if (kBuild) {
        f.list = newList();
        f.list->items.reserve(n->children);
      }
      stack_.push_back(std::move(f));
      ++depth_;
      return {};
    }
    case YamlNodeKind::Mapping: {
      Frame f{arena, n->first, true, nullptr, nullptr, {}};
      if (kBuild) {
        f.map = NewOrderedMap(n->children / 2);
      }
      stack_.push_back(std::move(f));
      ++depth_;
      return {};
    }
    default:
      if (kBuild) out = DataValue();
      return {};
    }
  }

  // The target of node `index`, past an alias; fails for an alias inside the collection
  // that it names.
  Result<std::pair<const YamlArena*, const YamlNode*>> target(const YamlArena* arena,
                                                              uint32_t index) {
    const YamlNode* n = &arena->nodes[index];
    if (n->kind != YamlNodeKind::Alias) return std::pair{arena, n};
    if (n->containsItself) {
      return fail("yaml: anchor '" + std::string(arena->textOf(*n)) +
                  "' refers to a collection that contains it");
    }
    const YamlArena* ta = &arena->targetArena(*n);
    return std::pair{ta, &ta->nodes[n->target]};
  }

  // Applies the value of a merge key, node `index`, to `into` (the mapping on top of
  // the stack) as the YAML 1.1 reading of kubectl does: at the place of the key, the
  // merged mapping's entries in order, each replacing what the key it sets held before;
  // for a list of mappings, the last one first, so that earlier ones win. Keys after the
  // merge key replace merged ones in turn. Each merged mapping goes on the stack as a
  // frame that fills `into`, so nested merges take no recursion.
  Result<void> merge(const YamlArena* arena, uint32_t index, MapPtr into) {
    release_.passed(arena, index);
    auto value = target(arena, index);
    if (!value) return std::unexpected(std::move(value.error()));
    auto [va, v] = *value;
    if (!charge(*v)) return tooLarge();
    auto notMappings = [] {
      return fail("yaml: map merge requires map or sequence of maps as the value");
    };
    auto push = [&](const YamlArena* a, const YamlNode& m) {
      Frame f{a, m.first, true, nullptr, into, {}};
      f.merging = true;
      stack_.push_back(std::move(f));
    };
    if (v->kind == YamlNodeKind::Mapping) {
      push(va, *v);
      return {};
    }
    // A list is taken only as written in place, never through an alias.
    if (v->kind != YamlNodeKind::Sequence || arena->nodes[index].kind == YamlNodeKind::Alias)
      return notMappings();
    // Every entry is looked at before any is applied, so a list that holds something
    // else fails whole; on the stack, the first entry lies lowest and is applied last.
    for (uint32_t item = v->first; item != YamlNode::kNone; item = va->nodes[item].next) {
      auto m = target(va, item);
      if (!m) return std::unexpected(std::move(m.error()));
      if (m->second->kind != YamlNodeKind::Mapping) return notMappings();
      if (!charge(*m->second)) return tooLarge();
      push(m->first, *m->second);
    }
    return {};
  }

  // Puts a finished value into the container on top of the stack.
  void attach(DataValue v) {
    Frame& top = stack_.back();
    if (top.isMap) {
      top.map->Set(top.currentKey(), std::move(v));
    } else {
      top.list->items.push_back(std::move(v));
    }
  }

  const YamlArena& root_;
  NodeRelease release_;
  ExpansionBudget own_;  // for a document that shares no budget with others
  ExpansionBudget& budget_;
  const bool mergeKeys_;  // merge keys are applied (see merge)
  // In a value arena the values die before the document does (see value_arena.hpp), so
  // long string values may refer to the document's text instead of copying it.
  const bool borrowTexts_;
  std::vector<Frame> stack_;
  uint64_t depth_ = 0;  // the collections open, each a level of indentation
  // Decoded !!binary keys, which are no view into an arena; a deque, so that the strings
  // stay where they are while frames refer to them.
  std::string keyScratch_;
  std::deque<std::string> storedKeys_;
};

template <bool kBuild>
Result<DataValue> convert(const YamlDocument& doc, bool releaseNodes) {
  Converter<kBuild> converter(doc, releaseNodes);
  if (doc.built) return converter.resume(*doc.built);
  return converter.run(doc.node);
}

}  // namespace

Result<DataValue> yamlToData(const YamlDocument& doc) { return convert<true>(doc, false); }

Result<DataValue> yamlToDataDropping(const YamlDocument& doc) { return convert<true>(doc, true); }

Result<void> checkYamlToData(const YamlDocument& doc) {
  auto r = convert<false>(doc, false);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

namespace {

// The entry `key` of a mapping built from the parser's events (see rootEntry).
RootEntry builtEntry(const DataValue& map, std::string_view key) {
  RootEntry entry;
  const DataValue* v = map.isMap() ? map.asMap()->find(key) : nullptr;
  if (v == nullptr) return entry;
  entry.present = true;
  if (!v->isList() && !v->isMap()) entry.scalar = *v;
  return entry;
}

}  // namespace

bool rootMerges(const YamlDocument& doc) {
  if (!doc.mergeKeys) return false;
  const YamlArena* arena = doc.arena.get();
  uint32_t node = YamlNode::kNone;
  if (doc.built) {
    // The building stops before a merge key, so only the part of a root that went into
    // the tree can hold one.
    if (doc.built->open.empty() || !doc.built->open.front().container.isMap()) return false;
    node = doc.built->open.front().node;
  } else {
    node = arena->nodes[doc.node].first;
    if (node == YamlNode::kNone) return false;
    if (const YamlNode& n = arena->nodes[node]; n.kind == YamlNodeKind::Alias) {
      arena = &arena->targetArena(n);
      node = n.target;
    }
  }
  const YamlNode& root = arena->nodes[node];
  if (root.kind != YamlNodeKind::Mapping) return false;
  for (uint32_t k = root.first; k != YamlNode::kNone; k = arena->nodes[arena->nodes[k].next].next) {
    if (isMergeKey(*arena, k)) return true;
  }
  return false;
}

RootEntry rootEntry(const YamlDocument& doc, std::string_view key) {
  const YamlArena* arena = doc.arena.get();
  uint32_t node = YamlNode::kNone;
  // A root built from the parser's events holds the first entries; when the rest went
  // into the tree, the node of its open container holds the others, which come later.
  const DataValue* builtRoot = nullptr;
  if (doc.built) {
    if (doc.built->open.empty()) return builtEntry(doc.built->value, key);
    const BuiltValue::Open& root = doc.built->open.front();
    if (!root.container.isMap()) return {};
    builtRoot = &root.container;
    node = root.node;
  } else {
    node = arena->nodes[doc.node].first;
  }
  auto resolve = [&](uint32_t index) {
    const YamlNode& n = arena->nodes[index];
    if (n.kind != YamlNodeKind::Alias) return index;
    arena = &arena->targetArena(n);
    return n.target;
  };
  if (node == YamlNode::kNone) return {};
  node = resolve(node);
  const YamlArena* mapArena = arena;
  const YamlNode& root = mapArena->nodes[node];
  if (root.kind != YamlNodeKind::Mapping) return {};
  RootEntry entry;
  uint32_t last = YamlNode::kNone;
  std::string store;
  for (uint32_t k = root.first; k != YamlNode::kNone;
       k = mapArena->nodes[mapArena->nodes[k].next].next) {
    if (keyView(*mapArena, k, store) == key) last = mapArena->nodes[k].next;
  }
  if (last == YamlNode::kNone) return builtRoot ? builtEntry(*builtRoot, key) : RootEntry();
  entry.present = true;
  arena = mapArena;
  uint32_t value = resolve(last);
  const YamlNode& n = arena->nodes[value];
  if (n.kind == YamlNodeKind::Scalar) {
    auto typed = resolveScalar(arena->textOf(n), n.style, arena->tagOf(n));
    if (typed) entry.scalar = std::move(*typed);
  }
  return entry;
}

}  // namespace crdforge
