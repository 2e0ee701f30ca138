// The catalog a CI job builds from the whole shared corpus in one run, with the README's
// recipe: one folder per API group (CREATE_DIRECTORIES), the API server's semantics, and
// STRICT_RUN, which names every input that would have replaced another's schema (leaving
// out only that file) or has none. Realistic custom resources then find their schema through a
// schema-location template, as a validator in CI finds it, and get the API server's verdict from
// python3-jsonschema and from ajv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/shared_data.hpp"
#include "support/validators.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSource = CRDFORGE_SOURCE_DIR;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CorpusCatalog, BuildsTheCatalogAndValidatesResourcesThroughATemplate) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  TempDir scratch;
  fs::create_directory_symlink(corpusDir(), scratch.path() + "/corpus");
  std::string catalog = scratch.path() + "/catalog";
  fs::create_directory(catalog);
  std::vector<std::string> inputs;
  for (const auto& e : fs::directory_iterator(corpusDir())) {
    if (e.path().extension() == ".yaml")
      inputs.push_back("../corpus/" + e.path().filename().string());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());

  RunResult run = runCrdforge(inputs, catalog,
                              {{"FILENAME_FORMAT", "{fullgroup}/{kind}_{version}"},
                               {"CREATE_DIRECTORIES", "1"},
                               {"KUBERNETES_SEMANTICS", "1"},
                               {"STRICT_RUN", "1"}});
  // Older istio, prometheus-operator and velero manifests give other schemas for names
  // that newer ones wrote first, traefik v2.4 has definitions without any, and the API
  // server refuses one cert-manager definition.
  EXPECT_EQ(run.status, 1);
  std::string log = readFile(kSource + "/tests/cli/corpus_strict_log.txt");
  EXPECT_EQ(run.err, log);
  // Each clash names the input that is refused the file and the one whose text stands.
  size_t clashes = 0;
  for (const std::string& line : lines(log)) {
    if (line.find(" has another schema than ") == std::string::npos) continue;
    ++clashes;
    std::string refused = line.substr(0, line.find(": "));
    std::string stands = line.substr(line.rfind(" from ") + 6);
    stands = stands.substr(0, stands.find("; not written"));
    EXPECT_TRUE(refused.starts_with("../corpus/") && stands.starts_with("../corpus/")) << line;
    EXPECT_NE(refused, stands) << line;
    EXPECT_LT(stands, refused) << "the earlier input's text stands: " << line;
  }
  EXPECT_GT(clashes, 0u);

  // Every file announced exists, and nothing else was written: no schema was replaced.
  std::set<std::string> announced, files;
  for (const std::string& line : lines(run.out)) {
    ASSERT_TRUE(line.starts_with("JSON schema written to ")) << line;
    announced.insert(line.substr(std::string_view("JSON schema written to ").size()));
  }
  std::map<std::string, int> perGroup;
  for (const auto& e : fs::recursive_directory_iterator(catalog)) {
    if (!e.is_regular_file()) continue;
    files.insert(fs::relative(e.path(), catalog).string());
    ++perGroup[fs::relative(e.path().parent_path(), catalog).string()];
  }
  EXPECT_EQ(announced, files);
  // A clash withholds only the clashing file: every kind and version of the corpus that
  // some input defines is in the catalog (231), but for the four versions of the one
  // definition the API server refuses: cert-manager v1.0's v1beta1 certificates, whose
  // spec.version is not its first version (and whose chart left a template in it).
  EXPECT_EQ(files.size(), 227u);
  std::cout << files.size() << " files in " << perGroup.size() << " groups:";
  for (const auto& [group, count] : perGroup) std::cout << " " << group << " " << count;
  std::cout << "\n";

  // The lookup of the README's recipe, for every resource the tests hold.
  std::string jobs = scratch.path() + "/jobs.json";
  RunResult lookup =
      runProgram("/usr/bin/python3",
                 {"python3", kSource + "/tests/cli/catalog_lookup.py",
                  kSource + "/tests/cli/resources", catalog, "{group}/{kind}_{version}.json", jobs,
                  kSource + "/tests/cli/corpus_strict_log.txt"},
                 scratch.path());
  ASSERT_EQ(lookup.status, 0) << lookup.out << lookup.err;
  RunResult python = runJsonschemaCheck({"jobs", jobs}, scratch.path());
  ASSERT_EQ(python.status, 0) << python.err;
  RunResult ajv = runAjvCheck({"jobs", jobs}, scratch.path());
  ASSERT_EQ(ajv.status, 0) << ajv.err;
  EXPECT_EQ(ajv.out, python.out) << "the validators disagree";
  std::vector<std::string> verdicts = lines(python.out);
  EXPECT_GT(verdicts.size(), 40u);
  for (const std::string& line : verdicts) {
    std::string name = line.substr(0, line.rfind(' '));
    // Named for their verdict, which the root flag does not change.
    bool valid = fs::path(name).filename().string().starts_with("valid-");
    EXPECT_EQ(line, name + (valid ? " valid" : " invalid"));
  }
}

}  // namespace
}  // namespace crdforge::testing
