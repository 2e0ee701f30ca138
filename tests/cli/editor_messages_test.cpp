// What a person reads when a consumer of KUBERNETES_SEMANTICS schemas refuses one of the
// realistic invalid resources (tests/cli/resources), as tests/cli/first_diagnostics.py
// finds it: yaml-language-server, driven over its protocol as editors drive it, names in
// every diagnostic the message of a validation rule the resource breaks (the server's
// "failed rule: RULE" where the rule has none); and how many first diagnostics of
// yaml-language-server, ajv and python3-jsonschema name the field and its fault is a
// figure of the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/run_binary.hpp"
#include "support/shared_data.hpp"
#include "support/validators.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

std::string resourcesDir() { return std::string(CRDFORGE_SOURCE_DIR) + "/tests/cli/resources"; }

// The resources named for a broken validation rule.
size_t celBreaks() {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(resourcesDir())) {
    n += e.path().filename().string().starts_with("invalid-cel-");
  }
  return n;
}

TEST(EditorMessages, EveryRefusalOfABrokenRuleNamesItsMessage) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  TempDir work;
  const char* path = std::getenv("PATH");
  const char* judge = std::getenv("CRDFORGE_JUDGE");
  RunResult run =
      runProgram("/usr/bin/python3",
                 {"python3", std::string(CRDFORGE_SOURCE_DIR) + "/tests/cli/first_diagnostics.py",
                  CRDFORGE_BINARY, judge && *judge ? judge : CRDFORGE_JUDGE, corpusDir(),
                  resourcesDir(), work.path()},
                 work.path(), {{"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"}});
  ASSERT_EQ(run.status, 0) << run.err;
  size_t breaks = celBreaks();
  ASSERT_GT(breaks, 0u);
  std::string all = std::to_string(breaks);
  std::string rules = "rule messages: " + all +
                      " resources break a compiled rule, every diagnostic of "
                      "yaml-language-server names the rule's message for " +
                      all;
  std::string figures;
  bool found = false;
  for (const std::string& line : lines(run.out)) {
    if (line.starts_with("rule messages: ")) {
      EXPECT_EQ(line, rules) << run.out;
      found = true;
    } else if (!line.starts_with("  ")) {
      figures += line + "\n";
    }
  }
  EXPECT_TRUE(found) << run.out;
  std::cout << "first diagnostics of the " << breaks
            << " rule breaks and the other invalid resources:\n"
            << figures;
}

}  // namespace
}  // namespace crdforge::testing
