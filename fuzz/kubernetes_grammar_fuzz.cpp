// Schemas and validation rules made from their grammars, through the KUBERNETES_SEMANTICS
// rewrite and the rule compiler. The bytes only steer the choices, so every input is a
// well-formed schema with rules the compiler reads, and the fuzzer spends its time on
// the shapes that grow output: nested conditions read both ways, counts on closed
// objects, embedded resources, deep patterns. The written schema must encode as JSON and
// stay within a fixed multiple of the schema's own text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/json_text.hpp"
#include "kubernetes/kubernetes_fields.hpp"
#include "kubernetes/kubernetes_rewrite.hpp"
#include "support/string_stream.hpp"
#include "yaml/document_reader.hpp"
#include "yaml/yaml_to_data.hpp"

namespace {

// The choices, one byte each; zeros once the input runs out, which end every list.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned next(unsigned n) { return pos_ < size_ ? data_[pos_++] % n : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr std::string_view kFields[] = {"a", "b", "n", "on", "m", "l", "o"};

// A boolean CEL expression over the fields of `object` below, `depth` levels at most.
std::string rule(Choices& c, int depth) {
  if (depth <= 0) {
    std::string f(kFields[c.next(std::size(kFields))]);
    switch (c.next(4)) {
    case 0:
      return "has(self." + f + ")";
    case 1:
      return "self.a.startsWith('x')";
    case 2:
      return "self.n > " + std::to_string(c.next(10));
    default:
      return "size(self.l) <= " + std::to_string(c.next(5));
    }
  }
  // Each operand is drawn in a statement of its own: the operands of one expression
  // are evaluated in no fixed order, and a finding must replay alike in every build.
  unsigned form = c.next(8);
  std::string a = form <= 4 ? rule(c, depth - 1) : "";
  std::string b = form <= 3 ? rule(c, depth - 1) : "";
  std::string third = form == 1 ? rule(c, depth - 1) : "";
  switch (form) {
  case 0:
    return "(" + a + " == " + b + ")";
  case 1:
    return "(" + a + " ? " + b + " : " + third + ")";
  case 2:
    return "(" + a + " && " + b + ")";
  case 3:
    return "(" + a + " || " + b + ")";
  case 4:
    return "!" + a;
  case 5: {
    std::string tail = c.next(2) ? "k.endsWith('z')" : "k.size() > 2";
    return "self.m.all(k, k.startsWith('y') == " + tail + ")";
  }
  case 6:
    return "self.l.exists(x, x == 'q')";
  default: {
    std::string bound = std::to_string(c.next(3));
    return "(has(self.b) ? 1 : 0) + (has(self.n) ? 1 : 0) <= " + bound;
  }
  }
}

std::string pattern(Choices& c) {
  unsigned depth = c.next(4) == 0 ? 990 + c.next(20) : c.next(8);
  return std::string(depth, '(') + "a" + std::string(depth, ')');
}

// A schema in JSON, `depth` levels of objects at most.
std::string schema(Choices& c, int depth) {
  std::string props;
  unsigned fields = 1 + c.next(std::size(kFields));
  for (unsigned i = 0; i < fields; ++i) {
    std::string f(kFields[i]);
    std::string s;
    switch (i) {
    case 0:
      s = R"({"type":"string","pattern":")" + pattern(c) + "\"}";
      break;
    case 1:
      s = c.next(2) ? R"({"type":"string","default":"d"})" : R"({"type":"string","nullable":true})";
      break;
    case 2:
      s = R"({"type":"integer"})";
      break;
    case 3:
      s = R"({"type":"boolean","default":true})";
      break;
    case 4:
      s = R"({"type":"object","additionalProperties":{"type":"string"}})";
      break;
    case 5:
      s = c.next(2) ? R"({"type":"array","items":{"type":"string"},"x-kubernetes-list-type":"set"})"
                    : R"({"type":"array","items":{"type":"string"}})";
      break;
    default:
      s = depth > 0 ? schema(c, depth - 1)
                    : R"({"type":"object","x-kubernetes-embedded-resource":true,)"
                      R"("x-kubernetes-preserve-unknown-fields":true})";
    }
    props += (props.empty() ? "" : ",") + ("\"" + f + "\":") + s;
  }
  std::string out = R"({"type":"object","properties":{)" + props + "}";
  if (c.next(2)) out += R"(,"required":["a","n"])";
  if (c.next(3) == 0) out += ",\"maxProperties\":" + std::to_string(c.next(3));
  if (c.next(3) == 0) out += R"(,"x-kubernetes-embedded-resource":true)";
  unsigned rules = c.next(3);
  if (rules) {
    out += R"(,"x-kubernetes-validations":[)";
    for (unsigned r = 0; r < rules; ++r) {
      int ruleDepth = static_cast<int>(c.next(12));
      std::string text = rule(c, ruleDepth);
      out += (r ? "," : "") + std::string(R"({"rule":")") + text + "\"}";
    }
    out += "]";
  }
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices c(data, size);
  std::string text = schema(c, static_cast<int>(c.next(4)));
  crdforge::testing::StringStream in{text};
  crdforge::DocumentReader reader(in);
  auto doc = reader.nextDocument();
  if (!doc || !*doc) __builtin_trap();
  auto value = crdforge::yamlToData(**doc);
  if (!value) __builtin_trap();
  crdforge::ResourceVersion resource;
  resource.apiVersion = "example.com/v1";
  resource.kind = "W";
  resource.statusSubresource = c.next(2) != 0;
  crdforge::PatternMemo patterns;
  crdforge::ServerChecks checks(patterns);
  crdforge::DataValue written = crdforge::kubernetesSchema(*value, resource, checks);
  std::string json;
  if (!crdforge::encodeCompact(written, json)) __builtin_trap();
  // The fixed schemas of a root and of each embedded resource (ObjectMeta and the
  // resource fields) come on top of what the schema's own text can make; a compiled rule
  // costs at most 192 bytes a byte of its text.
  constexpr size_t kFixed = 256 * 1024;
  if (json.size() > kFixed + 256 * text.size()) __builtin_trap();
  return 0;
}
