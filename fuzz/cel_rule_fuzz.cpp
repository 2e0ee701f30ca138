// A validation rule through the CEL parser and the rule compiler: the first byte picks
// the schema node the rule stands on (an object with fields of every kind, a string, a
// list, a map, a nullable integer), the rest is the rule's text. A compiled rule must
// come out the same twice and encode as JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "cel/cel_compiler.hpp"
#include "cel/cel_parser.hpp"
#include "data/json_text.hpp"
#include "data/ordered_map.hpp"
#include "support/string_stream.hpp"
#include "yaml/document_reader.hpp"
#include "yaml/yaml_to_data.hpp"

namespace {

constexpr std::string_view kNodes[] = {
    R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"string","default":"x"},
      "n":{"type":"integer"},"d":{"type":"number"},"on":{"type":"boolean"},
      "x":{"type":"object","properties":{"y":{"type":"string"}}},
      "tags":{"type":"array","items":{"type":"string"}},
      "m":{"type":"object","additionalProperties":{"type":"integer"}},
      "foo-bar":{"type":"string"},"namespace":{"type":"string"}}})",
    R"({"type":"string","maxLength":63})",
    R"({"type":"array","items":{"type":"object","properties":{"type":{"type":"string"}}}})",
    R"({"type":"object","additionalProperties":{"type":"string"}})",
    R"({"type":"integer","nullable":true})",
};

crdforge::DataValue node(size_t i) {
  static crdforge::DataValue nodes[std::size(kNodes)];
  if (nodes[i].isNull()) {
    crdforge::testing::StringStream in{std::string(kNodes[i])};
    crdforge::DocumentReader reader(in);
    auto doc = reader.nextDocument();
    nodes[i] = *crdforge::yamlToData(**doc);
  }
  return nodes[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rule(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)crdforge::parseCel(rule);
  crdforge::DataValue n = node(data[0] % std::size(kNodes));
  crdforge::CelCompiled first = crdforge::compileCelText(rule, *n.asMap());
  crdforge::CelCompiled second = crdforge::compileCelText(rule, *n.asMap());
  if (first.status != second.status || first.why != second.why) __builtin_trap();
  if (first.status == crdforge::CelStatus::Compiled) {
    std::string a, b;
    if (!crdforge::encodeCompact(first.schema, a) || !crdforge::encodeCompact(second.schema, b) ||
        a != b) {
      __builtin_trap();
    }
  }
  return 0;
}
