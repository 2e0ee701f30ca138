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
  } else if (kind_ == DataKind::List && !payload_.list.isKeptForProcess() &&
             payload_.list->items.get_allocator().arena() != arena) {
    what = "list";
  } else if (kind_ == DataKind::Map && !payload_.map.isKeptForProcess() &&
             payload_.map->arena() != arena) {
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
  if (s.size() <= kInlineMax) {
    v.setInline(s);
  } else {
    v.setLongString(s);
  }
  return v;
}

DataValue DataValue::unownedString(std::string_view s) noexcept {
  DataValue v;
  v.kind_ = DataKind::String;
  if (s.size() <= kInlineMax) {
    v.setInline(s);
  } else {
    v.setLongRoom(s.data(), s.size(), kArenaString);
  }
  return v;
}

void DataValue::setLongString(std::string_view s) {
  if (ValueArena* arena = currentValueArena()) {
    char* data = static_cast<char*>(arena->allocate(s.size(), 1));
    std::memcpy(data, s.data(), s.size());
    setLongRoom(data, s.size(), kArenaString);
  } else {
    char* data = new char[s.size()];
    std::memcpy(data, s.data(), s.size());
    setLongRoom(data, s.size(), kHeapString);
  }
}

namespace {

// A timestamp in the 14 bytes of a value's payload: the fields as they are, then the
// nanoseconds and 24 bits of the offset (a written offset is at most 24 hours and 60
// minutes, far inside them).
constexpr size_t kNanosAt = 7;
constexpr size_t kOffsetAt = 11;

}  // namespace

DataValue DataValue::timestamp(const Timestamp& t) noexcept {
  DataValue v;
  v.kind_ = DataKind::Timestamp;
  char* b = v.bytes();
  std::memcpy(b, &t.year, 2);
  b[2] = static_cast<char>(t.month);
  b[3] = static_cast<char>(t.day);
  b[4] = static_cast<char>(t.hour);
  b[5] = static_cast<char>(t.minute);
  b[6] = static_cast<char>(t.second);
  std::memcpy(b + kNanosAt, &t.nanosecond, 4);
  auto offset = static_cast<uint32_t>(t.offsetSeconds);
  std::memcpy(b + kOffsetAt, &offset, 3);
  return v;
}

Timestamp DataValue::asTimestamp() const noexcept {
  const char* b = bytes();
  Timestamp t;
  std::memcpy(&t.year, b, 2);
  t.month = static_cast<uint8_t>(b[2]);
  t.day = static_cast<uint8_t>(b[3]);
  t.hour = static_cast<uint8_t>(b[4]);
  t.minute = static_cast<uint8_t>(b[5]);
  t.second = static_cast<uint8_t>(b[6]);
  std::memcpy(&t.nanosecond, b + kNanosAt, 4);
  uint32_t offset = 0;
  std::memcpy(&offset, b + kOffsetAt, 3);
  // Sign-extended from its 24 bits.
  t.offsetSeconds = static_cast<int32_t>(offset << 8) >> 8;
  return t;
}

DataValue DataValue::list(ListPtr l) noexcept {
  DataValue v;
  v.kind_ = DataKind::List;
  // No shared_ptr lives in the payload yet, so one is constructed in place; assigning would treat
  // the raw bytes as an old owner to release.
  new (&v.payload_.list) ListPtr(std::move(l));
  return v;
}

DataValue DataValue::map(MapPtr m) noexcept {
  DataValue v;
  v.kind_ = DataKind::Map;
  new (&v.payload_.map) MapPtr(std::move(m));
  return v;
}

DataValue::DataValue(const DataValue& other) { copyFrom(other); }

DataValue& DataValue::operator=(const DataValue& other) {
  if (this != &other) {
    DataValue copy(other);
    destroy();
    takeBytes(copy);
  }
  return *this;
}

DataValue& DataValue::operator=(DataValue&& other) noexcept {
  if (this != &other) {
    // Keep the old content alive until the new one is in place: `other` may live inside it.
    DataValue old(std::move(*this));
    takeBytes(other);
  }
  return *this;
}

void DataValue::destroy() noexcept {
  switch (kind_) {
  case DataKind::String:
    if (inlineLen_ == kHeapString) delete[] payload_.text;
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
  std::memset(static_cast<void*>(this), 0, sizeof(DataValue));
}

void DataValue::copyFrom(const DataValue& other) {
  switch (other.kind_) {
  case DataKind::String:
    if (other.inlineLen_ >= kArenaString) {
      kind_ = DataKind::String;
      setLongString(other.asString());
      return;
    }
    break;
  case DataKind::List:
    kind_ = DataKind::List;
    new (&payload_.list) ListPtr(other.payload_.list);
    return;
  case DataKind::Map:
    kind_ = DataKind::Map;
    new (&payload_.map) MapPtr(other.payload_.map);
    return;
  default:
    break;
  }
  // Scalars and inline strings are their bytes.
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(DataValue));
}

DataValue keepForProcess(DataValue tree) {
  std::vector<DataValue*> pending{&tree};
  while (!pending.empty()) {
    DataValue* v = pending.back();
    pending.pop_back();
    // Only a counted reference is marked and walked: a part already kept was reached
    // before, through another reference, and its parts are kept too.
    if (v->kind_ == DataKind::List && v->payload_.list.use_count() > 0) {
      v->payload_.list.keepForProcess();
      for (DataValue& item : v->payload_.list->items) pending.push_back(&item);
    } else if (v->kind_ == DataKind::Map && v->payload_.map.use_count() > 0) {
      v->payload_.map.keepForProcess();
      for (auto& e : v->payload_.map->entries()) pending.push_back(&e.value);
    }
  }
  return tree;
}

ListPtr newList() {
  if (ValueArena* arena = currentValueArena()) {
    // Counts nothing: an arena list is never destroyed (see value_arena.hpp), so copying
    // a reference to it touches nothing.
    return ListPtr::inArena(new (arena->allocate(sizeof(List), alignof(List))) List(arena));
  }
  return ListPtr::adopt(new List());
}

void retainRef(List* l) noexcept { ++l->refs; }

void releaseRef(List* l) noexcept {
  if (--l->refs == 0) delete l;
}

long refCount(const List* l) noexcept { return l->refs; }

namespace {

bool isLastReference(const DataValue& v) noexcept {
  // A count of 1 means that dropping `v` would destroy the container and start on its children;
  // with more holders it only lowers the count.
  return (v.isList() && v.asList().use_count() == 1) || (v.isMap() && v.asMap().use_count() == 1);
}

// The last child of a list or mapping, or nullptr when it has none left.
DataValue* lastChild(DataValue& container) noexcept {
  if (container.isList()) {
    auto& items = container.asList()->items;
    return items.empty() ? nullptr : &items.back();
  }
  auto entries = container.asMap()->entries();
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
      // This slot still sits last and holds the next link up, which must be taken before the slot
      // is dropped.
      parent = std::move(*link);
      dropLastChild(current);
    } else if (isLastReference(*child)) {
      // Say A holds only B, and B only C. Going down, B's slot in A gets null and C's slot in B
      // gets A. C is empty, so the way up frees C, takes A back out of B's slot, then frees B,
      // finds null in A's slot and ends.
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
      // Taken out first, so that pop_back() destroys a null value instead of recursing into the
      // tree.
      DataValue child = std::move(values.back());
      values.pop_back();
      dismantleTree(std::move(child));
    } else {
      values.pop_back();
    }
  }
}

void dismantleEntries(OrderedMap::Entries entries) noexcept {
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
  // Lists freed by dismantleTree() arrive here already empty, so the call ends at once instead of
  // nesting.
  if (items.get_allocator().arena() == nullptr) dismantleChildren(items);
}

}  // namespace crdforge
