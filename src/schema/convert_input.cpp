// The per-input work: collect while reading, write only once the stream is at its end.
#include "schema/convert_input.hpp"

#include <vector>

#include "data/document_reader.hpp"
#include "schema/definitions.hpp"

namespace crdforge {

Result<void> convertInput(InputStream& in, std::string_view filenameFormat, bool denyRoot) {
  DocumentReader reader(in);
  // Only the definitions are kept; every other document is released as soon as it has
  // been looked at.
  std::vector<MapPtr> defs;
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!*doc) break;
    auto value = yamlToData(**doc);
    if (!value) return std::unexpected(std::move(value.error()));
    collectDefinitions(*value, defs);
  }
  // A malformed document anywhere in the stream has ended the work above, before any
  // file of this input was opened.
  return writeDefinitions(defs, filenameFormat, denyRoot);
}

}  // namespace crdforge
