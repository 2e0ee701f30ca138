// scripts/test-summary over the results file of a real ctest run on a tiny test tree.
#include <gtest/gtest.h>

#include <string>

#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

// Runs ctest on a tree made of `testfile`, then the summary over its results.
RunResult summarise(const std::string& testfile) {
  TempDir tree;
  tree.write("CTestTestfile.cmake", testfile);
  RunResult ctest =
      runProgram("/usr/bin/ctest", {"ctest", "--output-junit", "results.xml"}, tree.path());
  EXPECT_EQ(ctest.status, 0) << ctest.out << ctest.err;
  return runProgram(
      "/usr/bin/python3",
      {"python3", std::string(CRDFORGE_SOURCE_DIR) + "/scripts/test-summary", "results.xml"},
      tree.path());
}

TEST(TestSummary, NamesEachSkippedTestWithItsReason) {
  // A skip as GoogleTest reports it, a skip by exit status that gives no reason, a pass.
  RunResult summary = summarise(R"(
add_test(corpus /bin/sh -c "echo 'corpus_test.cpp:26: Skipped'; echo 'no corpus at /x'; echo; echo '[  SKIPPED ] Corpus.All (0 ms)'")
add_test(quiet /bin/sh -c "exit 77")
add_test(plain /bin/true)
set_tests_properties(corpus PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
set_tests_properties(quiet PROPERTIES SKIP_RETURN_CODE 77)
)");
  EXPECT_EQ(summary.status, 0);
  EXPECT_EQ(summary.err, "");
  EXPECT_EQ(summary.out,
            "2 of 3 tests skipped:\n"
            "  corpus: no corpus at /x\n"
            "  quiet: no reason given\n");
}

TEST(TestSummary, SaysSoWhenNothingWasSkipped) {
  RunResult summary = summarise("add_test(plain /bin/true)\n");
  EXPECT_EQ(summary.status, 0);
  EXPECT_EQ(summary.out, "no test skipped: all 1 ran\n");
}

}  // namespace
}  // namespace crdforge::testing
