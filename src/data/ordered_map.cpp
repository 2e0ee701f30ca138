// OrderedMap: insertion-ordered entries with an index only for large maps.
#include "data/ordered_map.hpp"

#include <functional>

namespace crdforge {

namespace {
size_t hashKey(std::string_view k) { return std::hash<std::string_view>{}(k); }
}  // namespace

OrderedMap::~OrderedMap() {
  // Move the values into a plain vector so the shared dismantling code can walk them.
  std::vector<DataValue> values;
  bool any = false;
  for (auto& e : entries_) {
    if (e.value.isList() || e.value.isMap()) {
      any = true;
      break;
    }
  }
  if (!any) return;
  values.reserve(entries_.size());
  for (auto& e : entries_) values.push_back(std::move(e.value));
  dismantleChildren(values);
}

void OrderedMap::buildIndex() const {
  index_ = std::make_unique<std::unordered_multimap<size_t, size_t>>();
  index_->reserve(entries_.size() * 2);
  for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(hashKey(entries_[i].key), i);
}

ptrdiff_t OrderedMap::position(std::string_view k) const {
  if (entries_.size() <= kIndexThreshold) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key == k) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  if (!index_) buildIndex();
  auto [first, last] = index_->equal_range(hashKey(k));
  for (auto it = first; it != last; ++it) {
    if (entries_[it->second].key == k) return static_cast<ptrdiff_t>(it->second);
  }
  return -1;
}

const DataValue* OrderedMap::find(std::string_view k) const {
  ptrdiff_t i = position(k);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
}

DataValue* OrderedMap::find(std::string_view k) {
  ptrdiff_t i = position(k);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].value;
}

std::pair<DataValue, bool> OrderedMap::Get(std::string_view k) const {
  const DataValue* v = find(k);
  if (!v) return {DataValue(), false};
  return {*v, true};
}

void OrderedMap::Set(std::string_view k, DataValue v) {
  if (DataValue* present = find(k)) {
    *present = std::move(v);
    return;
  }
  appendNew(k, std::move(v));
}

void OrderedMap::appendNew(std::string_view k, DataValue v) {
  entries_.push_back(Entry{std::string(k), std::move(v)});
  if (index_) index_->emplace(hashKey(entries_.back().key), entries_.size() - 1);
}

std::vector<std::string_view> OrderedMap::Keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(entries_.size());
  for (const auto& e : entries_) keys.push_back(e.key);
  return keys;
}

MapPtr NewOrderedMap() { return std::make_shared<OrderedMap>(); }

}  // namespace crdforge
