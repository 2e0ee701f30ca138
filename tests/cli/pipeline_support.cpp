/*
 * Tries the pieces in the order an end-to-end run depends on them: encoding JSON, reading and
 * converting YAML, then the built binary. The first probe with an unexpected result decides the
 * reason returned, so the later ones are not reached.
 */
#include "pipeline_support.hpp"

#include "data/document_reader.hpp"
#include "data/json_text.hpp"
#include "data/ordered_map.hpp"
#include "support/run_binary.hpp"
#include "support/string_stream.hpp"

namespace crdforge::testing {

std::string missingPipelinePiece() {
  MapPtr m = NewOrderedMap();
  m->Set("a", DataValue::integer(1));
  auto text = encodeJSON(DataValue::map(m));
  if (!text || *text != R"({"a":1})") return "the JSON writer is not available yet";

  StringStream in("a: 1\n");
  DocumentReader reader(in);
  auto doc = reader.nextDocument();
  if (!doc || !*doc) return "the YAML reader is not available yet";
  auto value = yamlToData(**doc);
  if (!value || !value->isMap()) return "the YAML conversion is not available yet";

  // The input is never created, so the exact open error shows the binary got as far as its inputs.
  TempDir dir;
  RunResult run = runCrdforge({"missing.yaml"}, dir.path());
  if (run.err != "open missing.yaml: no such file or directory\n") {
    return "the run loop is not available yet";
  }
  return "";
}

}  // namespace crdforge::testing
