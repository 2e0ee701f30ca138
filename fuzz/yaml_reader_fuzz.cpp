// Feeds arbitrary bytes through the reader, the conversion and the JSON writer, the
// path every input takes. Any crash, hang or sanitizer report is a bug: bad input must
// end with an error value. The stream hands out odd-sized pieces so that chunk
// boundaries fall everywhere.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "input/input_stream.hpp"
#include "yaml/document_reader.hpp"
#include "data/json_text.hpp"

namespace {

class BytesStream : public crdforge::InputStream {
 public:
  BytesStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  crdforge::Result<size_t> read(char* buffer, size_t capacity) override {
    size_t n = std::min({capacity, size_ - pos_, static_cast<size_t>(1 + pos_ % 7)});
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  void close() override {}

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesStream stream(data, size);
  crdforge::DocumentReader reader(stream);
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc || !*doc) break;
    auto value = crdforge::yamlToData(**doc);
    if (!value) break;
    std::string out;
    crdforge::JsonEncoder encoder(out);
    encoder.setIndent("", "  ");
    if (!encoder.encode(*value)) break;
  }
  return 0;
}
