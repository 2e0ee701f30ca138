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
  // Each document's schema files are rendered as soon as it has been read, while its
  // tree is at hand, and only their names and compact texts are kept; the tree goes
  // with the next document. Nothing is opened before the end of the stream, so a
  // malformed document anywhere still means no file of this input.
  std::vector<RenderedSchema> rendered;
  std::vector<MapPtr> defs;
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!*doc) break;
    if (!mayHoldDefinitions(**doc)) {
      // Dropped at once anyway: only an error it would give matters.
      if (auto r = checkYamlToData(**doc); !r) return r;
      continue;
    }
    auto value = yamlToData(**doc);
    if (!value) return std::unexpected(std::move(value.error()));
    defs.clear();
    collectDefinitions(*value, defs);
    if (defs.empty()) continue;
    renderSchemaTargets(planSchemaFiles(defs, settings.filenameFormat), settings, rendered);
  }
  return writeRenderedSchemas(rendered);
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
