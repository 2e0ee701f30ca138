// YamlNodeBuffer (see yaml_node.hpp).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "yaml/yaml_node.hpp"

namespace crdforge {

static_assert(std::is_trivially_copyable_v<YamlNode>, "nodes are moved by realloc");

YamlNodeBuffer::~YamlNodeBuffer() { std::free(data_); }

void YamlNodeBuffer::grow() {
  size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
  void* moved = std::realloc(data_, capacity * sizeof(YamlNode));
  if (moved == nullptr) throw std::bad_alloc();
  data_ = static_cast<YamlNode*>(moved);
  capacity_ = capacity;
}

void YamlNodeBuffer::shrinkToFit() noexcept {
  if (size_ == 0 || size_ == capacity_) return;
  // Shrinking in place is what the allocator does; should it fail, the room stays.
  void* moved = std::realloc(data_, size_ * sizeof(YamlNode));
  if (moved == nullptr) return;
  data_ = static_cast<YamlNode*>(moved);
  capacity_ = size_;
}

size_t YamlNodeBuffer::capacityBytes() const noexcept { return capacity_ * sizeof(YamlNode); }

void YamlNodeBuffer::releaseBelow(size_t end) noexcept {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only pages wholly inside the array: the allocator keeps its own bookkeeping just
  // before the first node.
  auto from = (reinterpret_cast<uintptr_t>(data_) + page - 1) & ~(page - 1);
  auto to = reinterpret_cast<uintptr_t>(data_ + end) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace crdforge
