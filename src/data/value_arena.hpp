// ValueArena: one bump allocator for the values of one document.
//
// The lists, mappings, long strings and long keys that the conversion of a document
// makes, and those that rendering its schemas makes, all die together once the
// document's files are rendered. So while a ValueArenaScope is open on this thread,
// newList, NewOrderedMap, DataValue::string, copies of long strings and new mapping
// keys take their room from the scope's arena instead of malloc: one pointer bump each,
// next to what was made just before. Nothing made in an arena is freed on its own:
// a ListPtr or MapPtr to an arena list or mapping is marked as such and counts no
// references (copying one touches nothing; releasing the last one destroys nothing: the
// object and its element arrays are arena memory, and so is everything they hold), and
// reset() forgets the whole document at once, with no walk over the tree. The room
// stays for the next document, so it is already in cache and mapped.
//
// The rule that keeps this safe: a value made inside a scope never outlives the reset
// that follows it, and a value made outside a scope is never put into a container made
// inside one, unless it is kept for the process (keepForProcess, data_value.hpp), which
// outlives every reset. convertInput opens a scope per document around conversion and
// rendering, which keep only texts (std::string) past it. Outside any scope, every value is on the
// heap. Debug and sanitizer builds check the second half of the rule at every value put
// into an arena container (CRDFORGE_ARENA_CHECKS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace crdforge {

class ValueArena {
 public:
  ValueArena() = default;
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;
  ~ValueArena();

  /// `bytes` of room aligned to `align` (a power of two, at most 16); throws
  /// std::bad_alloc when memory is exhausted.
  void* allocate(size_t bytes, size_t align) {
    uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~uintptr_t{align - 1};
    if (p + bytes > reinterpret_cast<uintptr_t>(end_) || cur_ == nullptr) {
      return allocateSlow(bytes, align);
    }
    cur_ = reinterpret_cast<char*>(p + bytes);
    return reinterpret_cast<void*>(p);
  }

  /// Forgets everything allocated so far. Up to kKeepBytes of room stay for reuse; the
  /// rest goes back to the system.
  void reset() noexcept;

  /// Room held, used or not.
  size_t heldBytes() const noexcept { return held_; }

  static constexpr size_t kFirstChunk = size_t{64} << 10;
  static constexpr size_t kMaxChunk = size_t{4} << 20;
  static constexpr size_t kKeepBytes = size_t{16} << 20;

 private:
  struct Chunk {
    char* data;
    size_t size;
  };
  void* allocateSlow(size_t bytes, size_t align);

  std::vector<Chunk> chunks_;
  size_t next_ = 0;  // the chunk after the one in use
  size_t held_ = 0;
  size_t nextSize_ = kFirstChunk;
  char* cur_ = nullptr;
  char* end_ = nullptr;
};

/// The arena of the innermost ValueArenaScope of this thread, or nullptr.
ValueArena* currentValueArena() noexcept;

/// Makes `arena` the current one until the scope closes.
class ValueArenaScope {
 public:
  explicit ValueArenaScope(ValueArena& arena) noexcept;
  ValueArenaScope(const ValueArenaScope&) = delete;
  ValueArenaScope& operator=(const ValueArenaScope&) = delete;
  ~ValueArenaScope();

 private:
  ValueArena* previous_;
};

/// Makes values on the heap until the scope closes, as outside every ValueArenaScope:
/// for a value made while a document is converted that outlives it (keepForProcess).
class HeapValueScope {
 public:
  HeapValueScope() noexcept;
  HeapValueScope(const HeapValueScope&) = delete;
  HeapValueScope& operator=(const HeapValueScope&) = delete;
  ~HeapValueScope();

 private:
  ValueArena* previous_;
};

#if CRDFORGE_ARENA_CHECKS
/// Aborts when `element`, just put into a container of `arena`, holds memory made
/// outside it, which the arena container would never release. The overloads for values
/// and mapping entries are found by argument-dependent lookup; other elements hold none.
template <class U>
void checkArenaRule(const U&, const ValueArena*) noexcept {}
#endif

/// The allocator of the containers inside lists and mappings: the arena it was made
/// with, or the heap when that is nullptr. Elements in arena room are never destroyed
/// one by one (see above).
template <class T>
class ValueAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  explicit ValueAllocator(ValueArena* arena = nullptr) noexcept : arena_(arena) {}
  template <class U>
  ValueAllocator(const ValueAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(size_t n) {
    if (arena_ != nullptr) return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept {
    if (arena_ == nullptr) ::operator delete(p);
  }
  template <class U>
  void destroy(U* p) noexcept {
    if (arena_ == nullptr) p->~U();
  }
#if CRDFORGE_ARENA_CHECKS
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    if (arena_ != nullptr) checkArenaRule(*p, arena_);
  }
#endif

  ValueArena* arena() const noexcept { return arena_; }

  template <class U>
  friend bool operator==(const ValueAllocator& a, const ValueAllocator<U>& b) noexcept {
    return a.arena() == b.arena();
  }

 private:
  ValueArena* arena_;
};

}  // namespace crdforge
