// What KUBERNETES_SEMANTICS writes and spends grows with the input, whatever its shape.
// Each case is a hostile definition and a benign one of the same size, made at run time,
// or one definition under both modes; the test compares what the tool writes for each
// (bytes of output) or the CPU time it takes on each in the same run: a ratio, never a
// size or a time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/cpu_time.hpp"
#include "support/run_binary.hpp"

namespace crdforge {
namespace {

namespace fs = std::filesystem;

using testing::bestCpuSeconds;
using testing::runCrdforge;
using testing::RunResult;
using testing::TempDir;

const std::map<std::string, std::string> kSemantics = {{"KUBERNETES_SEMANTICS", "1"}};

// A definition of one version whose schema is `schema` (JSON, which YAML reads as it is).
std::string definition(const std::string& schema) {
  return "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
         "metadata: {name: widgets.shop.example.com}\n"
         "spec:\n  group: shop.example.com\n  scope: Namespaced\n"
         "  names: {kind: Widget, plural: widgets}\n"
         "  versions:\n  - name: v1\n    served: true\n    storage: true\n"
         "    schema:\n      openAPIV3Schema: " +
         schema + "\n";
}

// The root of a resource whose "spec" is `spec`.
std::string withSpec(const std::string& spec) {
  return definition(R"({"type":"object","properties":{"spec":)" + spec + "}}");
}

std::string fieldName(size_t i) { return "f" + std::to_string(i); }

// `count` properties, each `field`.
std::string properties(size_t count, const std::string& field) {
  std::string out = "{";
  for (size_t i = 0; i < count; ++i) {
    out += (i ? ",\"" : "\"") + fieldName(i) + "\":" + field;
  }
  return out + "}";
}

struct Written {
  uintmax_t bytes = 0;
  long peakRssKb = 0;
};

// What one run over `input` writes, which must succeed.
Written written(const std::string& input, const std::map<std::string, std::string>& env) {
  TempDir dir;
  std::string path = dir.write("input.yaml", input);
  fs::create_directory(dir.path() + "/out");
  RunResult run = runCrdforge({path}, dir.path() + "/out", env);
  EXPECT_EQ(run.status, 0) << run.err;
  Written w;
  w.peakRssKb = run.peakRssKb;
  for (const auto& e : fs::directory_iterator(dir.path() + "/out")) w.bytes += e.file_size();
  return w;
}

struct OutputCase {
  const char* name;
  std::function<std::string()> hostile;
  std::function<std::string()> benign;
  double maxRatio;
};

void expectOutputsAlike(const OutputCase& c) {
  SCOPED_TRACE(c.name);
  std::string hostile = c.hostile();
  std::string benign = c.benign();
  ASSERT_EQ(hostile.size(), benign.size());
  Written h = written(hostile, kSemantics);
  Written b = written(benign, kSemantics);
  EXPECT_LE(static_cast<double>(h.bytes), c.maxRatio * static_cast<double>(b.bytes))
      << "hostile " << h.bytes << " bytes, benign " << b.bytes << " bytes";
}

TEST(KubernetesCost, AtMostOneCountedFieldIsSpelledOnceForAllFields) {
  // Before, each of the N fields had a check that named all N: 600 fields wrote 350
  // times what the same object with its bound left as written does (26 MB), now 4
  // times (each field is named twice more, deeper in the indented text).
  constexpr size_t kFields = 600;
  expectOutputsAlike({"maxProperties 1 on a closed object, against maxProperties 7 left as written",
                      [] {
                        return withSpec(R"({"type":"object","maxProperties":1,"properties":)" +
                                        properties(kFields, R"({"type":"string"})") + "}");
                      },
                      [] {
                        return withSpec(R"({"type":"object","maxProperties":7,"properties":)" +
                                        properties(kFields, R"({"type":"string"})") + "}");
                      },
                      6.0});
}

// The same definition under the default mode and under KUBERNETES_SEMANTICS.
void expectNearTheDefault(const char* name, const std::string& input, double maxRatio) {
  SCOPED_TRACE(name);
  Written semantics = written(input, kSemantics);
  Written plain = written(input, {});
  EXPECT_LE(static_cast<double>(semantics.bytes), maxRatio * static_cast<double>(plain.bytes))
      << "KUBERNETES_SEMANTICS " << semantics.bytes << " bytes, default " << plain.bytes
      << " bytes";
}

// An embedded resource that keeps unknown fields, the smallest there is.
constexpr const char* kEmbedded =
    R"({"type":"object","x-kubernetes-embedded-resource":true,"x-kubernetes-preserve-unknown-fields":true})";

TEST(KubernetesCost, ObjectMetaIsWrittenOncePerFile) {
  // Each embedded resource held a copy of ObjectMeta (and the root one more): 4,000 of
  // them wrote 66 times the default mode's bytes (43 MB), a tree of ten aliases of ten
  // aliases (four levels, 975 bytes) 60 times (145 MB). Each now refers to one copy, and
  // what stays per resource (its three fields and the two of them it requires) is about
  // four times what the default writes for it.
  expectNearTheDefault(
      "4,000 embedded resources",
      withSpec(R"({"type":"object","properties":)" + properties(4000, kEmbedded) + "}"), 6.0);
  std::string aliased = "x-anchors:\n  l0: &l0 " + std::string(kEmbedded) + "\n";
  for (int level = 1; level <= 4; ++level) {
    std::string fields;
    for (int i = 0; i < 10; ++i) {
      fields += (i ? ", p" : "p") + std::to_string(i) + ": *l" + std::to_string(level - 1);
    }
    aliased += "  l" + std::to_string(level) + ": &l" + std::to_string(level) +
               " {type: object, properties: {" + fields + "}}\n";
  }
  expectNearTheDefault("embedded resources through four levels of ten aliases",
                       aliased + definition("{type: object, properties: {spec: *l4}}"), 8.0);
}

// `text` with a comment at its end that makes it `size` bytes long.
std::string paddedTo(std::string text, size_t size) {
  if (text.size() + 2 <= size) text += "#" + std::string(size - text.size() - 2, 'x') + "\n";
  return text;
}

// Near the same time for both, as tests/cli/hostile_cost_test.cpp measures it. Before,
// the hostile inputs here took 56 and 87 times as long as their twins (each property
// looked through the whole required list, each rule's field lookup converted the name
// of every property); now each list is read once per node.
TEST(KubernetesCost, ManyRequiredFieldsAndManyRulesOverManyFieldsTakeLinearTime) {
  constexpr size_t kRequired = 60000;
  constexpr size_t kFields = 40000;
  constexpr size_t kRules = 8000;
  std::string names;
  for (size_t i = 0; i < kRequired; ++i) names += (i ? ",\"" : "\"") + fieldName(i) + "\"";
  std::string fields = properties(kRequired, R"({"type":"string"})");
  // Every property required, against the same names in a description.
  std::string required =
      withSpec(R"({"type":"object","required":[)" + names + "],\"properties\":" + fields + "}");
  std::string quoted = names;
  std::replace(quoted.begin(), quoted.end(), '"', '\'');
  std::string described = withSpec(R"({"type":"object","description":")" + quoted + "\"," +
                                   "\"properties\":" + fields + "}");
  // One node with every rule reading one of its many fields, against rules that read none.
  auto rules = [&](bool readField) {
    std::string list;
    for (size_t i = 0; i < kRules; ++i) {
      std::string rule =
          readField ? "has(self." + fieldName(i) + ")" : "'" + fieldName(i) + "' == ''";
      list += (i ? ",{\"rule\":\"" : "{\"rule\":\"") + rule + "\"}";
    }
    return withSpec(R"({"type":"object","x-kubernetes-validations":[)" + list +
                    "],\"properties\":" + properties(kFields, R"({"type":"string"})") + "}");
  };
  std::string reading = rules(true);
  std::string notReading = rules(false);
  struct Twins {
    const char* name;
    std::string hostile, benign;
  } cases[] = {
      {"60,000 required fields, against their names in a description", required, described},
      {"8,000 rules each reading one of 40,000 fields, against rules that read none", reading,
       notReading}};
  for (Twins& c : cases) {
    SCOPED_TRACE(c.name);
    size_t size = std::max(c.hostile.size(), c.benign.size());
    c.hostile = paddedTo(c.hostile, size);
    c.benign = paddedTo(c.benign, size);
    ASSERT_EQ(c.hostile.size(), c.benign.size());
    double hostile = bestCpuSeconds(c.hostile, kSemantics);
    double benign = bestCpuSeconds(c.benign, kSemantics);
    EXPECT_LE(hostile, 5.0 * benign) << "hostile " << hostile << " s, benign " << benign << " s";
  }
}

}  // namespace
}  // namespace crdforge
