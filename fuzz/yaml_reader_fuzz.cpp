// Feeds arbitrary bytes through the reader, the conversion and the JSON writer, the
// path every input takes. Any crash, hang or sanitizer report is a bug: bad input must
// end with an error value. The indented text is laid out piece by piece from its lines
// without indentation, as schema files are, and for small texts it must equal what the
// tests' literal encoder (tests/support/json_oracle) writes for the tree itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bytes_stream.hpp"
#include "data/json_layout.hpp"
#include "data/json_text.hpp"
#include "support/json_oracle.hpp"
#include "yaml/document_reader.hpp"

namespace {

// Past this much text of lines the whole indented text is not made at once: it grows
// with the square of the depth.
constexpr size_t kCompareUpTo = 4096;

void writeOut(const crdforge::DataValue& value) {
  crdforge::TextBuffer lines;
  auto indents = crdforge::encodeLines(value, lines);
  if (!indents) return;
  std::string piece;
  std::string laidOut;
  crdforge::IndentedLayout layout(lines, "  ");
  bool more = true;
  uint64_t size = 0;
  while (more) {
    piece.clear();
    more = layout.next(piece, 1 << 16);
    size += piece.size();
    if (lines.size() <= kCompareUpTo) laidOut += piece;
  }
  // The bound on what an input writes counts the same bytes without laying them out.
  if (lines.size() + *indents * 2 != size) std::abort();
  if (lines.size() > kCompareUpTo) return;
  std::string indented;
  crdforge::testing::JsonEncoder encoder(indented);
  encoder.setIndent("", "  ");
  if (!encoder.encode(value) || indented != laidOut) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  crdforge::fuzz::BytesStream stream(data, size);
  // Inputs of odd size are read with merge keys applied, as KUBERNETES_SEMANTICS reads.
  crdforge::DocumentReader reader(stream, crdforge::ReadOptions{.mergeKeys = size % 2 == 1});
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc || !*doc) break;
    auto value = crdforge::yamlToData(**doc);
    if (!value) break;
    writeOut(*value);
  }
  return 0;
}
