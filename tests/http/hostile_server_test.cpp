// Servers that stall, trickle or inflate without end, on 127.0.0.1: no read waits for
// ever, and no body takes memory in proportion to what it inflates to. The clients are
// made here with the idle limit shortened to 1 s; every stalling server gives up after
// 10 s, so a client without the limit fails here with another text instead of hanging.
#include <gtest/gtest.h>

#include <string>

#include "cli/process.hpp"
#include "input/input_opener.hpp"
#include "support/fixture_servers.hpp"
#include "support/run_binary.hpp"

namespace crdforge {
namespace {

using testing::fetch;
using testing::FixtureServer;
using namespace std::chrono_literals;

class HostileServer : public testing::SharedHttpServer<::testing::TestWithParam<bool>> {
 protected:
  static void SetUpTestSuite() {
    SharedHttpServer::SetUpTestSuite();
    silent_ = std::make_unique<FixtureServer>(std::vector<std::string>{"silent"});
  }
  static void TearDownTestSuite() {
    silent_.reset();
    SharedHttpServer::TearDownTestSuite();
  }

  // The client of the test's parameter, with `limits`.
  InputSettings settings(WaitLimits limits = {1s}) const {
    InputSettings settings;
    settings.verificationOff = GetParam();
    settings.http.limits = limits;
    return settings;
  }

  static inline std::unique_ptr<FixtureServer> silent_;
};

TEST_P(HostileServer, SilenceEndsTheInput) {
  const std::string idle = "no data from the server for 1 s";
  const std::string stalled = url("/stallheaders");
  struct Case {
    const char* name;
    std::string url;
    std::string result;
  };
  const Case cases[] = {
      {"nothing after connecting", silent_->url("/x"),
       "<open>Get \"" + silent_->url("/x") + "\": " + idle},
      // Certificate checks off (or the handshake limit not reached yet).
      {"a TLS handshake that stalls", silent_->url("/x", "https"),
       "<open>Get \"" + silent_->url("/x", "https") + "\": " + idle},
      {"a status line, then nothing", stalled, "<open>Get \"" + stalled + "\": " + idle},
      // The second request goes out on the connection that the first one left open.
      {"after a redirect", url("/redirect?to=/stallheaders"),
       "<open>Get \"" + stalled + "\": " + idle},
      {"headers and part of the body", url("/stall"), "kind: Cut\n<error>" + idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch(c.url, settings()), c.result);
  }
}

// One byte every 0.2 s for 1.6 s: the limit is about silence, not about the whole time.
TEST_P(HostileServer, ASlowServerThatKeepsSendingIsNotCutOff) {
  EXPECT_EQ(fetch(url("/drip?count=8&every=0.2"), settings()), "#######\n");
}

// The floor's window shortened to 1 s, the idle limit to 5 s, so that only the floor
// can end these inputs.
constexpr WaitLimits kFloorOfOneSecond{5s, 1s};

// A server that is never silent for the idle limit but sends almost nothing: fewer
// than 1024 bytes in the window ends the input as silence does, while the headers come
// and while the body does. Each server would go on for 10 s.
TEST_P(HostileServer, TooLittleDataEndsTheInput) {
  const std::string slow = "fewer than 1024 bytes from the server in 1 s";
  const std::string headers = url("/dripheaders?count=50&every=0.2");
  EXPECT_EQ(fetch(headers, settings(kFloorOfOneSecond)), "<open>Get \"" + headers + "\": " + slow);
  const std::string body = fetch(url("/drip?count=50&every=0.2"), settings(kFloorOfOneSecond));
  EXPECT_TRUE(body.ends_with("<error>" + slow)) << body;
  EXPECT_EQ(body.find_first_not_of('#'), body.size() - slow.size() - 7) << body;
}

// 2 KiB every 0.1 s for 2 s against a floor of 1 KiB a second: never cut off, even if
// the server falls behind by most of a second.
TEST_P(HostileServer, ASlowServerAboveTheFloorIsNotCutOff) {
  EXPECT_EQ(fetch(url("/drip?count=20&every=0.1&size=2048"), settings(kFloorOfOneSecond)),
            std::string(40959, '#') + "\n");
}

INSTANTIATE_TEST_SUITE_P(BothClients, HostileServer, ::testing::Values(false, true),
                         [](const auto& param) {
                           return param.param ? std::string("VerificationOff")
                                              : std::string("Default");
                         });

class HostileBody : public ::testing::Test {
 protected:
  FixtureServer server_{{"http"}};
};

// The transfer is paused and resumed many times over: every byte arrives, in order.
TEST_F(HostileBody, PausedBodyArrivesWhole) {
  const size_t mib = 1 << 20;
  const std::string line = "#" + std::string(62, ' ') + "\n";
  std::string block;
  for (size_t i = 0; i < mib / line.size(); ++i) block += line;
  std::string want = "kind: Deflated\n" + block.substr(15);
  for (int i = 1; i < 64; ++i) want += block;
  std::string body = fetch(server_.url("/deflated?mib=64&fill=text"));
  EXPECT_EQ(body.size(), want.size());
  EXPECT_TRUE(body == want) << body.substr(0, 200);
}

// 4 MiB on the wire that inflate to 4 GiB of YAML comments, read to the end.
TEST_F(HostileBody, GzipBombStaysInBoundedMemory) {
  testing::TempDir dir;
  // Under AddressSanitizer freed blocks wait in a quarantine of 256 MiB, which would
  // count as held; other builds ignore the variable.
  testing::RunResult r =
      testing::runCrdforge({server_.url("/deflated?mib=4096&fill=text")}, dir.path(),
                           {{"ASAN_OPTIONS", "quarantine_size_mb=0"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.peakRssKb, 200 * 1024);
}

// Through the run loop's own frame: the stall while the documents are read is the
// reader's input error.
TEST_F(HostileBody, StalledBodyEndsTheInput) {
  InputSettings settings;
  settings.http.limits.idle = 1s;
  InputOpener inputs(settings);
  auto result = process(server_.url("/stall"), inputs, Settings{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "yaml: input error: no data from the server for 1 s");
}

}  // namespace
}  // namespace crdforge
