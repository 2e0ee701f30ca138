// YamlNodeBuffer (see yaml_node.hpp).
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "text/pages.hpp"
#include "yaml/yaml_node.hpp"

namespace crdforge {

// Holds the nodes in one realloc-managed block whose capacity doubles when full, so a reference to
// a node may dangle after the next emplace_back or shrinkToFit.
static_assert(std::is_trivially_copyable_v<YamlNode>, "nodes are moved by realloc");

YamlNodeBuffer::~YamlNodeBuffer() { std::free(data_); }

void YamlNodeBuffer::grow() {
  size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
  void* moved = std::realloc(data_, capacity * sizeof(YamlNode));
  // A failed realloc leaves the old block valid and the members unchanged, so the destructor still
  // frees it.
  if (moved == nullptr) throw std::bad_alloc();
  data_ = static_cast<YamlNode*>(moved);
  capacity_ = capacity;
}

void YamlNodeBuffer::shrinkToFit() noexcept {
  // With no nodes, realloc to zero bytes could free the block and return null, leaving data_
  // dangling.
  if (size_ == 0 || size_ == capacity_) return;
  // Shrinking in place is what the allocator does; should it fail, the room stays.
  void* moved = std::realloc(data_, size_ * sizeof(YamlNode));
  if (moved == nullptr) return;
  data_ = static_cast<YamlNode*>(moved);
  capacity_ = size_;
}

size_t YamlNodeBuffer::capacityBytes() const noexcept { return capacity_ * sizeof(YamlNode); }

void YamlNodeBuffer::releaseBelow(size_t end) noexcept { releaseWholePages(data_, data_ + end); }

}  // namespace crdforge
