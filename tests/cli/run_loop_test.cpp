// The built binary, run the way a user runs it: the usage text, the inputs in order,
// the first error on standard error, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixture_servers.hpp"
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

// What a run did: its status, its two outputs, and every file below its folder with
// its content.
struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "status " << o.status << ", out \"" << o.out << "\", err \"" << o.err << "\", files";
  for (const auto& [name, text] : o.files) *os << " " << name << " (" << text.size() << " bytes)";
}

Outcome runIn(const TempDir& dir, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& variables) {
  RunResult r = testing::runCrdforge(args, dir.path(), variables);
  Outcome o{r.status, r.out, r.err, {}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    o.files[std::filesystem::relative(entry.path(), dir.path()).string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return o;
}

// Each variable set to "" does what it does unset, on an input that the variable
// changes when it holds a value: the run with that value is held to a different outcome,
// so that no case passes only because its input never reaches the setting.
TEST(RunLoop, EmptySettingsAreUnset) {
  testing::FixtureServer http({"http"});
  testing::TempDir certs;
  auto [cert, key] = testing::makeCertificate(certs.path());
  testing::FixtureServer tls({"https", cert, key});
  const std::string hashed = certs.path() + "/hashed";
  std::filesystem::create_directory(hashed);
  std::filesystem::copy_file(cert, hashed + "/fixture.pem");
  ASSERT_EQ(std::system(("openssl rehash '" + hashed + "'").c_str()), 0);

  const std::string crd =
      "kind: CustomResourceDefinition\n"
      "spec:\n"
      "  group: shop.io\n"
      "  names: {kind: Widget}\n"
      "  versions:\n"
      "  - name: v1\n"
      "    schema:\n"
      "      openAPIV3Schema:\n"
      "        type: object\n"
      "        properties: {spec: {type: object, properties: {size: {type: string}}}}\n";
  const std::string secure = tls.url("/crd", "https");
  // A name that is not loopback, so that the proxy variables apply, and that curl
  // itself resolves to 127.0.0.1; proxies of a scheme curl refuses fail at once, with
  // a text that names them.
  const std::string named = "http://crds.localhost:" + std::to_string(http.port()) + "/crd";
  const std::string namedSecure = "https://crds.localhost:" + std::to_string(tls.port()) + "/crd";
  const std::string refused = "ftp://127.0.0.1:1";
  struct Case {
    const char* variable;
    std::string value;  // what it holds when set
    std::vector<std::string> args;
    std::map<std::string, std::string> others = {};
  };
  const Case cases[] = {
      {"FILENAME_FORMAT", "{kind}", {"crd.yaml"}},
      {"DENY_ROOT_ADDITIONAL_PROPERTIES", "false", {"crd.yaml"}},
      {"KUBERNETES_SEMANTICS", "0", {"crd.yaml"}},
      {"CREATE_DIRECTORIES", "1", {"crd.yaml"}, {{"FILENAME_FORMAT", "{group}/{kind}_{version}"}}},
      {"STRICT_RUN", "1", {"missing.yaml", "crd.yaml"}},
      {"DISABLE_SSL_CERT_VALIDATION", "false", {secure}},
      {"SSL_CERT_FILE", cert, {secure}},
      {"SSL_CERT_DIR", hashed, {secure}},
      // An empty upper-case name leaves the lower-case one in force.
      {"HTTP_PROXY", "ftp://127.0.0.2:1", {named}, {{"http_proxy", refused}}},
      {"HTTPS_PROXY", "ftp://127.0.0.2:1", {namedSecure}, {{"https_proxy", refused}}},
      {"NO_PROXY",
       "other.example",
       {named},
       {{"HTTP_PROXY", refused}, {"no_proxy", "crds.localhost"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    auto run = [&](const std::optional<std::string>& value) {
      TempDir dir;
      dir.write("crd.yaml", crd);
      std::map<std::string, std::string> variables = c.others;
      if (value) variables[c.variable] = *value;
      return runIn(dir, c.args, variables);
    };
    const Outcome unset = run(std::nullopt);
    EXPECT_EQ(run(""), unset);
    EXPECT_NE(run(c.value), unset);
  }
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
