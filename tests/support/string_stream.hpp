// A string-backed InputStream that hands out at most `chunk` bytes per read, so reader
// tests can put chunk boundaries anywhere. Optionally fails after the text with a given
// error, like a connection that breaks off.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "input/input_stream.hpp"

namespace crdforge::testing {

class StringStream : public InputStream {
 public:
  explicit StringStream(std::string text, size_t chunk = 65536,
                        std::optional<std::string> errorAtEnd = std::nullopt)
      : text_(std::move(text)), chunk_(chunk), errorAtEnd_(std::move(errorAtEnd)) {}

  Result<size_t> read(char* buffer, size_t capacity) override {
    ++reads_;
    size_t n = std::min({capacity, chunk_, text_.size() - pos_});
    if (n == 0 && errorAtEnd_) return fail(*errorAtEnd_);
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void close() override { ++closes_; }

  int closes() const { return closes_; }
  int reads() const { return reads_; }
  size_t consumed() const { return pos_; }

 private:
  std::string text_;
  size_t chunk_;
  std::optional<std::string> errorAtEnd_;
  size_t pos_ = 0;
  int reads_ = 0;
  int closes_ = 0;
};

}  // namespace crdforge::testing
