// The per-document bump allocator of values (see value_arena.hpp).
#include "data/value_arena.hpp"

#include <cstdlib>

namespace crdforge {

namespace {
thread_local ValueArena* current = nullptr;
}  // namespace

ValueArena::~ValueArena() {
  for (const Chunk& c : chunks_) std::free(c.data);
}

void* ValueArena::allocateSlow(size_t bytes, size_t align) {
  // The chunks kept from earlier documents first, in order.
  while (next_ < chunks_.size()) {
    Chunk& c = chunks_[next_++];
    cur_ = c.data;
    end_ = c.data + c.size;
    uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~uintptr_t{align - 1};
    if (p + bytes <= reinterpret_cast<uintptr_t>(end_)) {
      cur_ = reinterpret_cast<char*>(p + bytes);
      return reinterpret_cast<void*>(p);
    }
  }
  // A new chunk: at least twice the last one up to kMaxChunk, and a room of its own for
  // a request larger than that.
  size_t size = nextSize_;
  if (nextSize_ < kMaxChunk) nextSize_ *= 2;
  if (bytes + align > size) size = bytes + align;
  chunks_.reserve(chunks_.size() + 1);
  auto* data = static_cast<char*>(std::malloc(size));
  if (data == nullptr) throw std::bad_alloc();
  chunks_.push_back(Chunk{data, size});
  next_ = chunks_.size();
  held_ += size;
  uintptr_t p = (reinterpret_cast<uintptr_t>(data) + (align - 1)) & ~uintptr_t{align - 1};
  cur_ = reinterpret_cast<char*>(p + bytes);
  end_ = data + size;
  return reinterpret_cast<void*>(p);
}

void ValueArena::reset() noexcept {
  // Keep the first chunks up to kKeepBytes; a large document's extra room goes.
  size_t kept = 0;
  size_t keep = 0;
  while (keep < chunks_.size() && kept + chunks_[keep].size <= kKeepBytes) {
    kept += chunks_[keep].size;
    ++keep;
  }
  for (size_t i = keep; i < chunks_.size(); ++i) std::free(chunks_[i].data);
  chunks_.resize(keep);
  held_ = kept;
  if (keep == 0) nextSize_ = kFirstChunk;
  next_ = 0;
  cur_ = nullptr;
  end_ = nullptr;
}

ValueArena* currentValueArena() noexcept { return current; }

ValueArenaScope::ValueArenaScope(ValueArena& arena) noexcept : previous_(current) {
  current = &arena;
}

ValueArenaScope::~ValueArenaScope() { current = previous_; }

HeapValueScope::HeapValueScope() noexcept : previous_(current) { current = nullptr; }

HeapValueScope::~HeapValueScope() { current = previous_; }

}  // namespace crdforge
