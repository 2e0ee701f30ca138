// Feeds arbitrary bytes through the reader, the conversion and the JSON writer, the
// path every input takes. Any crash, hang or sanitizer report is a bug: bad input must
// end with an error value.
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes_stream.hpp"
#include "data/json_text.hpp"
#include "yaml/document_reader.hpp"

namespace {

// Drops the text as the schema writer would hand it to a file, so that the memory an
// input takes is the tool's and not this harness's.
class DiscardDrain final : public crdforge::TextDrain {
 public:
  void take(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  crdforge::fuzz::BytesStream stream(data, size);
  crdforge::DocumentReader reader(stream);
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc || !*doc) break;
    auto value = crdforge::yamlToData(**doc);
    if (!value) break;
    std::string out;
    crdforge::JsonEncoder encoder(out);
    encoder.setIndent("", "  ");
    DiscardDrain drain;
    encoder.setDrain(&drain);
    if (!encoder.encode(*value)) break;
  }
  return 0;
}
