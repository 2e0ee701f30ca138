// DataValue storage and the iterative dismantling of deep trees.
#include "data/data_value.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data/ordered_map.hpp"

namespace crdforge {

#if CRDFORGE_ARENA_CHECKS
void DataValue::checkArena(const ValueArena* arena) const noexcept {
  const char* what = nullptr;
  if (kind_ == DataKind::String && inlineLen_ == kHeapString) {
    what = "string";
  } else if (kind_ == DataKind::List && payload_.list->items.get_allocator().arena() != arena) {
    what = "list";
  } else if (kind_ == DataKind::Map && payload_.map->entries().get_allocator().arena() != arena) {
    what = "mapping";
  }
  if (what == nullptr) return;
  std::fprintf(stderr,
               "crdforge: a %s made outside a value arena was put into one of its "
               "containers, which would never release it\n",
               what);
  std::abort();
}
#endif

DataValue DataValue::boolean(bool b) noexcept { return scalar(DataKind::Bool, &Payload::b, b); }

DataValue DataValue::integer(int64_t i) noexcept { return scalar(DataKind::Int, &Payload::i, i); }

DataValue DataValue::unsignedInteger(uint64_t u) noexcept {
  return scalar(DataKind::Uint, &Payload::u, u);
}

DataValue DataValue::floating(double d) noexcept { return scalar(DataKind::Float, &Payload::d, d); }

DataValue DataValue::string(std::string_view s) {
  DataValue v;
  v.kind_ = DataKind::String;
  if (s.size() < sizeof(v.payload_.inlineText)) {
    copyShort(v.payload_.inlineText, s.data(), s.size());
    v.inlineLen_ = static_cast<uint8_t>(s.size());
  } else {
    v.setLongString(s);
  }
  return v;
}

DataValue DataValue::unownedString(std::string_view s) noexcept {
  DataValue v;
  v.kind_ = DataKind::String;
  if (s.size() < sizeof(v.payload_.inlineText)) {
    copyShort(v.payload_.inlineText, s.data(), s.size());
    v.inlineLen_ = static_cast<uint8_t>(s.size());
  } else {
    v.payload_.heap = HeapString{const_cast<char*>(s.data()), s.size()};
    v.inlineLen_ = kArenaString;
  }
  return v;
}

void DataValue::setLongString(std::string_view s) {
  if (ValueArena* arena = currentValueArena()) {
    char* data = static_cast<char*>(arena->allocate(s.size(), 1));
    std::memcpy(data, s.data(), s.size());
    payload_.heap = HeapString{data, s.size()};
    inlineLen_ = kArenaString;
  } else {
    char* data = new char[s.size()];
    std::memcpy(data, s.data(), s.size());
    payload_.heap = HeapString{data, s.size()};
    inlineLen_ = kHeapString;
  }
}

DataValue DataValue::timestamp(const Timestamp& t) noexcept {
  DataValue v;
  v.kind_ = DataKind::Timestamp;
  new (&v.payload_.t) Timestamp(t);
  return v;
}

DataValue DataValue::list(ListPtr l) noexcept {
  DataValue v;
  v.kind_ = DataKind::List;
  new (&v.payload_.list) ListPtr(std::move(l));
  return v;
}

DataValue DataValue::map(MapPtr m) noexcept {
  DataValue v;
  v.kind_ = DataKind::Map;
  new (&v.payload_.map) MapPtr(std::move(m));
  return v;
}

std::string_view DataValue::asString() const noexcept {
  if (inlineLen_ >= kArenaString) return {payload_.heap.data, payload_.heap.size};
  return {payload_.inlineText, inlineLen_};
}

DataValue::DataValue(const DataValue& other) { copyFrom(other); }

DataValue& DataValue::operator=(const DataValue& other) {
  if (this != &other) {
    DataValue copy(other);
    destroy();
    moveFrom(std::move(copy));
  }
  return *this;
}

DataValue& DataValue::operator=(DataValue&& other) noexcept {
  if (this != &other) {
    // Keep the old content alive until the new one is in place: `other` may live inside it.
    DataValue old(std::move(*this));
    moveFrom(std::move(other));
  }
  return *this;
}

void DataValue::destroy() noexcept {
  switch (kind_) {
  case DataKind::String:
    if (inlineLen_ == kHeapString) delete[] payload_.heap.data;
    break;
  case DataKind::List:
    payload_.list.~ListPtr();
    break;
  case DataKind::Map:
    payload_.map.~MapPtr();
    break;
  default:
    break;
  }
  kind_ = DataKind::Null;
  inlineLen_ = 0;
  payload_.i = 0;
}

void DataValue::copyFrom(const DataValue& other) {
  kind_ = other.kind_;
  inlineLen_ = other.inlineLen_;
  switch (other.kind_) {
  case DataKind::String:
    if (other.inlineLen_ >= kArenaString) {
      setLongString({other.payload_.heap.data, other.payload_.heap.size});
    } else {
      std::memcpy(payload_.inlineText, other.payload_.inlineText, sizeof(payload_.inlineText));
    }
    break;
  case DataKind::List:
    new (&payload_.list) ListPtr(other.payload_.list);
    break;
  case DataKind::Map:
    new (&payload_.map) MapPtr(other.payload_.map);
    break;
  case DataKind::Timestamp:
    new (&payload_.t) Timestamp(other.payload_.t);
    break;
  default:
    payload_.u = other.payload_.u;
    break;
  }
}

ListPtr newList() {
  if (ValueArena* arena = currentValueArena()) {
    // No control block: an arena list is never destroyed (see value_arena.hpp), so its
    // references need no count, and copying one touches nothing.
    return ListPtr(ListPtr(), new (arena->allocate(sizeof(List), alignof(List))) List(arena));
  }
  return std::make_shared<List>();
}

namespace {

bool isLastReference(const DataValue& v) noexcept {
  return (v.isList() && v.asList().use_count() == 1) || (v.isMap() && v.asMap().use_count() == 1);
}

// The last child of a list or mapping, or nullptr when it has none left.
DataValue* lastChild(DataValue& container) noexcept {
  if (container.isList()) {
    auto& items = container.asList()->items;
    return items.empty() ? nullptr : &items.back();
  }
  auto& entries = container.asMap()->entries();
  return entries.empty() ? nullptr : &entries.back().value;
}

void dropLastChild(DataValue& container) noexcept {
  if (container.isList()) {
    container.asList()->items.pop_back();
  } else {
    container.asMap()->entries().pop_back();
  }
}

// Frees the tree below `root`, a list or mapping held nowhere else, without recursion
// and without allocating: it may run while memory is exhausted, from a destructor.
// Children go from the back; before descending into a child, the slot that held it
// takes the link to the parent (pointer reversal), so the way back up is stored in the
// tree itself. Every container is thus emptied before it is destroyed.
void dismantleTree(DataValue root) noexcept {
  DataValue current = std::move(root);
  DataValue parent;  // null above the root
  for (;;) {
    DataValue* child = lastChild(current);
    if (child == nullptr) {
      if (parent.isNull()) return;
      current = std::move(parent);  // frees the emptied container
      DataValue* link = lastChild(current);
      parent = std::move(*link);
      dropLastChild(current);
    } else if (isLastReference(*child)) {
      DataValue next = std::move(*child);
      *child = std::move(parent);
      parent = std::move(current);
      current = std::move(next);
    } else {
      dropLastChild(current);
    }
  }
}

}  // namespace

void dismantleChildren(DataValues& values) noexcept {
  while (!values.empty()) {
    if (isLastReference(values.back())) {
      DataValue child = std::move(values.back());
      values.pop_back();
      dismantleTree(std::move(child));
    } else {
      values.pop_back();
    }
  }
}

void dismantleEntries(OrderedMap::Entries& entries) noexcept {
  while (!entries.empty()) {
    if (isLastReference(entries.back().value)) {
      DataValue child = std::move(entries.back().value);
      entries.pop_back();
      dismantleTree(std::move(child));
    } else {
      entries.pop_back();
    }
  }
}

List::~List() {
  if (items.get_allocator().arena() == nullptr) dismantleChildren(items);
}

}  // namespace crdforge
