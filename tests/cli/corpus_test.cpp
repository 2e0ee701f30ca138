// crdforge over the shared corpus of real definitions: every file converts, every
// written schema is JSON that has been closed and has no int-or-string format left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/run_binary.hpp"
#include "support/shared_data.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

TEST(Corpus, EveryDefinitionConverts) {
  std::string corpus = corpusDir();
  CRDFORGE_NEED_SHARED_DATA(corpus, noCorpusReason());

  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (e.is_regular_file() &&
        (e.path().extension() == ".yaml" || e.path().extension() == ".yml")) {
      inputs.push_back(e.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no YAML files in " << corpus;

  TempDir out;
  size_t written = 0;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    // Each input in a folder of its own: names repeat across projects.
    std::string folder = out.path() + "/" + input.stem().string();
    fs::create_directory(folder);
    // The full group keeps definitions of one kind from different groups apart.
    RunResult run = runCrdforge({input.string()}, folder,
                                {{"FILENAME_FORMAT", "{fullgroup}_{kind}_{version}"}});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);

    std::set<std::string> announced;
    size_t lines = 0;
    constexpr std::string_view kPrefix = "JSON schema written to ";
    for (size_t pos = 0; pos < run.out.size();) {
      size_t end = run.out.find('\n', pos);
      ASSERT_NE(end, std::string::npos) << "unterminated line";
      std::string_view line(run.out.data() + pos, end - pos);
      ASSERT_TRUE(line.starts_with(kPrefix)) << line;
      announced.emplace(line.substr(kPrefix.size()));
      ++lines;
      pos = end + 1;
    }
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path().filename().string());
    EXPECT_EQ(announced, files);
    EXPECT_EQ(lines, files.size()) << "a file name was written twice";
    written += files.size();
  }
  EXPECT_GT(written, 0u);

  RunResult check = runProgram(
      "/usr/bin/python3",
      {"python3", std::string(CRDFORGE_SOURCE_DIR) + "/tests/cli/check_schemas.py", out.path()},
      out.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "checked " + std::to_string(written) + " files, 0 problems\n");
}

}  // namespace
}  // namespace crdforge::testing
