// PLACEHOLDER until definition collection lands: reads every document and writes nothing.
#include "schema/convert_input.hpp"

#include "data/document_reader.hpp"

namespace crdforge {

Result<void> convertInput(InputStream& in, std::string_view, bool) {
  DocumentReader reader(in);
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!*doc) return {};
    auto value = yamlToData(**doc);
    if (!value) return std::unexpected(std::move(value.error()));
  }
}

}  // namespace crdforge
