// Heap room for small texts, a mapping of its own for large ones (see text_buffer.hpp).
#include "data/text_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "text/pages.hpp"

namespace crdforge {

namespace {

size_t roundToPages(size_t n) {
  size_t page = pageSize();
  if (n > SIZE_MAX - page) throw std::bad_alloc();
  return (n + page - 1) / page * page;
}

}  // namespace

TextBuffer::TextBuffer(std::string_view text) {
  reserve(text.size());
  if (!text.empty()) std::memcpy(data_, text.data(), text.size());
  size_ = text.size();
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

TextBuffer::~TextBuffer() { release(); }

// Mapped room is never smaller than kMapFrom, and heap room always is: the capacity
// tells which of the two holds the text.
void TextBuffer::release() {
  if (data_ == nullptr) return;
  if (capacity_ >= kMapFrom) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void TextBuffer::reserve(size_t n) {
  if (n <= capacity_) return;
  // Twice the room at least: a mapping grows without a copy, so the factor only sets
  // how many calls a text takes.
  size_t want = capacity_ <= SIZE_MAX / 2 && 2 * capacity_ > n ? 2 * capacity_ : n;
  if (want < kMapFrom) {
    // Not realloc, which copies all the old room: only the text is copied, and the room
    // of a cleared buffer not at all.
    void* room = std::malloc(want);
    if (room == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(room, data_, size_);
    std::free(data_);
    data_ = static_cast<char*>(room);
    capacity_ = want;
    return;
  }
  want = roundToPages(want);
  void* room;
  if (capacity_ >= kMapFrom) {
    room = ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    if (room == MAP_FAILED) throw std::bad_alloc();
  } else {
    room = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(room, data_, size_);
    std::free(data_);
  }
  data_ = static_cast<char*>(room);
  capacity_ = want;
}

void TextBuffer::shrinkToFit() {
  if (capacity_ < kMapFrom) {
    if (size_ == capacity_) return;
    if (size_ == 0) {
      release();
      return;
    }
    if (void* room = std::realloc(data_, size_)) {
      data_ = static_cast<char*>(room);
      capacity_ = size_;
    }
    return;
  }
  // The tail of a mapping is given back in place; the mapping stays at least kMapFrom,
  // so that it still counts as one.
  size_t keep = roundToPages(size_ < kMapFrom ? kMapFrom : size_);
  if (keep < capacity_ && ::munmap(data_ + keep, capacity_ - keep) == 0) capacity_ = keep;
}

}  // namespace crdforge
