/*
 * Gathers the validation rules of a corpus directory and compiles each one, so that a test can
 * measure what the compiler covers. corpusRules reads the files in path order, converts their
 * documents, collects the definitions and plans the schemas to write. walkSchemas lists the
 * mappings in schema positions of each planned tree, and every x-kubernetes-validations entry on
 * them becomes a record with the compiler's verdict.
 */
#include "cel_census_support.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "input/file_stream.hpp"
#include "schema/definitions.hpp"
#include "yaml/document_reader.hpp"
#include "yaml/yaml_to_data.hpp"

namespace crdforge::testing {

namespace {

// Every schema position below `schema` (the same positions the rewrite visits).
void walkSchemas(const DataValue& schema, std::vector<const OrderedMap*>& out) {
  std::vector<const DataValue*> pending{&schema};
  while (!pending.empty()) {
    const DataValue* v = pending.back();
    pending.pop_back();
    if (!v->isMap()) continue;
    const OrderedMap& m = *v->asMap();
    out.push_back(&m);
    for (const auto& e : m.entries()) {
      std::string_view k = e.key;
      if (k == "properties" && e.value.isMap()) {
        // The keys here are field names, not keywords, so their values are pushed and not the
        // mapping itself: a field called "items" is then not taken for the keyword.
        for (const auto& p : e.value.asMap()->entries()) pending.push_back(&p.value);
      } else if ((k == "items" || k == "additionalProperties" || k == "not") && e.value.isMap()) {
        pending.push_back(&e.value);
      } else if ((k == "items" || k == "allOf" || k == "anyOf" || k == "oneOf") &&
                 e.value.isList()) {
        for (const auto& i : e.value.asList()->items) pending.push_back(&i);
      }
    }
  }
}

}  // namespace

std::vector<CorpusRule> corpusRules(const std::string& corpusDir) {
  std::vector<CorpusRule> out;
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::directory_iterator(corpusDir)) files.push_back(f.path());
  // Directory iteration has no specified order; sorting gives the records the same order on each
  // run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    auto in = openFile(path.string());
    if (!in) continue;
    DocumentReader reader(**in);
    std::vector<MapPtr> defs;
    for (;;) {
      auto doc = reader.nextDocument();
      // An error ends the file as its last document does; definitions collected before it still
      // count.
      if (!doc || !*doc) break;
      auto value = yamlToData(**doc);
      if (!value) break;
      collectDefinitions(*value, defs);
    }
    (*in)->close();
    for (const SchemaTarget& t : planSchemaFiles(defs, "{kind}_{version}")) {
      std::vector<const OrderedMap*> nodes;
      walkSchemas(t.schema, nodes);
      for (const OrderedMap* node : nodes) {
        const DataValue* rules = node->find("x-kubernetes-validations");
        if (!rules || !rules->isList()) continue;
        for (const DataValue& r : rules->asList()->items) {
          CorpusRule c;
          c.file = path.filename().string();
          c.schema = t.filename.str();
          // `node` points into the tree of `t.schema`, and the targets die with this loop, so the
          // record, which outlives it, needs a holder of that tree.
          c.keep = t.schema;
          c.node = node;
          c.entry = r;
          const DataValue* text = r.isMap() ? r.asMap()->find("rule") : nullptr;
          c.rule = text && text->isString() ? std::string(text->asString()) : "";
          c.result = compileCelRule(r, *node);
          out.push_back(std::move(c));
        }
      }
    }
  }
  return out;
}

}  // namespace crdforge::testing
