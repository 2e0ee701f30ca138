// KUBERNETES_SEMANTICS over the shared corpus, held to the two validators CI pipelines
// use: every written file loads in both (and in ajv's strict default and in the editors'
// yaml-language-server), and realistic custom resources get the verdict the API server
// gives them, in both. The root flag changes no byte of that output, so nothing here runs
// again with it. Without the setting, every file keeps the bytes it had before the
// setting existed.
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

#include "support/run_binary.hpp"
#include "support/shared_data.hpp"
#include "support/validators.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFormat = "{fullgroup}_{kind}_{version}";

std::vector<fs::path> corpusInputs() {
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(corpusDir())) {
    if (e.is_regular_file() && e.path().extension() == ".yaml") inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Converts each input into a folder of its own below `out` (names repeat across projects),
// named after the corpus file or, for the definitions of a resource folder (its
// crd.yaml), after that folder; returns what the runs printed.
std::string convert(const std::vector<fs::path>& inputs, const std::string& out,
                    const std::map<std::string, std::string>& env) {
  std::string printed;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    fs::path name = input.filename() == "crd.yaml" ? input.parent_path().filename() : input.stem();
    std::string folder = out + "/" + name.string();
    fs::create_directories(folder);
    RunResult run = runCrdforge({input.string()}, folder, env);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    printed += run.out;
  }
  return printed;
}

const std::map<std::string, std::string> kSemantics{{"KUBERNETES_SEMANTICS", "1"},
                                                    {"FILENAME_FORMAT", std::string(kFormat)}};

size_t jsonFileCount(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.path().extension() == ".json";
  return n;
}

TEST(KubernetesSemantics, EveryCorpusFileLoadsInBothValidators) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  std::vector<fs::path> inputs = corpusInputs();
  ASSERT_FALSE(inputs.empty());
  TempDir out;
  convert(inputs, out.path(), kSemantics);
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

  std::cout << files << " files loaded by python3-jsonschema, by ajv (by new Ajv() too: "
            << strict.out.substr(loaded.size(),
                                 strict.out.find('\n', loaded.size()) - loaded.size())
            << ") and by yaml-language-server\n";
}

// "valid-*" must be valid and "invalid-*" invalid.
std::string verdictFor(const std::string& name) {
  std::string base = fs::path(name).filename().string();
  if (base.starts_with("valid-")) return "valid";
  EXPECT_TRUE(base.starts_with("invalid-")) << name << " is not named for its verdict";
  return "invalid";
}

// The server's verdict (the judge's, and the compiled rules' through a real CEL
// evaluator), python3-jsonschema's and ajv's, on every resource of tests/cli/resources
// against the schema written from its folder's crd.yaml (shapes the corpus lacks), else
// from the corpus file the folder is named after.
TEST(KubernetesSemantics, CustomResourcesGetTheApiServersVerdicts) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  TempDir work;
  RunResult run = runResourceVerdicts(work.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> verdicts = lines(run.out);
  size_t valid = 0;
  for (const std::string& line : verdicts) {
    std::string name = line.substr(0, line.find(' '));
    std::string want = verdictFor(name);
    EXPECT_EQ(line.substr(0, line.find(" judge:")),
              name + " server:" + want + " jsonschema:" + want + " ajv:" + want)
        << line;
    valid += want == "valid";
  }
  EXPECT_GT(valid, 0u);
  EXPECT_GT(verdicts.size(), valid);
  std::cout << verdicts.size() << " resources: " << valid << " valid, " << verdicts.size() - valid
            << " invalid, the same from the API server, python3-jsonschema and ajv\n";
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

// DENY_ROOT_ADDITIONAL_PROPERTIES has no say under KUBERNETES_SEMANTICS (strict field
// validation refuses unknown fields at the root as anywhere else), so the tests of that
// output hold for both values of the flag.
TEST(KubernetesSemantics, TheRootFlagChangesNoByte) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  std::vector<fs::path> inputs = corpusInputs();
  for (const auto& e :
       fs::directory_iterator(std::string(CRDFORGE_SOURCE_DIR) + "/tests/cli/resources")) {
    if (fs::exists(e.path() / "crd.yaml")) inputs.push_back(e.path() / "crd.yaml");
  }
  auto withFlag = [](std::map<std::string, std::string> env) {
    env["DENY_ROOT_ADDITIONAL_PROPERTIES"] = "1";
    return env;
  };
  TempDir unset, set;
  std::string printed = convert(inputs, unset.path(), kSemantics);
  EXPECT_EQ(convert(inputs, set.path(), withFlag(kSemantics)), printed);
  std::string files = digests(unset.path());
  EXPECT_EQ(digests(set.path()), files);
  EXPECT_GT(lines(files).size(), inputs.size());

  // The same flag does reach the run: without the setting it closes the roots.
  const std::map<std::string, std::string> plain{{"FILENAME_FORMAT", std::string(kFormat)}};
  TempDir open, closed;
  convert(inputs, open.path(), plain);
  convert(inputs, closed.path(), withFlag(plain));
  EXPECT_NE(digests(closed.path()), digests(open.path()));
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
