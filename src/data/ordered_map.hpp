// OrderedMap: the only mapping type in any tree. It remembers the order in which keys
// were first inserted; that order is the only one ever used, so nothing sorts keys.
//
// Entries sit in one contiguous array in insertion order, right after the mapping when
// it was made for their number (NewOrderedMap(n)). A hash index from key to
// position is built only once the map grows past kIndexThreshold entries; below that a
// linear scan over short keys is faster than hashing. Entries are never removed, so
// positions stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/data_value.hpp"

namespace crdforge {

/// The key of one mapping entry, in 16 bytes: up to 14 bytes inline, longer keys in a
/// heap buffer of their exact size. Trees hold millions of keys, nearly all short, so
/// this is half of a std::string and never keeps spare room.
class MapKey {
 public:
  /// A key longer than 14 bytes takes its room from `arena`, or from the heap when that
  /// is nullptr.
  MapKey(std::string_view s, ValueArena* arena);
  MapKey(MapKey&& other) noexcept;
  MapKey& operator=(MapKey&& other) noexcept;
  MapKey(const MapKey&) = delete;
  MapKey& operator=(const MapKey&) = delete;
  ~MapKey();

  std::string_view view() const noexcept {
    if (isOutOfLine()) return {heapData(), heapSize()};
    return {bytes_, static_cast<size_t>(bytes_[kTag])};
  }
  operator std::string_view() const noexcept { return view(); }
  /// Whether the key's bytes are inline: then 16 bytes are readable from view().data().
  bool isInline() const noexcept { return !isOutOfLine(); }
  friend bool operator==(const MapKey& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  // bytes_[kTag] is the inline length, kHeap or kArena; a key out of line keeps its
  // pointer in bytes 0-7 and its length in bytes 8-14.
  static constexpr size_t kTag = 15;
  static constexpr char kHeap = static_cast<char>(0xff);
  static constexpr char kArena = static_cast<char>(0xfe);
  static constexpr size_t kInlineMax = 14;

  bool isHeap() const noexcept { return bytes_[kTag] == kHeap; }
  bool isOutOfLine() const noexcept { return bytes_[kTag] == kHeap || bytes_[kTag] == kArena; }
  const char* heapData() const noexcept;
  size_t heapSize() const noexcept;

  char bytes_[16];
};
static_assert(sizeof(MapKey) == 16);

/// A new empty mapping with room for `capacity` entries, in the current arena when there
/// is one (see value_arena.hpp).
MapPtr NewOrderedMap(size_t capacity = 0);

class OrderedMap {
 public:
  struct Entry {
    Entry(std::string_view k, ValueArena* arena, DataValue v)
        : key(k, arena), value(std::move(v)) {}
    Entry(MapKey&& k, ValueArena*, DataValue v) : key(std::move(k)), value(std::move(v)) {}
    MapKey key;
    DataValue value;
#if CRDFORGE_ARENA_CHECKS
    friend void checkArenaRule(const Entry& e, const ValueArena* arena) noexcept {
      e.value.checkArena(arena);
    }
#endif
  };
  static_assert(sizeof(Entry) == 32);

  /// The entries in insertion order, as a view of the mapping that follows it as it
  /// grows: E is Entry or const Entry.
  template <class E>
  class EntriesOf {
   public:
    using Map = std::conditional_t<std::is_const_v<E>, const OrderedMap, OrderedMap>;
    explicit EntriesOf(Map* map) noexcept : map_(map) {}
    size_t size() const noexcept { return map_->size_; }
    bool empty() const noexcept { return map_->size_ == 0; }
    E* data() const noexcept { return map_->entryData(); }
    E* begin() const noexcept { return data(); }
    E* end() const noexcept { return data() + size(); }
    E& operator[](size_t i) const noexcept { return data()[i]; }
    E& front() const noexcept { return data()[0]; }
    E& back() const noexcept { return data()[size() - 1]; }
    /// Drops the last entry (for the dismantling of heap mappings).
    void pop_back() const noexcept requires(!std::is_const_v<E>) { data()[--map_->size_].~Entry(); }

   private:
    Map* map_;
  };
  using Entries = EntriesOf<Entry>;
  using ConstEntries = EntriesOf<const Entry>;

  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;

  /// An empty mapping that lives as long as the process, on no arena: the mapping that
  /// stands for an absent one.
  static const OrderedMap& none() noexcept;

  bool Has(std::string_view k) const { return find(k) != nullptr; }
  /// The value of `k` and true, or null and false for a missing key.
  std::pair<DataValue, bool> Get(std::string_view k) const;
  /// A new key goes to the end; a present key keeps its position and takes `v`.
  void Set(std::string_view k, DataValue v) {
    // A key whose bit is clear is new: most keys, without a call to look them up.
    if ((keyBits_ & keyBit(k)) == 0) {
      appendNew(k, std::move(v));
      return;
    }
    setEntry(k, k, std::move(v));
  }
  /// The same with the key made already (in the arena of the mapping, or on the heap
  /// when it has none), which the entry takes over when the key is new.
  void Set(MapKey&& k, DataValue v) {
    std::string_view view = k.view();
    if ((keyBits_ & keyBit(view)) == 0) {
      appendEntry(view, std::move(k), std::move(v));
      return;
    }
    setEntry(view, std::move(k), std::move(v));
  }
  /// Appends an entry whose key the caller knows to be absent, without looking it up.
  void appendNew(std::string_view k, DataValue v) { appendEntry(k, k, std::move(v)); }
  void appendNew(MapKey&& k, DataValue v) {
    std::string_view view = k.view();
    appendEntry(view, std::move(k), std::move(v));
  }
  std::vector<std::string_view> Keys() const;
  size_t Len() const { return size_; }

  /// Borrowed lookup without copying the value; nullptr when absent.
  const DataValue* find(std::string_view k) const;
  DataValue* find(std::string_view k);
  /// Entries in insertion order, for walks. Values may be replaced in place; keys must not
  /// change.
  ConstEntries entries() const { return ConstEntries(this); }
  Entries entries() { return Entries(this); }
  /// Room for `n` entries in all (a mapping made for its size with NewOrderedMap(n)
  /// costs less: its entries follow it).
  void reserve(size_t n) {
    if (n > capacity()) growTo(n);
  }
  /// The arena the mapping's room comes from; nullptr for the heap.
  ValueArena* arena() const noexcept {
    return (owner_ & 1) != 0 ? nullptr : reinterpret_cast<ValueArena*>(owner_);
  }

  // Measured with schema-like keys: a hit costs about 11 ns by scan and 16 ns by hash at
  // 16 entries, 19 and 21 ns at 24, 31 and 16 ns at 32. A miss (every new key) scans all
  // entries, so the switch comes a little before the break-even point.
  static constexpr size_t kIndexThreshold = 16;

 private:
  friend MapPtr NewOrderedMap(size_t capacity);
  friend void releaseRef(OrderedMap* m) noexcept;
  friend void retainRef(OrderedMap* m) noexcept;
  friend long refCount(const OrderedMap* m) noexcept;

  // Made only by NewOrderedMap, with the room of its tail (tailBytes) after it.
  OrderedMap(ValueArena* arena, size_t capacity) noexcept
      : capacity_(static_cast<uint32_t>(capacity)),
        owner_(arena != nullptr ? reinterpret_cast<uintptr_t>(arena) : kOneHeapReference) {
    if (capacity > kIndexThreshold) slotsWord() = nullptr;
  }
  ~OrderedMap();

  // The tail that follows the mapping in its room. Made for `capacity` entries, it holds
  // them (inline), after the word of the index when there are more than
  // kIndexThreshold. Once the entries outgrow it they move to an array of their own
  // (out of line), and the tail holds the word of the index and the array's address.
  static size_t tailBytes(size_t capacity) noexcept {
    size_t inlineBytes =
        (capacity > kIndexThreshold ? sizeof(void*) : 0) + capacity * sizeof(Entry);
    return inlineBytes < 2 * sizeof(void*) ? 2 * sizeof(void*) : inlineBytes;
  }
  char* tail() const noexcept {
    return const_cast<char*>(reinterpret_cast<const char*>(this)) + sizeof(OrderedMap);
  }
  bool isOutOfLine() const noexcept { return (capacity_ & kOutOfLine) != 0; }
  size_t capacity() const noexcept { return capacity_ & ~kOutOfLine; }
  Entry* entryData() const noexcept {
    if (isOutOfLine()) return *reinterpret_cast<Entry**>(tail() + sizeof(void*));
    return reinterpret_cast<Entry*>(tail() + (capacity_ > kIndexThreshold ? sizeof(void*) : 0));
  }
  // The word of the index; there is one only when the capacity passes kIndexThreshold.
  uint32_t*& slotsWord() const noexcept { return *reinterpret_cast<uint32_t**>(tail()); }
  uint32_t* slots() const noexcept { return capacity() > kIndexThreshold ? slotsWord() : nullptr; }

  ptrdiff_t position(std::string_view k) const;
  void buildIndex() const;
  // One bit per key, chosen by its length and first byte: a key whose bit is clear is
  // certainly absent, so most new keys are appended without a scan.
  static uint64_t keyBit(std::string_view k) noexcept {
    unsigned first = k.empty() ? 0u : static_cast<unsigned char>(k[0]);
    return uint64_t{1} << ((k.size() * 7 + first) & 63);
  }

  void indexEntry(size_t position) const;
  // Set and appendNew for a key given as `view` and made from `key` (the view itself, or
  // a MapKey of it).
  template <class K>
  void setEntry(std::string_view view, K&& key, DataValue v);
  template <class K>
  void appendEntry(std::string_view view, K&& key, DataValue v);
  // Puts a new entry at the end, with room for it.
  template <class K>
  void emplaceEntry(K&& key, DataValue v);
  void growTo(size_t n);
  size_t slotCount() const noexcept {
    uint32_t* s = slots();
    return s == nullptr ? 0 : s[-1];
  }
  void freeSlots() const noexcept;

  // A heap mapping's count of references n is kept as 2n+1 in owner_, where an arena
  // mapping keeps its arena (an even address).
  static constexpr uintptr_t kOneHeapReference = 3;
  // The bit of capacity_ that marks entries out of line.
  static constexpr uint32_t kOutOfLine = uint32_t{1} << 31;

  // 24 bytes and the tail: a document may hold a million small mappings. The index, once
  // the map passes kIndexThreshold, is an open-addressing table (linear probing, a power
  // of two at least twice the entries) of positions plus one, 0 marking a free slot,
  // with its size in the word before it; in the arena of the entries, or on the heap.
  // It holds positions, not views: inline keys move when the entries grow. One flat
  // array costs a third of the time of a node-based hash map per new key.
  uint32_t size_ = 0;
  uint32_t capacity_;
  uint64_t keyBits_ = 0;
  // The arena, or the references to a heap mapping (see kOneHeapReference).
  uintptr_t owner_;
};
static_assert(sizeof(OrderedMap) == 24);

/// The same as dismantleChildren, for the entries of a mapping.
void dismantleEntries(OrderedMap::Entries entries) noexcept;

/// The mapping that `v` is, or nullptr when it is missing or something else: schemas are
/// read through keywords that may hold anything.
inline const OrderedMap* mapAt(const DataValue* v) {
  return v && v->isMap() ? v->asMap().get() : nullptr;
}
/// The mapping under `key` in `m`, or nullptr (also when `m` is).
inline const OrderedMap* mapAt(const OrderedMap* m, std::string_view key) {
  return mapAt(m ? m->find(key) : nullptr);
}

}  // namespace crdforge
