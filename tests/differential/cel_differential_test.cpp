// The compiled validation rules of the whole corpus, and of the shapes it lacks
// (cel_shapes.yaml beside this file), against a real CEL evaluator: every
// schema written with KUBERNETES_SEMANTICS, every rule compiled into it, judged on values
// made from its node's schema by the evaluator (the server's verdict on the rule, on the
// value as the server has it after null pruning and defaulting by the definition's own
// schema, tests/validators/cel_sources.py) beside ajv and python3-jsonschema on the
// written schema and the value as sent (tests/validators/cel_differential.*).
// Label "differential": it runs node and python far more than the tool, so the sanitizer
// run leaves it out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "support/run_binary.hpp"
#include "support/validators.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

// The first number after `label ` in `text`, or -1.
long figure(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("(^|\\s)" + label + " (\\d+)"))) return -1;
  return std::stol(m[2]);
}

TEST(CelDifferential, CompiledRulesAgreeWithTheEvaluator) {
  std::string corpus = sharedDir() + "/corpus/crds";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  TempDir work;
  std::string validators = std::string(CRDFORGE_SOURCE_DIR) + "/tests/validators";
  std::string files = work.path() + "/corpus";
  fs::create_directory(files);
  for (const auto& e : fs::directory_iterator(corpus)) {
    fs::create_symlink(e.path(), files + "/" + e.path().filename().string());
  }
  fs::create_symlink(std::string(CRDFORGE_SOURCE_DIR) + "/tests/differential/cel_shapes.yaml",
                     files + "/cel_shapes.yaml");
  // One folder per corpus file: several files define the same kind and version.
  std::string schemas = work.path() + "/schemas";
  for (const auto& e : fs::directory_iterator(files)) {
    if (e.path().extension() != ".yaml") continue;
    std::string folder = schemas + "/" + e.path().stem().string();
    fs::create_directories(folder);
    RunResult run = runCrdforge(
        {e.path().string()}, folder,
        {{"KUBERNETES_SEMANTICS", "1"}, {"FILENAME_FORMAT", "{fullgroup}_{kind}_{version}"}});
    ASSERT_EQ(run.status, 0) << e.path() << ": " << run.err;
  }
  // Every rule of the shapes the corpus lacks compiles, or they would not be judged.
  auto count = [](const std::string& text, const std::string& what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(work.read("schemas/cel_shapes/rules.example.com_shape_v1.json"),
                  "\"x-kubernetes-validations["),
            count(work.read("corpus/cel_shapes.yaml"), "- rule: "));
  std::string sources = work.path() + "/sources.json";
  RunResult read = runProgram(
      "/usr/bin/python3", {"python3", validators + "/cel_sources.py", files, sources}, work.path());
  ASSERT_EQ(read.status, 0) << read.err;
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> env{{"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"}};
  std::string cases = work.path() + "/cases.json";
  std::string probes = work.path() + "/probes";
  fs::create_directory(probes);
  RunResult node = runProgram(
      "/usr/bin/env",
      {"env", "node", validators + "/cel_differential.mjs", schemas, sources, cases, probes},
      work.path(), env);
  ASSERT_EQ(node.status, 0) << node.err;
  RunResult judge = runJudge(probes + "/requests.jsonl", work.path());
  ASSERT_EQ(judge.status, 0) << judge.err;
  RunResult python = runProgram(
      "/usr/bin/python3", {"python3", validators + "/cel_differential.py", cases}, work.path());
  ASSERT_EQ(python.status, 0) << python.err;
  std::cout << node.out << python.out;

  // Every node with compiled rules is judged: each has its source node.
  EXPECT_EQ(figure(node.out, "unmapped"), 0) << node.out;
  // The rules are judged on the value as the API server has it: each probe's view is what
  // the judge finds after its own null pruning and defaulting, wherever it accepts the
  // value at all.
  std::vector<std::string> verdicts = lines(judge.out);
  ASSERT_EQ(static_cast<long>(verdicts.size()), 2 * figure(node.out, "view-probes"));
  auto accepted = [](const std::string& v) { return v.starts_with("{\"valid\":true"); };
  long probed = 0;
  std::string wrongViews;
  for (size_t i = 0; i + 1 < verdicts.size(); i += 2) {
    if (!accepted(verdicts[i])) continue;
    ++probed;
    if (!accepted(verdicts[i + 1])) wrongViews += "\n  request " + std::to_string(i + 2);
  }
  EXPECT_EQ(wrongViews, "") << "views the judge does not find (lines of " << probes
                            << "/requests.jsonl)";
  std::cout << "view probes the judge accepts " << probed << "\n";
  EXPECT_GE(probed, 300);
  EXPECT_EQ(figure(node.out, "ajv-disagreements"), 0) << node.out;
  EXPECT_EQ(figure(python.out, "jsonschema-disagreements"), 0) << python.out;
  EXPECT_EQ(figure(python.out, "pairs"), figure(node.out, "pairs"));
  EXPECT_GE(figure(node.out, "pairs"), 100000);
  // The values must tell the rules apart: for most rules some value that the node's
  // schema accepts keeps the rule and some breaks it.
  long rules = figure(node.out, "rules");
  EXPECT_GE(rules, 150);
  EXPECT_GE(figure(node.out, "both-ways") * 10, rules * 9) << node.out;
}

}  // namespace
}  // namespace crdforge::testing
