// YamlInput: the bytes of one InputStream as checked UTF-8 characters.
//
// The stream is read in chunks of kChunkSize into one buffer; the scanner walks it with a
// raw cursor and asks for more with fill(), which first drops everything before the
// cursor. UTF-16 input (known by its byte-order mark) is transcoded to UTF-8 as it is
// read, so the scanner sees UTF-8 only. Every character handed out is well formed and
// allowed; the buffer never shows half a character. The exposed bytes are followed by
// kPadding NUL bytes, so fixed lookahead needs no bounds check: a NUL means "end of
// what is buffered" (allowed input never holds a NUL).
//
// A decoding or read error does not surface at once: the characters before it stay
// readable, the input then looks exhausted, and error() holds the reading-stage error.
// So a broken byte late in the stream never hides the documents before it.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "error.hpp"
#include "input/input_stream.hpp"

namespace crdforge {

class YamlInput {
 public:
  static constexpr size_t kChunkSize = 64 * 1024;
  static constexpr size_t kPadding = 8;

  explicit YamlInput(InputStream& in);

  /// Drops the bytes before `cur`, then reads until at least `want` bytes follow `cur` or
  /// the input is exhausted. Updates `cur` and `end` (the buffer may move).
  void fill(const char*& cur, const char*& end, size_t want);
  /// No more characters will come (end of stream or a pending error).
  bool exhausted() const { return exhausted_; }
  /// The reading error that ended the input, if any.
  const std::optional<Error>& error() const { return error_; }

 private:
  enum class Encoding : unsigned char { Unknown, Utf8, Utf16Le, Utf16Be };

  void readMore();
  void readUtf8();
  void moveRawToBuffer();
  void detectEncoding();
  void validateUtf8();
  void decodeUtf16();
  void stop(const char* text);
  void ensureRoom(size_t n);

  InputStream& in_;
  Encoding encoding_ = Encoding::Unknown;
  bool streamEnded_ = false;  // the InputStream reported its end
  bool exhausted_ = false;
  std::optional<Error> error_;

  // The buffers grow without zero-filling: every byte is written before it is read (by
  // the read that fills it, or by hand for the padding), and zeroing a chunk touched
  // 64 KiB of fresh pages even for an input of a few hundred bytes.
  template <class T>
  struct UnzeroedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UnzeroedAllocator<U>;
    };
    UnzeroedAllocator() = default;
    template <class U>
    UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  using Bytes = std::vector<char, UnzeroedAllocator<char>>;

  // buf_[0, len_) are checked characters; buf_[len_, len_ + kPadding) are NULs. In UTF-8
  // the stream is read straight into buf_ after len_ and checked there; tailLen_ bytes of
  // an incomplete character wait in tail_ while the padding covers their place.
  Bytes buf_;
  size_t len_ = 0;
  size_t tailLen_ = 0;
  char tail_[4] = {};
  // Bytes read but not yet decoded: a partial UTF-8 sequence or UTF-16 unit, or (for
  // UTF-16) everything read but not transcoded.
  Bytes raw_;
  size_t rawPos_ = 0;
};

}  // namespace crdforge
