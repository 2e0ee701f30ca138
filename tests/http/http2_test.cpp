// HTTP/2 over TLS against a real HTTP/2-only server, Debian's nghttpd, on 127.0.0.1
// with a certificate made here, which the default client verifies as a root that
// SSL_CERT_FILE names. nghttpd refuses a client that does not offer h2, and its log
// shows the protocol it negotiated and every request header it received.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "input/input_stream.hpp"
#include "support/fixture_servers.hpp"
#include "support/run_binary.hpp"

namespace crdforge {
namespace {

using testing::fetch;

const char kDefinition[] = R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
spec:
  names:
    kind: Widget
  versions:
    - name: v1
      schema:
        openAPIV3Schema:
          type: object
)";

class Http2 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [cert, key] = testing::makeCertificate(dir_.path());
    cert_ = cert;
    docs_.write("crd.yaml", kDefinition);
    // 3 MiB: more than the client holds unread before it pauses the stream.
    const std::string line = "# " + std::string(61, 'x') + "\n";
    for (int i = 0; i < 3 * 16384; ++i) big_ += line;
    docs_.write("big.yaml", big_);
    server_ = std::make_unique<testing::Http2Server>(docs_.path(), cert, key, log());
  }
  std::string log() const { return dir_.path() + "/nghttpd.log"; }
  std::string logText() const { return dir_.read("nghttpd.log"); }

  testing::TempDir dir_;
  testing::TempDir docs_;
  std::string cert_;
  std::string big_;
  std::unique_ptr<testing::Http2Server> server_;
};

TEST_F(Http2, DefaultClientFetchesOverHttp2) {
  // Paused and resumed many times over on one HTTP/2 stream: every byte, in order.
  const std::string body =
      fetch(server_->url("/big.yaml"), testing::settingsFrom({{"SSL_CERT_FILE", cert_}}));
  EXPECT_EQ(body.size(), big_.size());
  EXPECT_TRUE(body == big_) << body.substr(0, 200);
  const std::string log = logText();
  EXPECT_NE(log.find("The negotiated protocol: h2"), std::string::npos) << log;
  EXPECT_NE(log.find(":path: /big.yaml\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" accept-encoding: gzip\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" user-agent: libcurl/"), std::string::npos) << log;
}

TEST_F(Http2, ThroughTheBinary) {
  testing::TempDir out;
  testing::RunResult r =
      testing::runCrdforge({server_->url("/crd.yaml")}, out.path(), {{"SSL_CERT_FILE", cert_}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "JSON schema written to widget_v1.json\n");
  EXPECT_EQ(out.read("widget_v1.json"), "{\n  \"type\": \"object\"\n}\n");
  EXPECT_NE(logText().find(":path: /crd.yaml\n"), std::string::npos);
}

// The verification-off client speaks HTTP/1.1 only, which this server refuses; and
// without the setting the default client trusts only the system's roots.
TEST_F(Http2, OtherClientsAndRootsAreRefused) {
  const std::string target = server_->url("/crd.yaml");
  EXPECT_EQ(fetch(target),
            "<open>Get \"" + target + "\": SSL certificate problem: self-signed certificate");
  InputSettings off;
  off.verificationOff = true;
  EXPECT_EQ(fetch(target, off), "<open>Get \"" + target + "\": Empty reply from server");
  EXPECT_NE(logText().find("Client did not advertise HTTP/2 protocol"), std::string::npos);
}

}  // namespace
}  // namespace crdforge
