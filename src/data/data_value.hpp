// DataValue: the dynamically typed value that holds one converted YAML document.
//
// Scalars (null, boolean, signed and unsigned integers, float, byte string, timestamp)
// are plain values: copying a DataValue copies them. Lists and mappings are held by
// reference: copying a DataValue copies the reference, so a change made through one
// copy shows through all. Trees have no cycles.
//
// The value is 24 bytes: a kind byte, a short-string length byte and a 16-byte payload.
// Strings of up to 15 bytes live inline; longer ones own a heap buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "data/value_arena.hpp"

namespace crdforge {

class OrderedMap;
struct List;

/// Copies `n` bytes, at most 16, as two overlapping fixed-size copies instead of a call
/// with a variable length: inline texts (most keys and short strings) are short. Reads
/// and writes only the `n` bytes themselves.
inline void copyShort(char* dst, const char* src, size_t n) noexcept {
  if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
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
  int32_t offsetSeconds = 0;  // east of UTC is positive

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};
static_assert(sizeof(Timestamp) <= 16);

using ListPtr = std::shared_ptr<List>;
using MapPtr = std::shared_ptr<OrderedMap>;

class DataValue {
 public:
  DataValue() noexcept { payload_.i = 0; }  // null
  DataValue(std::nullptr_t) noexcept : DataValue() {}
  static DataValue boolean(bool b) noexcept;
  static DataValue integer(int64_t i) noexcept;
  static DataValue unsignedInteger(uint64_t u) noexcept;
  static DataValue floating(double d) noexcept;
  static DataValue string(std::string_view s);
  /// A string that refers to the bytes of `s` instead of copying them (a text shorter
  /// than 16 bytes is stored inline all the same). Only for values that die before those
  /// bytes do: the values of a ValueArenaScope, borrowing the text of the YAML document
  /// that they are converted from (see value_arena.hpp). Copies of it own their bytes.
  static DataValue unownedString(std::string_view s) noexcept;
  static DataValue timestamp(const Timestamp& t) noexcept;
  static DataValue list(ListPtr l) noexcept;
  static DataValue map(MapPtr m) noexcept;

  DataValue(const DataValue& other);
  // Moves and destruction run for every value a tree holds, so they are inline, and
  // plain scalars take the short way.
  DataValue(DataValue&& other) noexcept { moveFrom(std::move(other)); }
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
  std::string_view asString() const noexcept;
  /// Strings: whether the bytes are inline, so that 16 bytes are readable from
  /// asString().data().
  bool isInlineString() const noexcept { return inlineLen_ < kArenaString; }
  const Timestamp& asTimestamp() const noexcept { return payload_.t; }
  const ListPtr& asList() const noexcept { return payload_.list; }
  const MapPtr& asMap() const noexcept { return payload_.map; }

  /// String equality without building a std::string; false for non-strings.
  bool equalsString(std::string_view s) const noexcept { return isString() && asString() == s; }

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
  void setLongString(std::string_view s);
  void destroy() noexcept;
  void copyFrom(const DataValue& other);
  void moveFrom(DataValue&& other) noexcept {
    kind_ = other.kind_;
    inlineLen_ = other.inlineLen_;
    if (kind_ == DataKind::List) {
      new (&payload_.list) ListPtr(std::move(other.payload_.list));
      other.payload_.list.~ListPtr();
    } else if (kind_ == DataKind::Map) {
      new (&payload_.map) MapPtr(std::move(other.payload_.map));
      other.payload_.map.~MapPtr();
    } else {
      // Scalars, inline and heap strings are trivially relocatable.
      std::memcpy(static_cast<void*>(&payload_), static_cast<const void*>(&other.payload_),
                  sizeof(payload_));
    }
    other.kind_ = DataKind::Null;
    other.inlineLen_ = 0;
    other.payload_.i = 0;
  }

  struct HeapString {
    char* data;
    uint64_t size;
  };
  union Payload {
    Payload() noexcept : i(0) {}
    ~Payload() {}
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    Timestamp t;
    char inlineText[16];
    HeapString heap;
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

  DataKind kind_ = DataKind::Null;
  // Strings: the length when inline, kHeapString or kArenaString (arena room or unowned
  // bytes) when out of line.
  uint8_t inlineLen_ = 0;
  Payload payload_;
};
static_assert(sizeof(DataValue) <= 24, "DataValue must stay compact");

/// The items of a list: on the heap, or in the arena of the list (see value_arena.hpp).
using DataValues = std::vector<DataValue, ValueAllocator<DataValue>>;

/// A YAML sequence. Held by reference through ListPtr.
struct List {
  DataValues items;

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

/// Releases every list and mapping below `values` without recursion per level and
/// without allocating (so also when memory is exhausted); used by the destructor of List.
void dismantleChildren(DataValues& values) noexcept;

}  // namespace crdforge
