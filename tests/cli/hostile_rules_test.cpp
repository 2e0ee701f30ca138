// Validation rules and patterns written to hurt: under KUBERNETES_SEMANTICS they are read
// and compiled, so a rule may neither crash the run nor make its output grow faster than
// its own text. What cannot be compiled within those bounds is left to the cluster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge {
namespace {

using testing::runCrdforge;
using testing::RunResult;
using testing::TempDir;

// A definition whose resources hold, under "spec", fields a, b, c (strings), m (a map of
// strings) and p, with `rule` on that object and `pattern` on p.
std::string definition(const std::string& rule, const std::string& pattern = "x") {
  std::string escaped;
  for (char c : rule) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "apiVersion: apiextensions.k8s.io/v1\n"
         "kind: CustomResourceDefinition\n"
         "metadata: {name: ws.example.com}\n"
         "spec:\n"
         "  group: example.com\n"
         "  names: {kind: W, plural: ws, singular: w, listKind: WList}\n"
         "  scope: Namespaced\n"
         "  versions:\n"
         "  - name: v1\n"
         "    served: true\n"
         "    storage: true\n"
         "    schema:\n"
         "      openAPIV3Schema:\n"
         "        type: object\n"
         "        properties:\n"
         "          spec:\n"
         "            type: object\n"
         "            properties:\n"
         "              a: {type: string}\n"
         "              b: {type: string}\n"
         "              c: {type: string}\n"
         "              m: {type: object, additionalProperties: {type: string}}\n"
         "              p: {type: string, pattern: '" +
         pattern +
         "'}\n"
         "            x-kubernetes-validations:\n"
         "            - rule: \"" +
         escaped + "\"\n";
}

struct Written {
  RunResult run;
  std::string schema;
};

Written convert(const std::string& input) {
  TempDir dir;
  std::string path = dir.write("crd.yaml", input);
  RunResult run = runCrdforge({path}, dir.path(), {{"KUBERNETES_SEMANTICS", "1"}});
  return {run, dir.read("w_v1.json")};
}

std::string repeated(const std::string& head, const std::string& link, int times) {
  std::string s = head;
  for (int i = 0; i < times; ++i) s += link;
  return s;
}

// Each link of a chain made the parser's tree one level taller, and the walks over that
// tree recursed once per level until the stack ran out.
TEST(HostileRules, LongChainsAreLeftToTheCluster) {
  const std::vector<std::string> rules = {
      repeated("true", " || true", 10000),
      repeated("true", " && true", 10000),
      repeated("true", " == true", 10000),
      repeated("self", ".a", 40000) + " == 'x'",
      repeated("size(self.a)", " + 1", 40000) + " > 0",
      repeated("self.a", ".size()", 40000),
      repeated("oldSelf", ".a", 40000) + " == self.a",
      repeated("quantity(self.a)", ".a", 40000),
  };
  Written benign = convert(definition("self.a == 'x'"));
  ASSERT_EQ(benign.run.status, 0) << benign.run.err;
  for (const std::string& rule : rules) {
    Written w = convert(definition(rule));
    EXPECT_EQ(w.run.signal, 0) << rule.substr(0, 40);
    EXPECT_EQ(w.run.status, 0) << rule.substr(0, 40) << w.run.err;
    EXPECT_FALSE(w.schema.empty()) << rule.substr(0, 40);
  }
}

// A rule that reads a condition both ways doubles its compiled keywords per level of
// nesting; the output stays within a small factor of what a flat rule of the same length
// writes.
TEST(HostileRules, CompiledRulesGrowLinearlyWithTheirText) {
  auto nest = [](const std::string& leaf, const std::string& wrap, int levels) {
    std::string r = leaf;
    for (int i = 0; i < levels; ++i) {
      std::string next;
      for (char c : wrap) {
        if (c == '@') {
          next += r;
        } else {
          next += c;
        }
      }
      r = next;
    }
    return r;
  };
  const std::vector<std::string> hostile = {
      nest("has(self.a)", "(@ == has(self.b))", 24),
      nest("has(self.a)", "((@) ? has(self.b) : has(self.c))", 24),
      "self.m.all(k, " + nest("k.startsWith('x')", "(@ == k.startsWith('y'))", 24) + ")",
  };
  for (const std::string& rule : hostile) {
    // The benign twin: a flat conjunction of the same length.
    std::string flat = "has(self.a)";
    while (flat.size() < rule.size()) flat += " && has(self.b)";
    Written twin = convert(definition(flat));
    Written w = convert(definition(rule));
    ASSERT_EQ(twin.run.status, 0) << twin.run.err;
    EXPECT_EQ(w.run.status, 0) << w.run.err;
    EXPECT_LE(w.schema.size(), 4 * twin.schema.size()) << rule.substr(0, 60);
  }
}

// The server's regexp package refuses a pattern nested 1,000 groups deep, so no object of
// the kind is accepted; the written pattern matches nothing, as for every pattern it
// refuses.
TEST(HostileRules, PatternsNestedPastTheServersLimitMatchNothing) {
  std::string deep = std::string(1000, '(') + "a" + std::string(1000, ')');
  Written w = convert(definition("self.a == 'x'", deep));
  ASSERT_EQ(w.run.status, 0) << w.run.err;
  EXPECT_NE(w.schema.find(R"("pattern": "[^\\s\\S]")"), std::string::npos);
  std::string kept = std::string(999, '(') + "a" + std::string(999, ')');
  Written k = convert(definition("self.a == 'x'", kept));
  ASSERT_EQ(k.run.status, 0) << k.run.err;
  EXPECT_NE(k.schema.find(kept), std::string::npos);
}

}  // namespace
}  // namespace crdforge
