// KUBERNETES_SEMANTICS over the shared corpus, held to the two validators CI pipelines
// use: every written file loads in both (and in ajv's strict default and in the editors'
// yaml-language-server), and realistic custom resources get the verdict the API server
// gives them, in both, with and without the root flag. Without the
// setting, every file keeps the bytes it had before the setting existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "input/input_stream.hpp"
#include "kubernetes/kubernetes_rewrite.hpp"
#include "schema/definitions.hpp"
#include "support/run_binary.hpp"
#include "support/shared_data.hpp"
#include "support/validators.hpp"
#include "yaml/document_reader.hpp"
#include "yaml/yaml_to_data.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFormat = "{fullgroup}_{kind}_{version}";

std::string resourcesDir() { return std::string(CRDFORGE_SOURCE_DIR) + "/tests/cli/resources"; }

std::vector<fs::path> corpusInputs() {
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(corpusDir())) {
    if (e.is_regular_file() && e.path().extension() == ".yaml") inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Converts each input into a folder of its own below `out` (names repeat across projects).
void convert(const std::vector<fs::path>& inputs, const std::string& out,
             const std::map<std::string, std::string>& env) {
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    std::string folder = out + "/" + input.stem().string();
    fs::create_directories(folder);
    RunResult run = runCrdforge({input.string()}, folder, env);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

std::map<std::string, std::string> settingsFor(bool denyRoot) {
  std::map<std::string, std::string> env{{"KUBERNETES_SEMANTICS", "1"},
                                         {"FILENAME_FORMAT", std::string(kFormat)}};
  if (denyRoot) env["DENY_ROOT_ADDITIONAL_PROPERTIES"] = "1";
  return env;
}

size_t jsonFileCount(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.path().extension() == ".json";
  return n;
}

// What each rule changed over `inputs`, through the library, for the figures of a run.
KubernetesRewriteCounts countRules(const std::vector<fs::path>& inputs) {
  KubernetesRewriteCounts counts;
  for (const fs::path& input : inputs) {
    auto in = openInput(input.string());
    if (!in) {
      ADD_FAILURE() << in.error().text;
      continue;
    }
    DocumentReader reader(**in);
    std::vector<MapPtr> defs;
    for (;;) {
      auto doc = reader.nextDocument();
      if (!doc) ADD_FAILURE() << input << ": " << doc.error().text;
      if (!doc || !*doc) break;
      auto value = yamlToData(**doc);
      if (!value) {
        ADD_FAILURE() << input << ": " << value.error().text;
        break;
      }
      defs.clear();
      collectDefinitions(*value, defs);
      for (const SchemaTarget& t : planSchemaFiles(defs, kFormat)) {
        kubernetesRewrite(t.schema, t.resource, &counts);
      }
    }
    (*in)->close();
  }
  return counts;
}

void expectCorpusLoads(bool denyRoot) {
  std::vector<fs::path> inputs = corpusInputs();
  ASSERT_FALSE(inputs.empty());
  TempDir out;
  convert(inputs, out.path(), settingsFor(denyRoot));
  size_t files = jsonFileCount(out.path());
  ASSERT_GT(files, 0u);
  std::string loaded =
      "loaded " + std::to_string(files) + " of " + std::to_string(files) + " files\n";
  RunResult python = runJsonschemaCheck({"load", out.path()}, out.path());
  EXPECT_EQ(python.out, loaded) << python.err;
  EXPECT_EQ(python.status, 0);
  RunResult ajv = runAjvCheck({"load", out.path()}, out.path());
  EXPECT_EQ(ajv.out, loaded) << ajv.err;
  EXPECT_EQ(ajv.status, 0);
  // ajv as most pipelines start it, `new Ajv()`: strict, so any keyword draft-07 does not
  // define refuses the file. What its logger only warns about is a figure.
  RunResult strict = runAjvCheck({"load-default", out.path()}, out.path());
  EXPECT_TRUE(strict.out.starts_with(loaded)) << strict.out << strict.err;
  EXPECT_EQ(strict.status, 0);
  RunResult editor = runYamlLanguageServerCheck({"load", out.path()}, out.path());
  EXPECT_EQ(editor.out, loaded) << editor.err;
  EXPECT_EQ(editor.status, 0);

  KubernetesRewriteCounts n = countRules(inputs);
  std::cout << (denyRoot ? "[root flag set] " : "[root flag unset] ") << files
            << " files loaded by python3-jsonschema, by ajv (by new Ajv() too: "
            << strict.out.substr(loaded.size(),
                                 strict.out.find('\n', loaded.size()) - loaded.size())
            << ") and by yaml-language-server; closed " << n.closed << ", left open " << n.leftOpen
            << ", nullable " << n.nullable << ", nulls let through " << n.nullsAccepted
            << ", int-or-string " << n.intOrString << ", bounds " << n.bounds
            << ", resource fields declared " << n.embedded << ", formats checked "
            << n.formatsChecked << ", formats dropped " << n.formatsDropped << ", status schemas "
            << n.statusShapes << ", patterns translated " << n.patternsTranslated
            << ", patterns kept " << n.patternsKept << "\n";
}

// Two tests, so that the slow loading runs in parallel.
TEST(KubernetesSemantics, EveryCorpusFileLoadsInBothValidators) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  expectCorpusLoads(false);
}

TEST(KubernetesSemantics, EveryCorpusFileLoadsInBothValidatorsWithTheRootFlag) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  expectCorpusLoads(true);
}

// "valid-*" must be valid and "invalid-*" invalid, with the root flag and without.
std::string verdictFor(const std::string& name) {
  std::string base = fs::path(name).filename().string();
  if (base.starts_with("valid-")) return "valid";
  EXPECT_TRUE(base.starts_with("invalid-")) << name << " is not named for its verdict";
  return "invalid";
}

// The definitions of a folder of resources: its own crd.yaml (for shapes the corpus
// lacks), else the corpus file the folder is named after.
fs::path definitionsOf(const fs::path& folder) {
  fs::path own = folder / "crd.yaml";
  if (fs::exists(own)) return own;
  return fs::path(corpusDir()) / (folder.filename().string() + ".yaml");
}

// "NAME valid" or "NAME invalid" per job, as the API server answers: the judge's verdict,
// and a resource it accepts is refused when a compiled validation rule breaks on the
// object the judge validated (the judge has no CEL; tests/validators/cel_verdicts.mjs
// runs the rules in a real CEL evaluator).
std::string judgeVerdicts(const std::string& jobs, const std::string& cwd) {
  RunResult judged = runJudge(jobs + ".requests", cwd);
  EXPECT_EQ(judged.status, 0) << judged.err;
  std::ofstream(jobs + ".verdicts") << judged.out;
  RunResult cel =
      runProgram("/bin/sh",
                 {"sh", "-c", "exec node \"$0\" \"$1\" \"$2\"",
                  std::string(CRDFORGE_SOURCE_DIR) + "/tests/validators/cel_verdicts.mjs",
                  jobs + ".cel", jobs + ".verdicts"},
                 cwd);
  EXPECT_EQ(cel.status, 0) << cel.err;
  std::vector<std::string> rules = lines(cel.out);
  RunResult names = runProgram(
      "/usr/bin/python3",
      {"python3", "-c", "import json, sys\nfor j in json.load(open(sys.argv[1])): print(j['name'])",
       jobs},
      cwd);
  EXPECT_EQ(names.status, 0) << names.err;
  std::vector<std::string> answers = lines(judged.out);
  std::vector<std::string> jobNames = lines(names.out);
  EXPECT_EQ(answers.size(), jobNames.size()) << judged.out;
  EXPECT_EQ(rules.size(), jobNames.size()) << cel.out;
  std::string out;
  for (size_t i = 0; i < answers.size() && i < jobNames.size() && i < rules.size(); ++i) {
    EXPECT_TRUE(answers[i].starts_with("{\"valid\":")) << jobNames[i] << ": " << answers[i];
    bool valid = answers[i].starts_with("{\"valid\":true") && rules[i] == "holds";
    out += jobNames[i] + (valid ? " valid\n" : " invalid\n");
  }
  return out;
}

TEST(KubernetesSemantics, CustomResourcesGetTheApiServersVerdicts) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(resourcesDir())) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  for (bool denyRoot : {false, true}) {
    SCOPED_TRACE(denyRoot ? "root flag set" : "root flag unset");
    TempDir out;
    for (const fs::path& folder : folders) {
      SCOPED_TRACE(folder.filename().string());
      std::string to = out.path() + "/" + folder.filename().string();
      fs::create_directories(to);
      RunResult run = runCrdforge({definitionsOf(folder).string()}, to, settingsFor(denyRoot));
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 0);
    }
    std::string jobs = out.path() + "/jobs.json";
    RunResult made = runJsonschemaCheck(
        {"make-jobs", resourcesDir(), out.path(), jobs, corpusDir()}, out.path());
    ASSERT_EQ(made.status, 0) << made.err;

    std::string server = judgeVerdicts(jobs, out.path());
    RunResult python = runJsonschemaCheck({"jobs", jobs}, out.path());
    ASSERT_EQ(python.status, 0) << python.err;
    RunResult ajv = runAjvCheck({"jobs", jobs}, out.path());
    ASSERT_EQ(ajv.status, 0) << ajv.err;
    EXPECT_EQ(python.out, server) << "python3-jsonschema and the API server disagree";
    EXPECT_EQ(ajv.out, server) << "ajv and the API server disagree";

    size_t valid = 0;
    std::vector<std::string> verdicts = lines(server);
    for (const std::string& line : verdicts) {
      std::string name = line.substr(0, line.rfind(' '));
      EXPECT_EQ(line, name + " " + verdictFor(name));
      valid += line.ends_with(" valid");
    }
    std::cout << (denyRoot ? "[root flag set] " : "[root flag unset] ") << verdicts.size()
              << " resources: " << valid << " valid, " << verdicts.size() - valid
              << " invalid, the same from the API server, python3-jsonschema and ajv\n";
  }
}

// "SHA-256 NAME" for every file below `dir`, sorted by name, one per line.
std::string digests(const std::string& dir) {
  constexpr std::string_view kScript = R"(import hashlib, pathlib, sys
root = pathlib.Path(sys.argv[1])
for p in sorted(p for p in root.rglob("*") if p.is_file()):
    print(hashlib.sha256(p.read_bytes()).hexdigest(), p.relative_to(root).as_posix())
)";
  RunResult run = runProgram("/usr/bin/python3", {"python3", "-c", std::string(kScript), dir}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// The digests were taken from the files that crdforge wrote before KUBERNETES_SEMANTICS
// existed; an empty value counts as unset.
TEST(KubernetesSemantics, UnsetKeepsEveryCorpusByte) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  std::ifstream recorded(std::string(CRDFORGE_SOURCE_DIR) +
                         "/tests/cli/corpus_default_digests.txt");
  std::stringstream want;
  want << recorded.rdbuf();
  ASSERT_FALSE(want.str().empty());

  TempDir out;
  convert(corpusInputs(), out.path(),
          {{"FILENAME_FORMAT", std::string(kFormat)}, {"KUBERNETES_SEMANTICS", ""}});
  EXPECT_EQ(digests(out.path()), want.str());
}

}  // namespace
}  // namespace crdforge::testing
