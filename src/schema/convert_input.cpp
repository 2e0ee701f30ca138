// The per-input work: collect while reading, write only once the stream is at its end.
#include "schema/convert_input.hpp"

#include <new>
#include <vector>

#include "yaml/document_reader.hpp"
#include "schema/definitions.hpp"

namespace crdforge {

namespace {

Result<void> readAndWrite(InputStream& in, const Settings& settings) {
  DocumentReader reader(in);
  // Only the schemas to write and their file names are kept: each document is planned
  // as soon as it has been read, and the rest of it is released at once. Nothing
  // changes a tree before the writing starts, so planning early names the same files.
  std::vector<SchemaTarget> targets;
  std::vector<MapPtr> defs;
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!*doc) break;
    auto value = yamlToData(**doc);
    if (!value) return std::unexpected(std::move(value.error()));
    defs.clear();
    collectDefinitions(*value, defs);
    if (defs.empty()) continue;
    for (SchemaTarget& t : planSchemaFiles(defs, settings.filenameFormat)) targets.push_back(std::move(t));
  }
  defs.clear();
  // A malformed document anywhere in the stream has ended the work above, before any
  // file of this input was opened.
  return writeSchemaTargets(targets, settings);
}

}  // namespace

Result<void> convertInput(InputStream& in, const Settings& settings) {
  try {
    return readAndWrite(in, settings);
  } catch (const std::bad_alloc&) {
    // Whatever this input had built is gone by now, so the text can still be made.
    return fail("out of memory");
  }
}

}  // namespace crdforge
