// DataValue: the dynamically typed value that holds one converted YAML document.
//
// Scalars (null, boolean, signed and unsigned integers, float, byte string, timestamp)
// are plain values: copying a DataValue copies them. Lists and mappings are held by
// reference: copying a DataValue copies the reference, so a change made through one
// copy shows through all. Trees have no cycles.
//
// The value is 16 bytes: a documents holds millions of them, so that is what a list of
// small scalars costs. Bytes 0-13 are the payload (a scalar, a container's address, a
// string of up to 14 bytes, or a long string's address and length), byte 14 a string's
// inline length or the mark of its room, byte 15 the kind.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/value_arena.hpp"
#include "text/short_copy.hpp"

namespace crdforge {

class OrderedMap;
struct List;

/// Whether the `n` bytes at `a` and `b` are equal, for texts of one length: up to 16
/// bytes as two overlapping fixed-size words each instead of a call with a variable
/// length (keys and keywords are short). Reads only the `n` bytes themselves.
inline bool equalBytes(const char* a, const char* b, size_t n) noexcept {
  auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof(w));
    return w;
  };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    return word(a, uint64_t{}) == word(b, uint64_t{}) &&
           word(a + n - 8, uint64_t{}) == word(b + n - 8, uint64_t{});
  }
  if (n >= 4) {
    return word(a, uint32_t{}) == word(b, uint32_t{}) &&
           word(a + n - 4, uint32_t{}) == word(b + n - 4, uint32_t{});
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

enum class DataKind : uint8_t { Null, Bool, Int, Uint, Float, String, Timestamp, List, Map };

/// A calendar date and time of day at its own UTC offset, to the nanosecond.
/// The fields hold the civil time as written (not converted to UTC).
struct Timestamp {
  int16_t year = 1;
  uint8_t month = 1;   // 1..12
  uint8_t day = 1;     // 1..31
  uint8_t hour = 0;    // 0..23
  uint8_t minute = 0;  // 0..59
  uint8_t second = 0;  // 0..59
  uint32_t nanosecond = 0;
  int32_t offsetSeconds = 0;  // east of UTC is positive; a value keeps 24 bits of it

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// The reference counts of lists and mappings on the heap (defined where they are
// complete): retainRef adds one, releaseRef drops one and frees the container with the
// last, refCount tells them.
void retainRef(List* l) noexcept;
void releaseRef(List* l) noexcept;
long refCount(const List* l) noexcept;
void retainRef(OrderedMap* m) noexcept;
void releaseRef(OrderedMap* m) noexcept;
long refCount(const OrderedMap* m) noexcept;

/// A reference to a list or mapping in 8 bytes, so that a value holding one stays 16.
/// One on the heap counts its references in the container; one in a value arena, never
/// freed on its own (see value_arena.hpp), counts nothing and is marked in the low bit
/// of the address, so that copying or dropping it touches no memory at all. One kept for
/// the process (keepForProcess) counts nothing either and is marked in the next bit. Not
/// for sharing between threads: the count is a plain one, as the values of a run stay on
/// its thread.
template <class T>
class CountedRef {
 public:
  CountedRef() noexcept = default;
  CountedRef(std::nullptr_t) noexcept {}
  /// Takes over the one reference a container just made on the heap counts.
  static CountedRef adopt(T* p) noexcept { return CountedRef(reinterpret_cast<uintptr_t>(p)); }
  /// A container made in a value arena.
  static CountedRef inArena(T* p) noexcept {
    return CountedRef(reinterpret_cast<uintptr_t>(p) | kArenaBit);
  }
  CountedRef(const CountedRef& other) noexcept : bits_(other.bits_) {
    if (isCounted()) retainRef(get());
  }
  CountedRef(CountedRef&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  CountedRef& operator=(const CountedRef& other) noexcept {
    CountedRef copy(other);
    std::swap(bits_, copy.bits_);
    return *this;
  }
  CountedRef& operator=(CountedRef&& other) noexcept {
    CountedRef taken(std::move(other));
    std::swap(bits_, taken.bits_);
    return *this;
  }
  ~CountedRef() {
    if (isCounted()) releaseRef(get());
  }

  T* get() const noexcept { return reinterpret_cast<T*>(bits_ & ~kMarkBits); }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }
  explicit operator bool() const noexcept { return bits_ != 0; }
  void reset() noexcept { CountedRef().swap(*this); }
  void swap(CountedRef& other) noexcept { std::swap(bits_, other.bits_); }
  /// The references counted; 0 for an arena or process-long container, which counts none.
  long use_count() const noexcept { return isCounted() ? refCount(get()) : 0; }
  /// Whether the container lives as long as the process.
  bool isKeptForProcess() const noexcept { return (bits_ & kProcessBit) != 0; }
  /// Makes a heap container live as long as the process: the reference held is never
  /// released, and copies count nothing. An arena container keeps its mark.
  void keepForProcess() noexcept {
    static_assert(alignof(T) > kMarkBits, "the marks take the low bits of the address");
    if (isCounted()) bits_ |= kProcessBit;
  }
  friend bool operator==(const CountedRef& a, std::nullptr_t) noexcept { return a.bits_ == 0; }
  friend bool operator==(const CountedRef& a, const CountedRef& b) noexcept {
    return a.bits_ == b.bits_;
  }

 private:
  static constexpr uintptr_t kArenaBit = 1;
  static constexpr uintptr_t kProcessBit = 2;
  static constexpr uintptr_t kMarkBits = kArenaBit | kProcessBit;
  explicit CountedRef(uintptr_t bits) noexcept : bits_(bits) {}
  bool isCounted() const noexcept { return bits_ != 0 && (bits_ & kMarkBits) == 0; }

  uintptr_t bits_ = 0;
};

using ListPtr = CountedRef<List>;
using MapPtr = CountedRef<OrderedMap>;

class DataValue {
 public:
  DataValue() noexcept { std::memset(static_cast<void*>(this), 0, sizeof(DataValue)); }  // null
  DataValue(std::nullptr_t) noexcept : DataValue() {}
  static DataValue boolean(bool b) noexcept;
  static DataValue integer(int64_t i) noexcept;
  static DataValue unsignedInteger(uint64_t u) noexcept;
  static DataValue floating(double d) noexcept;
  static DataValue string(std::string_view s);
  /// A string that refers to the bytes of `s` instead of copying them (a text of up to
  /// kInlineMax bytes is stored inline all the same). Only for values that die before
  /// those bytes do: the values of a ValueArenaScope, borrowing the text of the YAML
  /// document that they are converted from (see value_arena.hpp). Copies of it own
  /// their bytes.
  static DataValue unownedString(std::string_view s) noexcept;
  static DataValue timestamp(const Timestamp& t) noexcept;
  static DataValue list(ListPtr l) noexcept;
  static DataValue map(MapPtr m) noexcept;

  DataValue(const DataValue& other);
  // Moves and destruction run for every value a tree holds, so they are inline: every
  // kind is moved by its bytes (a reference moved is not counted again).
  DataValue(DataValue&& other) noexcept { takeBytes(other); }
  DataValue& operator=(const DataValue& other);
  DataValue& operator=(DataValue&& other) noexcept;
  ~DataValue() {
    if (ownsSomething()) destroy();
  }

  DataKind kind() const noexcept { return kind_; }
  bool isNull() const noexcept { return kind_ == DataKind::Null; }
  bool isString() const noexcept { return kind_ == DataKind::String; }
  bool isList() const noexcept { return kind_ == DataKind::List; }
  bool isMap() const noexcept { return kind_ == DataKind::Map; }

  // Accessors; each requires the matching kind.
  bool asBool() const noexcept { return payload_.b; }
  int64_t asInt() const noexcept { return payload_.i; }
  uint64_t asUint() const noexcept { return payload_.u; }
  double asFloat() const noexcept { return payload_.d; }
  std::string_view asString() const noexcept {
    if (inlineLen_ >= kArenaString) return {payload_.text, longLength()};
    return {bytes(), inlineLen_};
  }
  /// Strings: whether the bytes are inline, so that 16 bytes are readable from
  /// asString().data().
  bool isInlineString() const noexcept { return inlineLen_ < kArenaString; }
  Timestamp asTimestamp() const noexcept;
  const ListPtr& asList() const noexcept { return payload_.list; }
  const MapPtr& asMap() const noexcept { return payload_.map; }

  /// String equality without building a std::string; false for non-strings.
  bool equalsString(std::string_view s) const noexcept { return isString() && asString() == s; }

  /// The longest string kept inline.
  static constexpr size_t kInlineMax = 14;

  friend DataValue keepForProcess(DataValue tree);

#if CRDFORGE_ARENA_CHECKS
  /// Aborts when this value, just put into a container in `arena`, holds memory made
  /// outside that arena: a heap string, or a list or mapping not made in it.
  void checkArena(const ValueArena* arena) const noexcept;
  friend void checkArenaRule(const DataValue& v, const ValueArena* arena) noexcept {
    v.checkArena(arena);
  }
#endif

 private:
  // An arena or unowned string owns nothing: its room goes with the arena, or belongs
  // to someone else.
  bool ownsSomething() const noexcept {
    return kind_ == DataKind::List || kind_ == DataKind::Map ||
           (kind_ == DataKind::String && inlineLen_ == kHeapString);
  }
  char* bytes() noexcept { return reinterpret_cast<char*>(this); }
  const char* bytes() const noexcept { return reinterpret_cast<const char*>(this); }
  // A long string's length, in bytes 8-13.
  size_t longLength() const noexcept {
    uint64_t word;
    std::memcpy(&word, bytes() + 8, sizeof(word));
    return static_cast<size_t>(word & ((uint64_t{1} << 48) - 1));
  }
  void setLongRoom(const char* data, size_t size, uint8_t mark) noexcept {
    payload_.text = data;
    uint64_t word = static_cast<uint64_t>(size);
    std::memcpy(bytes() + 8, &word, 6);
    inlineLen_ = mark;
  }
  void setInline(std::string_view s) noexcept {
    copyShort(bytes(), s.data(), s.size());
    inlineLen_ = static_cast<uint8_t>(s.size());
  }
  void setLongString(std::string_view s);
  void destroy() noexcept;
  void copyFrom(const DataValue& other);
  // Takes `other`'s bytes, leaving it null.
  void takeBytes(DataValue& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(DataValue));
    std::memset(static_cast<void*>(&other), 0, sizeof(DataValue));
  }

  union Payload {
    Payload() noexcept : i(0) {}
    ~Payload() {}
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    const char* text;
    ListPtr list;
    MapPtr map;
  };

  // A value of the scalar kind `kind` whose payload is `value` in `field`.
  template <class T>
  static DataValue scalar(DataKind kind, T Payload::*field, T value) noexcept {
    DataValue v;
    v.kind_ = kind;
    v.payload_.*field = value;
    return v;
  }

  static constexpr uint8_t kHeapString = 0xff;
  static constexpr uint8_t kArenaString = 0xfe;

  Payload payload_;
  // Bytes 8-13: the rest of an inline string, a long string's length or the rest of a
  // timestamp.
  char rest_[6] = {};
  // Strings: the length when inline, kHeapString or kArenaString (arena room or unowned
  // bytes) when out of line.
  uint8_t inlineLen_ = 0;
  DataKind kind_ = DataKind::Null;
};
static_assert(sizeof(DataValue) == 16, "DataValue must stay compact");
static_assert(std::endian::native == std::endian::little, "long string lengths are read as words");

/// The items of a list: on the heap, or in the arena of the list (see value_arena.hpp).
using DataValues = std::vector<DataValue, ValueAllocator<DataValue>>;

/// A YAML sequence. Held by reference through ListPtr.
struct List {
  DataValues items;
  uint32_t refs = 1;  // on the heap: the references to it (see CountedRef)

  List() = default;
  explicit List(ValueArena* arena) : items(ValueAllocator<DataValue>(arena)) {}
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  /// Dismantles deep trees iteratively so that destroying 10000 nested levels does not
  /// recurse 10000 times. (An arena list is never destroyed.)
  ~List();
};

/// A new empty list, in the current arena when there is one (see value_arena.hpp).
ListPtr newList();

/// `tree`, made on the heap, kept for as long as the process runs: no list or mapping in
/// it counts references or is ever freed from now on. Such a value outlives every arena
/// reset, so the containers of any value arena may hold it and its parts (see
/// value_arena.hpp): it serves the fixed schemas that every document refers to, made
/// once instead of once per document. The walk is iterative and visits a shared part once.
DataValue keepForProcess(DataValue tree);

/// Releases every list and mapping below `values` without recursion per level and
/// without allocating (so also when memory is exhausted); used by the destructor of List.
void dismantleChildren(DataValues& values) noexcept;

}  // namespace crdforge
