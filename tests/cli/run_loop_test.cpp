// The built binary, run the way a user runs it: the usage text, the inputs in order,
// the first error on standard error, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/run_cases.hpp"

namespace crdforge {
namespace {

using testing::RunResult;
using testing::TempDir;

TEST(RunLoop, UsageShowsTheInvocationName) {
  TempDir dir;
  RunResult r = testing::runProgram(CRDFORGE_BINARY, {"./tool"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Missing FILE parameter.\nUsage: ./tool [FILE]\n");
  EXPECT_EQ(r.err, "");
}

TEST(RunLoop, InputsAndTheirOutcome) {
  const std::vector<testing::SilentRun> cases = {
      {"missing file", {"nope.yaml"}, 1, "open nope.yaml: no such file or directory\n"},
      {"dash is an input", {"-h"}, 1, "open -h: no such file or directory\n"},
      {"double dash is an input", {"--", "empty.yaml"}, 1, "open --: no such file or directory\n"},
      {"empty argument", {""}, 1, "open : no such file or directory\n"},
      // The third would fail with its own name if it were ever opened.
      {"second of three fails",
       {"empty.yaml", "missing.yaml", "never.yaml"},
       1,
       "open missing.yaml: no such file or directory\n"},
      // The first input is read to its end before the second is opened.
      {"directory", {"dir", "missing.yaml"}, 1, "yaml: input error: read dir: is a directory\n"},
      {"same input twice", {"empty.yaml", "empty.yaml"}, 0, ""},
      {"dot slash makes a local path", {"./http.yaml"}, 0, ""},
      {"upper-case scheme is a local path",
       {"HTTPS://x/crd.yaml"},
       1,
       "open HTTPS://x/crd.yaml: no such file or directory\n"},
      {"lower-case http prefix is a URL even for a file",
       {"http.yaml"},
       1,
       "Get \"http.yaml\": unsupported protocol scheme \"\"\n"},
      {"URL without host", {"http:x"}, 1, "Get \"http:x\": http: no Host in request URL\n"},
  };
  testing::expectSilentRuns(cases, [](const TempDir& dir) {
    dir.write("empty.yaml", "");
    dir.write("http.yaml", "");
    ASSERT_EQ(mkdir((dir.path() + "/dir").c_str(), 0755), 0);
  });
}

TEST(RunLoop, EmptySettingsAreUnset) {
  TempDir dir;
  dir.write("empty.yaml", "");
  RunResult r = testing::runCrdforge({"empty.yaml"}, dir.path(),
                                     {{"FILENAME_FORMAT", ""},
                                      {"DENY_ROOT_ADDITIONAL_PROPERTIES", ""},
                                      {"DISABLE_SSL_CERT_VALIDATION", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The announcement is information, not the work: an output that cannot take it (a full
// disk, a closed pipe) changes neither the files written nor the exit status.
TEST(RunLoop, AFailedAnnouncementIsNoError) {
  TempDir dir;
  std::string input = std::string(CRDFORGE_SOURCE_DIR) + "/examples/widgets.yaml";
  testing::RunOptions options;
  options.beforeExec = [] {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    return full >= 0 && dup2(full, STDOUT_FILENO) == STDOUT_FILENO;
  };
  RunResult r = testing::runCrdforgeWith({input}, dir.path(), {}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.files().empty());
  RunResult plain = testing::runCrdforge({input}, dir.path());
  EXPECT_EQ(plain.status, 0);
  // The second run announces each file once; the first has written them all.
  EXPECT_EQ(static_cast<size_t>(std::count(plain.out.begin(), plain.out.end(), '\n')),
            dir.files().size());
}

}  // namespace
}  // namespace crdforge
