// A growable run of bytes whose growth never copies a large text: past kMapFrom its room
// is a private mapping of its own, grown with mremap, which moves the pages instead of
// copying them. A std::string that grows past its capacity copies its text into new
// room, and both are resident at that moment; room reserved up front from an estimate
// only helps while the estimate holds. Room that is mapped and never written costs no
// memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace crdforge {

class TextBuffer {
 public:
  /// Room below this size comes from the heap, where a copy is cheap, a small text costs
  /// no mapping of its own (of which a process has a bounded number), and freed room is
  /// used again without fresh page faults: mapped from 256 KiB on, the corpus in one run
  /// took twice the page faults and 7% more time.
  static constexpr size_t kMapFrom = size_t{8} << 20;

  TextBuffer() = default;
  /// A copy of `text` in room of its exact size (rounded to pages when mapped).
  explicit TextBuffer(std::string_view text);
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a text is read as one

  /// Room for at least `n` bytes; the first size() bytes stay. Throws std::bad_alloc.
  void reserve(size_t n);
  /// Makes the first `n` bytes the text; `n` is at most capacity(), and any bytes past
  /// the old size must have been written.
  void setSize(size_t n) { size_ = n; }
  void clear() { size_ = 0; }
  /// Gives back the room past the text, as far as it can be given back.
  void shrinkToFit();

  friend bool operator==(const TextBuffer& a, const TextBuffer& b) { return a.view() == b.view(); }

 private:
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace crdforge
