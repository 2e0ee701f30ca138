// The parts of rewriteWalk that do not depend on the policy.
#include "rewrite/rewrite_walk.hpp"

#include "data/ordered_map.hpp"

namespace crdforge {

namespace {

const DataValue& entryValue(const DataValue& container, size_t i) {
  return container.isMap() ? container.asMap()->entries()[i].value : container.asList()->items[i];
}

}  // namespace

RewriteWalkState::RewriteWalkState() {
  stack.reserve(64);  // the common depth, without growing step by step
}

DataValue WalkNode::entry(size_t i) {
  const auto& changed = walk_.changed;
  const auto& children = walk_.children;
  while (at_ < changed.size() && children[changed[at_].first].entry < i) ++at_;
  // The changed child of entry `i` that comes next, or nullptr.
  auto next = [&]() -> const WalkChild* {
    if (at_ >= changed.size()) return nullptr;
    const WalkChild& c = children[changed[at_].first];
    return c.entry == i ? &c : nullptr;
  };
  const DataValue& original = entryValue(source(), i);
  const WalkChild* child = next();
  if (!child) return original;
  if (child->element == kWholeEntry) return changed[at_++].second;
  // Element `j` as it is now: the changed value when the next change is `j`'s.
  auto element = [&](uint32_t j, const DataValue& old) -> const DataValue& {
    const WalkChild* c = next();
    return c && c->element == j ? changed[at_++].second : old;
  };
  if (original.isMap()) {
    const auto& entries = original.asMap()->entries();
    MapPtr m = NewOrderedMap(entries.size());
    for (uint32_t j = 0; j < entries.size(); ++j) {
      m->appendNew(entries[j].key, element(j, entries[j].value));
    }
    return DataValue::map(std::move(m));
  }
  const auto& items = original.asList()->items;
  ListPtr l = newList();
  l->items.reserve(items.size());
  for (uint32_t j = 0; j < items.size(); ++j) l->items.push_back(element(j, items[j]));
  return DataValue::list(std::move(l));
}

DataValue WalkNode::withChildren() {
  if (!childChanged()) return source();
  if (source().isMap()) {
    const auto& entries = source().asMap()->entries();
    MapPtr m = NewOrderedMap(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) m->appendNew(entries[i].key, entry(i));
    return DataValue::map(std::move(m));
  }
  const auto& items = source().asList()->items;
  ListPtr l = newList();
  l->items.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) l->items.push_back(entry(i));
  return DataValue::list(std::move(l));
}

}  // namespace crdforge
