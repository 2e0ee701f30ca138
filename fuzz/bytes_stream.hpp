// An InputStream over the fuzzer's bytes that hands them out in odd-sized pieces, so
// that chunk boundaries fall everywhere in the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "input/input_stream.hpp"

namespace crdforge::fuzz {

class BytesStream : public InputStream {
 public:
  BytesStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  Result<size_t> read(char* buffer, size_t capacity) override {
    size_t n = std::min({capacity, size_ - pos_, static_cast<size_t>(1 + pos_ % 7)});
    if (n > 0) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  void close() override {}

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace crdforge::fuzz
