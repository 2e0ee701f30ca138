// The man page as the build makes it: roff that groff reads without a single warning,
// and a header that carries the project's version.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The page as a reader sees it, in plain ASCII without emphasis.
std::string renderedPage() {
  TempDir scratch;
  RunResult page = runProgram("/usr/bin/groff", {"groff", "-man", "-Tascii", "-P-cbou", kManPage},
                              scratch.path());
  EXPECT_EQ(page.status, 0) << page.err;
  return page.out;
}

// Where the tool's own texts and the page's entries for them must agree.
struct Diagnostic {
  const char* why;
  std::string argument;
  std::string error;               // what the tool prints
  std::vector<std::string> entry;  // what DIAGNOSTICS says of it
};

TEST(ManPage, DiagnosticsSayWhatTheToolPrints) {
  std::string page = renderedPage();
  const std::vector<Diagnostic> cases = {
      {"a local file whose name starts with http is fetched",
       "http-crds.yaml",
       "Get \"http-crds.yaml\": unsupported protocol scheme \"\"\n",
       {"Get \"name\": unsupported protocol scheme \"\"", "write it as ./name"}},
      {"a URL that does not parse",
       "http://[::1",
       "parse \"http://[::1\": missing ']' in host\n",
       {"parse \"url\": reason", "missing ']' in host"}},
  };
  TempDir scratch;
  scratch.write("http-crds.yaml", "kind: ConfigMap\n");
  for (const Diagnostic& c : cases) {
    SCOPED_TRACE(c.why);
    RunResult run = runCrdforge({c.argument}, scratch.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.error);
    for (const std::string& text : c.entry) EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // The cure the page gives reads the file.
  EXPECT_EQ(runCrdforge({"./http-crds.yaml"}, scratch.path()).status, 0);
}

}  // namespace
}  // namespace crdforge::testing
