// The per-input work: collect while reading, write only once the stream is at its end.
#include "schema/convert_input.hpp"

#include <new>
#include <string>
#include <vector>

#include "data/value_arena.hpp"
#include "schema/definitions.hpp"
#include "schema/strict_run.hpp"
#include "yaml/document_reader.hpp"

namespace crdforge {

namespace {

// Reads every document of `in`, rendering the schema files of each as soon as it has
// been read, while its values are at hand: only their names and encoded texts are kept,
// and the values go with the next document.
Result<void> renderDocuments(InputStream& in, const Settings& settings,
                             std::vector<RenderedSchema>& rendered, StrictInput* strict) {
  // kubectl reads its files as YAML 1.1, merge keys and all: so does the reading that
  // judges as the server.
  DocumentReader reader(in, ReadOptions{.mergeKeys = settings.kubernetesSemantics, .values = true});
  wantDefinitionValues(reader);
  // Every value of a document, those built while it is read and the rewritten ones
  // included, lives in `arena` and dies at once with the reset after the document; only
  // texts leave the scope.
  ValueArena arena;
  std::vector<MapPtr> defs;
  RenderState state;
  for (;; arena.reset()) {
    ValueArenaScope scope(arena);
    auto doc = reader.nextDocument();
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!*doc) return {};
    if (!mayHoldDefinitions(**doc)) {
      // Dropped at once anyway: only an error it would give matters.
      if (auto r = checkYamlToData(**doc); !r) return r;
      continue;
    }
    auto value = yamlToDataDropping(**doc);
    if (!value) return std::unexpected(std::move(value.error()));
    collectDefinitions(*value, defs);
    if (!defs.empty()) {
      // Room for the encoded text up front, judged by the document's text: the scratch
      // copies its text at each step of growth while it is small enough for the heap,
      // while room reserved and never written costs no memory.
      size_t hint = 2 * (*doc)->textBytes + (size_t{64} << 10);
      if (state.scratch.capacity() < hint) state.scratch.reserve(hint);
      std::vector<SchemaTarget> targets =
          planSchemaFiles(defs, settings.filenameFormat, planOptions(settings));
      if (strict) strict->checkPlanned(defs, targets, state.patterns);
      state.inputSize = (*doc)->endIndex;
      if (auto r = renderSchemaTargets(targets, settings, rendered, state); !r) return r;
    }
    defs.clear();
  }
}

Result<void> readAndWrite(InputStream& in, const Settings& settings, StrictInput* strict) {
  std::vector<RenderedSchema> rendered;
  // The reader and its buffers are gone before the first file is opened. Nothing is
  // opened before the end of the stream, so a malformed document anywhere still means
  // no file of this input.
  if (auto r = renderDocuments(in, settings, rendered, strict); !r) return r;
  // Under STRICT_RUN an input with any fault writes nothing either; its faults are
  // with the strict checks, for main to print.
  if (strict && !strict->checkRendered(rendered)) return {};
  return writeRenderedSchemas(rendered, settings);
}

}  // namespace

Result<void> convertInput(InputStream& in, const Settings& settings, StrictInput* strict) {
  try {
    return readAndWrite(in, settings, strict);
  } catch (const std::bad_alloc&) {
    // Whatever this input had built is gone by now, so the text can still be made.
    return fail("out of memory");
  }
}

}  // namespace crdforge
