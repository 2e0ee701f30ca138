// OrderedMap: insertion-ordered entries with an index only for large maps.
#include "data/ordered_map.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "text/keyed_hash.hpp"

namespace crdforge {

namespace {
// Keys come from the input, so the hash is keyed by a secret of the process: with a fixed
// one, keys crafted to share a value would make every insertion probe all the others.
size_t hashKey(std::string_view k) { return keyedHash(k); }
}  // namespace

// Up to 14 bytes are stored in place with the length as the tag; a 15-byte key goes out of line,
// and its tag then says who owns the buffer.
MapKey::MapKey(std::string_view s, ValueArena* arena) {
  std::memset(bytes_, 0, sizeof(bytes_));
  if (s.size() <= kInlineMax) {
    size_t n = s.size();
    copyShort(bytes_, s.data(), n);
    bytes_[kTag] = static_cast<char>(n);
    return;
  }
  char* data =
      arena != nullptr ? static_cast<char*>(arena->allocate(s.size(), 1)) : new char[s.size()];
  std::memcpy(data, s.data(), s.size());
  std::memcpy(bytes_, &data, sizeof(data));
  uint64_t size = s.size();
  // The length goes into bytes 8 to 14, lowest byte first, so byte 15 stays free for the tag: 300
  // is stored as 44, 1 and five zeros.
  for (size_t i = 0; i < 7; ++i) bytes_[8 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  bytes_[kTag] = arena != nullptr ? kArena : kHeap;
}

MapKey::MapKey(MapKey&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
  // All zeros is an inline key of length 0, so the source's destructor does not free the buffer
  // that now belongs here.
  std::memset(other.bytes_, 0, sizeof(other.bytes_));
}

MapKey& MapKey::operator=(MapKey&& other) noexcept {
  if (this != &other) {
    // Only a heap buffer is released; an arena key's room goes back with the arena's reset.
    if (isHeap()) delete[] heapData();
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    std::memset(other.bytes_, 0, sizeof(other.bytes_));
  }
  return *this;
}

MapKey::~MapKey() {
  if (isHeap()) delete[] heapData();
}

const char* MapKey::heapData() const noexcept {
  const char* data;
  std::memcpy(&data, bytes_, sizeof(data));
  return data;
}

size_t MapKey::heapSize() const noexcept {
  uint64_t size = 0;
  for (size_t i = 0; i < 7; ++i)
    size |= uint64_t{static_cast<unsigned char>(bytes_[8 + i])} << (8 * i);
  return size;
}

OrderedMap::~OrderedMap() {
  // Only heap mappings are destroyed (an arena's room goes at once with its reset).
  freeSlots();
  dismantleEntries(entries());
  if (isOutOfLine()) ::operator delete(entryData());
}

void OrderedMap::freeSlots() const noexcept {
  uint32_t* s = slots();
  if (s == nullptr) return;
  if (arena() == nullptr) delete[](s - 1);
  slotsWord() = nullptr;
}

void OrderedMap::growTo(size_t n) {
  // Positions are 32 bits (the index holds them so, and the capacity keeps a bit); no
  // input comes near.
  if (n >= kOutOfLine) throw std::bad_alloc();
  ValueArena* a = arena();
  size_t bytes = n * sizeof(Entry);
  auto* room = static_cast<Entry*>(a != nullptr ? a->allocate(bytes, alignof(Entry))
                                                : ::operator new(bytes));
  // Keys and values hold nothing that points back into themselves: they move by their
  // bytes, and the old room is left as it is (an arena's is never given back).
  Entry* old = entryData();
  if (size_ != 0) {
    std::memcpy(static_cast<void*>(room), static_cast<const void*>(old), size_ * sizeof(Entry));
  }
  if (isOutOfLine() && a == nullptr) ::operator delete(old);
  // Inline entries past kIndexThreshold had the word of the index in front already; the
  // tail now holds that word and the address of the entries.
  if (capacity() <= kIndexThreshold) slotsWord() = nullptr;
  *reinterpret_cast<Entry**>(tail() + sizeof(void*)) = room;
  capacity_ = static_cast<uint32_t>(n) | kOutOfLine;
}

template <class K>
void OrderedMap::emplaceEntry(K&& key, DataValue v) {
  if (size_ == capacity()) growTo(size_ == 0 ? 1 : size_t{size_} * 2);
  Entry* e = new (entryData() + size_) Entry(std::forward<K>(key), arena(), std::move(v));
#if CRDFORGE_ARENA_CHECKS
  if (ValueArena* a = arena()) checkArenaRule(*e, a);
#else
  (void)e;
#endif
  ++size_;
}

void OrderedMap::buildIndex() const {
  // Sized for the room reserved, so a mapping filled to the size it was made for builds
  // its index once (in an arena an outgrown table is never given back).
  size_t size = 64;
  while (size < std::max(size_t{size_}, capacity()) * 2) size *= 2;
  freeSlots();
  ValueArena* a = arena();
  uint32_t* room =
      a != nullptr
          ? static_cast<uint32_t*>(a->allocate((size + 1) * sizeof(uint32_t), alignof(uint32_t)))
          : new uint32_t[size + 1];
  room[0] = static_cast<uint32_t>(size);
  std::memset(room + 1, 0, size * sizeof(uint32_t));
  slotsWord() = room + 1;
  for (size_t i = 0; i < size_; ++i) indexEntry(i);
}

void OrderedMap::indexEntry(size_t position) const {
  size_t mask = slotCount() - 1;
  uint32_t* s = slotsWord();
  size_t slot = hashKey(entryData()[position].key) & mask;
  while (s[slot] != 0) slot = (slot + 1) & mask;
  s[slot] = static_cast<uint32_t>(position + 1);
}

ptrdiff_t OrderedMap::position(std::string_view k) const {
  if ((keyBits_ & keyBit(k)) == 0) return -1;
  const Entry* entries = entryData();
  if (size_ <= kIndexThreshold) {
    for (size_t i = 0; i < size_; ++i) {
      if (entries[i].key == k) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  if (slots() == nullptr) buildIndex();
  const uint32_t* s = slotsWord();
  size_t mask = slotCount() - 1;
  for (size_t slot = hashKey(k) & mask; s[slot] != 0; slot = (slot + 1) & mask) {
    size_t i = s[slot] - 1;
    if (entries[i].key == k) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

const DataValue* OrderedMap::find(std::string_view k) const {
  ptrdiff_t i = position(k);
  return i < 0 ? nullptr : &entryData()[static_cast<size_t>(i)].value;
}

DataValue* OrderedMap::find(std::string_view k) {
  ptrdiff_t i = position(k);
  return i < 0 ? nullptr : &entryData()[static_cast<size_t>(i)].value;
}

std::pair<DataValue, bool> OrderedMap::Get(std::string_view k) const {
  const DataValue* v = find(k);
  if (!v) return {DataValue(), false};
  return {*v, true};
}

template <class K>
void OrderedMap::setEntry(std::string_view view, K&& key, DataValue v) {
  if (size_ <= kIndexThreshold) {
    if (DataValue* present = find(view)) {
      *present = std::move(v);
      return;
    }
    appendEntry(view, std::forward<K>(key), std::move(v));
    return;
  }
  // An indexed map hashes the key once: a new key takes the free slot its probe ended at.
  if (slots() == nullptr) buildIndex();
  size_t mask = slotCount() - 1;
  size_t slot = hashKey(view) & mask;
  for (uint32_t* s = slotsWord(); s[slot] != 0; slot = (slot + 1) & mask) {
    Entry& e = entryData()[s[slot] - 1];
    if (e.key == view) {
      e.value = std::move(v);
      return;
    }
  }
  // Growing the entries leaves the index where it is.
  emplaceEntry(std::forward<K>(key), std::move(v));
  if (size_t{size_} * 2 > slotCount()) {
    buildIndex();
  } else {
    slotsWord()[slot] = size_;
  }
}

template <class K>
void OrderedMap::appendEntry(std::string_view view, K&& key, DataValue v) {
  keyBits_ |= keyBit(view);
  emplaceEntry(std::forward<K>(key), std::move(v));
  if (slots() == nullptr) return;
  if (size_t{size_} * 2 > slotCount()) {
    buildIndex();
  } else {
    indexEntry(size_ - 1);
  }
}

template void OrderedMap::setEntry(std::string_view, std::string_view&, DataValue);
template void OrderedMap::setEntry(std::string_view, MapKey&&, DataValue);
template void OrderedMap::appendEntry(std::string_view, std::string_view&, DataValue);
template void OrderedMap::appendEntry(std::string_view, MapKey&&, DataValue);

std::vector<std::string_view> OrderedMap::Keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(size_);
  for (const auto& e : entries()) keys.push_back(e.key);
  return keys;
}

MapPtr NewOrderedMap(size_t capacity) {
  if (capacity >= OrderedMap::kOutOfLine) throw std::bad_alloc();
  size_t bytes = sizeof(OrderedMap) + OrderedMap::tailBytes(capacity);
  if (ValueArena* arena = currentValueArena()) {
    // Counts nothing, as for lists (see newList).
    void* room = arena->allocate(bytes, alignof(OrderedMap));
    return MapPtr::inArena(new (room) OrderedMap(arena, capacity));
  }
  return MapPtr::adopt(new (::operator new(bytes)) OrderedMap(nullptr, capacity));
}

const OrderedMap& OrderedMap::none() noexcept {
  // Its room with the tail of an empty mapping; never destroyed, as it never holds
  // anything.
  alignas(OrderedMap) static char room[sizeof(OrderedMap) + 2 * sizeof(void*)];
  static const OrderedMap* empty = new (room) OrderedMap(nullptr, 0);
  return *empty;
}

void retainRef(OrderedMap* m) noexcept { m->owner_ += 2; }

void releaseRef(OrderedMap* m) noexcept {
  m->owner_ -= 2;
  if (m->owner_ == 1) {
    m->~OrderedMap();
    ::operator delete(m);
  }
}

long refCount(const OrderedMap* m) noexcept { return static_cast<long>(m->owner_ >> 1); }

}  // namespace crdforge
