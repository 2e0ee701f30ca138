// The README's commands, run as a user would type them, so that the README cannot drift
// from the tool. Each ```sh block carries a marker on the line before it:
//   <!-- test: run -->                    in a scratch folder, crdforge on the PATH
//   <!-- test: run in the source tree --> in the source tree, with HOME in a scratch folder
//   <!-- test: not run, REASON -->        never run; every ./path it names must exist
// A run marker may add ", fails" (the block must end with a non-zero status) and
// ", needs ajv" (node finds ajv where scripts/install-deps puts the pinned copy). A plain
// ``` block marked <!-- test: output --> right after a run block holds what that block
// prints, standard error included, byte for byte.
#include <glob.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

enum class Where { Scratch, SourceTree, NotRun };

struct Block {
  int line = 0;  // of the marker, for messages
  Where where = Where::Scratch;
  bool fails = false;
  bool needsAjv = false;
  std::string commands;
  std::optional<std::string> output;
};

struct Readme {
  std::vector<Block> blocks;
  std::vector<std::string> problems;
  std::string text;
};

// Fills `block` from the marker text after "test: "; false when it cannot be read.
bool readMarker(const std::string& marker, Block& block) {
  std::vector<std::string> items;
  std::istringstream in(marker);
  for (std::string item; std::getline(in, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    items.push_back(item);
  }
  if (items.empty()) return false;
  if (items[0] == "not run") {
    block.where = Where::NotRun;
    return items.size() > 1;  // a block that is not run says why
  }
  if (items[0] == "run in the source tree") {
    block.where = Where::SourceTree;
  } else if (items[0] != "run") {
    return false;
  }
  for (size_t i = 1; i < items.size(); ++i) {
    if (items[i] == "fails") {
      block.fails = true;
    } else if (items[i] == "needs ajv") {
      block.needsAjv = true;
    } else {
      return false;
    }
  }
  return true;
}

Readme parseReadme(const std::string& path) {
  Readme readme;
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  constexpr std::string_view kOpen = "<!-- test: ", kClose = " -->";
  std::optional<std::pair<int, std::string>> marker;
  auto problem = [&](int line, const std::string& what) {
    readme.problems.push_back("README.md:" + std::to_string(line) + ": " + what);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    int number = static_cast<int>(i) + 1;
    readme.text += lines[i] + "\n";
    const std::string& line = lines[i];
    if (line.starts_with(kOpen) && line.ends_with(kClose)) {
      if (marker) problem(marker->first, "marker without a block after it");
      marker = {number, line.substr(kOpen.size(), line.size() - kOpen.size() - kClose.size())};
      continue;
    }
    if (!lines[i].starts_with("```")) {
      if (marker && !lines[i].empty()) {
        problem(marker->first, "marker without a block after it");
        marker.reset();
      }
      continue;
    }
    std::string language = lines[i].substr(3);
    std::string body;
    for (++i; i < lines.size() && lines[i] != "```"; ++i) {
      readme.text += lines[i] + "\n";
      body += lines[i] + "\n";
    }
    if (i < lines.size()) readme.text += lines[i] + "\n";
    if (marker && marker->second == "output") {
      if (readme.blocks.empty() || readme.blocks.back().where == Where::NotRun ||
          readme.blocks.back().output) {
        problem(marker->first, "output block without a run block before it");
      } else {
        readme.blocks.back().output = body;
      }
    } else if (language == "sh") {
      Block block;
      block.line = marker ? marker->first : number;
      block.commands = body;
      if (!marker) {
        problem(number, "sh block without a test marker");
      } else if (!readMarker(marker->second, block)) {
        problem(marker->first, "unknown test marker: " + marker->second);
      } else {
        readme.blocks.push_back(std::move(block));
      }
    } else if (marker) {
      problem(marker->first, "test marker before a block that is not sh");
    }
    marker.reset();
  }
  return readme;
}

const std::string kSourceDir = CRDFORGE_SOURCE_DIR;
const std::string kAjv = kSourceDir + "/tests/validators/node_modules";

Readme readme() { return parseReadme(kSourceDir + "/README.md"); }

// Runs one block with bash, its standard error merged into its standard output.
void runBlock(const Block& block, const std::string& cwd,
              const std::map<std::string, std::string>& env) {
  SCOPED_TRACE("README.md:" + std::to_string(block.line));
  RunResult run = runProgram(
      "/bin/bash", {"bash", "-c", "exec 2>&1\nset -e -o pipefail\n" + block.commands}, cwd, env);
  if (block.fails) {
    EXPECT_NE(run.status, 0) << run.out;
  } else {
    EXPECT_EQ(run.status, 0) << run.out;
  }
  if (block.output) {
    EXPECT_EQ(run.out, *block.output);
  }
}

TEST(Readme, EveryCommandBlockIsMarked) {
  Readme r = readme();
  EXPECT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_FALSE(r.blocks.empty());
  // The version is set in one place; the README names it where it names the package.
  for (std::string_view before : {"crdforge_", "version "}) {
    for (size_t at = r.text.find(before); at != std::string::npos;
         at = r.text.find(before, at + 1)) {
      size_t start = at + before.size();
      size_t end = r.text.find_first_not_of("0123456789.", start);
      std::string number = r.text.substr(start, end - start);
      while (number.ends_with('.')) number.pop_back();        // the end of a sentence
      if (number.empty() || number.front() == '.') continue;  // "version of", "crdforge_*"
      EXPECT_EQ(number, CRDFORGE_VERSION) << r.text.substr(at, end - at);
    }
  }
}

TEST(Readme, CommandsPrintWhatItShows) {
  TempDir scratch;
  fs::copy(kSourceDir + "/examples", scratch.path() + "/examples", fs::copy_options::recursive);
  fs::create_directories(scratch.path() + "/bin");
  fs::create_directories(scratch.path() + "/home");
  fs::create_symlink(CRDFORGE_BINARY, scratch.path() + "/bin/crdforge");
  std::map<std::string, std::string> env{{"PATH", scratch.path() + "/bin:/usr/bin:/bin"},
                                         {"HOME", scratch.path() + "/home"},
                                         {"NODE_PATH", kAjv},
                                         {"LC_ALL", "C.UTF-8"}};
  // Like every test that needs a validator, a missing one is a failure, not a skip.
  bool haveAjv =
      fs::exists(kAjv + "/ajv/package.json") && fs::exists(kAjv + "/ajv-formats/package.json");
  for (const Block& block : readme().blocks) {
    if (block.where != Where::Scratch) continue;
    if (block.needsAjv && !haveAjv) {
      ADD_FAILURE() << "README.md:" << block.line << " needs ajv, which is not installed under "
                    << kAjv << "; scripts/install-deps installs it";
      continue;
    }
    runBlock(block, scratch.path(), env);
  }
}

TEST(Readme, SourceTreeCommandsBuildAndInstall) {
  std::error_code ec;
  if (CRDFORGE_SANITIZED ||
      !fs::equivalent(CRDFORGE_BUILD_DIR, kSourceDir + "/build/release", ec)) {
    GTEST_SKIP() << "the source-tree commands build build/release; this test tree is "
                 << CRDFORGE_BUILD_DIR;
  }
  TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path()}, {"LC_ALL", "C.UTF-8"}};
  for (const Block& block : readme().blocks) {
    if (block.where == Where::SourceTree) runBlock(block, kSourceDir, env);
    if (block.where != Where::NotRun) continue;
    // What is not run still names files that exist once the commands before it ran.
    std::istringstream words(block.commands);
    for (std::string word; words >> word;) {
      if (!word.starts_with("./")) continue;
      glob_t found{};
      int status = glob((kSourceDir + "/" + word).c_str(), 0, nullptr, &found);
      globfree(&found);
      EXPECT_EQ(status, 0) << "README.md:" << block.line << " names " << word
                           << ", which does not exist";
    }
  }
}

}  // namespace
}  // namespace crdforge::testing
