// docs/BEHAVIOUR.md names, for each behaviour that is meant, the test that pins it: every
// test it names must exist, so that the page cannot point at a test that was renamed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BehaviourPage, EveryTestItNamesExists) {
  std::string page = readAll(fs::path(CRDFORGE_SOURCE_DIR) / "docs/BEHAVIOUR.md");
  ASSERT_FALSE(page.empty());
  // The names after "Test:" or "Tests:", up to the end of the sentence.
  std::set<std::string> named;
  const std::regex clause(R"(Tests?:\s+((?:`[A-Za-z0-9_]+\.[A-Za-z0-9_]+`[,\s]*)+))");
  const std::regex name(R"(`([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)`)");
  for (std::sregex_iterator c(page.begin(), page.end(), clause), end; c != end; ++c) {
    std::string names = (*c)[1];
    for (std::sregex_iterator n(names.begin(), names.end(), name); n != end; ++n) {
      named.insert(std::string((*n)[1]) + ", " + std::string((*n)[2]));
    }
  }
  ASSERT_FALSE(named.empty()) << "no \"Test: `Suite.Name`\" found on the page";
  std::set<std::string> defined;
  const std::regex test(R"(TEST(?:_F)?\(([A-Za-z0-9_]+),\s*([A-Za-z0-9_]+)\))");
  for (auto it = fs::recursive_directory_iterator(fs::path(CRDFORGE_SOURCE_DIR) / "tests");
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == "node_modules") it.disable_recursion_pending();
    if (it->path().extension() != ".cpp") continue;
    std::string text = readAll(it->path());
    for (std::sregex_iterator t(text.begin(), text.end(), test), end; t != end; ++t) {
      defined.insert(std::string((*t)[1]) + ", " + std::string((*t)[2]));
    }
  }
  for (const std::string& n : named) EXPECT_TRUE(defined.count(n)) << "no test " << n;
}

}  // namespace
}  // namespace crdforge::testing
