// OrderedMap: the only mapping type in any tree. It remembers the order in which keys
// were first inserted; that order is the only one ever used, so nothing sorts keys.
//
// Entries sit in one contiguous vector in insertion order. A hash index from key to
// position is built only once the map grows past kIndexThreshold entries; below that a
// linear scan over short keys is faster than hashing. Entries are never removed, so
// positions stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

  /// The entries in insertion order: one array on the heap, or in the arena of the
  /// mapping, that only the mapping grows. 16 bytes, as a mapping holds its size and room
  /// in 32 bits each.
  class Entries {
   public:
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_t capacity() const noexcept { return capacity_; }
    Entry* data() noexcept { return data_; }
    const Entry* data() const noexcept { return data_; }
    Entry* begin() noexcept { return data_; }
    Entry* end() noexcept { return data_ + size_; }
    const Entry* begin() const noexcept { return data_; }
    const Entry* end() const noexcept { return data_ + size_; }
    Entry& operator[](size_t i) noexcept { return data_[i]; }
    const Entry& operator[](size_t i) const noexcept { return data_[i]; }
    Entry& front() noexcept { return data_[0]; }
    const Entry& front() const noexcept { return data_[0]; }
    Entry& back() noexcept { return data_[size_ - 1]; }
    const Entry& back() const noexcept { return data_[size_ - 1]; }
    /// Drops the last entry (for the dismantling of heap mappings).
    void pop_back() noexcept { data_[--size_].~Entry(); }

   private:
    friend class OrderedMap;
    Entry* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
  };

  OrderedMap() = default;
  /// A mapping whose entries, index and long keys live in `arena` (nullptr: the heap).
  explicit OrderedMap(ValueArena* arena) noexcept
      : owner_(arena != nullptr ? reinterpret_cast<uintptr_t>(arena) : kOneHeapReference) {}
  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;
  ~OrderedMap();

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
  size_t Len() const { return entries_.size(); }

  /// Borrowed lookup without copying the value; nullptr when absent.
  const DataValue* find(std::string_view k) const;
  DataValue* find(std::string_view k);
  /// Entries in insertion order, for walks. Values may be replaced in place; keys must not
  /// change.
  const Entries& entries() const { return entries_; }
  Entries& entries() { return entries_; }
  /// Room for `n` entries in all.
  void reserve(size_t n) {
    if (n > entries_.capacity_) growTo(n);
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
  size_t slotCount() const noexcept { return slots_ == nullptr ? 0 : slots_[-1]; }
  void freeSlots() const noexcept;

  // A heap mapping's count of references n is kept as 2n+1 in owner_, where an arena
  // mapping keeps its arena (an even address).
  static constexpr uintptr_t kOneHeapReference = 3;

  // 40 bytes: a document may hold a million small mappings.
  Entries entries_;
  uint64_t keyBits_ = 0;
  // The arena, or the references to a heap mapping (see kOneHeapReference).
  uintptr_t owner_ = kOneHeapReference;
  // Built once the map passes kIndexThreshold: an open-addressing table (linear probing,
  // a power of two at least twice the entries) of positions plus one, 0 marking a free
  // slot, with its size in the word before it; in the arena of the entries, or on the
  // heap. It holds positions, not views: inline keys move when the entries grow. One
  // flat array costs a third of the time of a node-based hash map per new key.
  mutable uint32_t* slots_ = nullptr;

  friend void retainRef(OrderedMap* m) noexcept;
  friend void releaseRef(OrderedMap* m) noexcept;
  friend long refCount(const OrderedMap* m) noexcept;
};
static_assert(sizeof(OrderedMap) <= 40);

/// A new empty mapping, in the current arena when there is one (see value_arena.hpp).
MapPtr NewOrderedMap();

/// The same as dismantleChildren, for the entries of a mapping.
void dismantleEntries(OrderedMap::Entries& entries) noexcept;

}  // namespace crdforge
