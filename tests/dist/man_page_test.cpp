// The man page as the build makes it: roff that groff reads without a single warning,
// and a header that carries the project's version.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

const std::string kManPage = std::string(CRDFORGE_BUILD_DIR) + "/man/crdforge.1";

TEST(ManPage, GroffReadsItWithoutWarnings) {
  TempDir scratch;
  // -ww turns on every warning; -z formats without output, so anything printed is one.
  RunResult lint =
      runProgram("/usr/bin/groff", {"groff", "-ww", "-z", "-b", "-man", kManPage}, scratch.path());
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "");
  EXPECT_EQ(lint.out, "");
}

TEST(ManPage, HeaderNamesTheProjectVersion) {
  std::ifstream in(kManPage);
  ASSERT_TRUE(in) << "no man page at " << kManPage;
  std::string line;
  while (std::getline(in, line) && !line.starts_with(".TH ")) {
  }
  EXPECT_NE(line.find("\"crdforge " CRDFORGE_VERSION "\""), std::string::npos) << line;
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // configure_file leaves nothing of the form @NAME@ behind unless a name is misspelt.
  for (size_t at = rest.find('@'); at != std::string::npos; at = rest.find('@', at + 1)) {
    size_t end = rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at + 1);
    EXPECT_FALSE(end != std::string::npos && end > at + 1 && rest[end] == '@')
        << rest.substr(at, end + 1 - at) << " was left unconfigured";
  }
}

}  // namespace
}  // namespace crdforge::testing
