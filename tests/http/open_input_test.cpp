// URL inputs against fixture servers on 127.0.0.1: what reaches the stream, what the
// request carries, and the error texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/input_opener.hpp"
#include "support/fixture_servers.hpp"
#include "support/run_binary.hpp"
#include "support/run_cases.hpp"

namespace crdforge {
namespace {

using testing::fetch;
using testing::FixtureServer;
using testing::readAll;
using testing::settingsFrom;

using HttpInput = testing::SharedHttpServer<>;

TEST_F(HttpInput, StatusesBelow400AreInputs) {
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/ok", "kind: Plain\n"},
      {"/status/204", ""},
      {"/status/304", ""},
      {"/status/300", ""},  // a 3xx without "Location" is not followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fetch(url(c.path)), c.body);
  }
}

TEST_F(HttpInput, StatusesFrom400AreErrors) {
  const std::string base = "http://" + authority();
  EXPECT_EQ(fetch(base + "/status/404"), "<open>HTTP 404 fetching " + base + "/status/404");
  EXPECT_EQ(fetch("http://ann:s3cret@" + authority() + "/status/401"),
            "<open>HTTP 401 fetching http://ann:***@" + authority() + "/status/401");
}

TEST_F(HttpInput, GzipBodyArrivesDecompressed) {
  std::string want = "# gzipped\n";
  for (int i = 0; i < 200; ++i) want += "kind: Gzipped\n";
  EXPECT_EQ(fetch(url("/gzip")), want);
}

TEST_F(HttpInput, RequestHeaders) {
  std::string echoed = fetch("http://user:pw@" + authority() + "/echo");
  EXPECT_NE(echoed.find("host: " + authority() + "\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("accept-encoding: gzip\n"), std::string::npos) << echoed;
  // base64("user:pw")
  EXPECT_NE(echoed.find("authorization: Basic dXNlcjpwdw==\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("user-agent: libcurl/"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.find("accept:"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.find("referer:"), std::string::npos) << echoed;
}

TEST_F(HttpInput, RedirectCarriesRefererWithoutUserInfo) {
  std::string echoed = fetch("http://user:pw@" + authority() + "/redirect?to=/echo");
  EXPECT_NE(echoed.find("referer: http://" + authority() + "/redirect?to=/echo\n"),
            std::string::npos)
      << echoed;
  // A relative location keeps the user information, and with it the credentials.
  EXPECT_NE(echoed.find("authorization: Basic dXNlcjpwdw==\n"), std::string::npos) << echoed;
}

TEST_F(HttpInput, ElevenRedirectsStopAfterTenRequests) {
  EXPECT_EQ(fetch(url("/hop/1")), "<open>Get \"/hop/11\": stopped after 10 redirects");
  EXPECT_EQ(fetch(url("/count/hop")), "10");
}

TEST_F(HttpInput, RedirectToAnotherScheme) {
  std::string target = "ftp://" + authority() + "/x.yaml";
  EXPECT_EQ(fetch(url("/redirect?to=" + target)),
            "<open>Get \"" + target + "\": unsupported protocol scheme \"ftp\"");
}

TEST_F(HttpInput, ArgumentsThatFailBeforeAnyRequest) {
  struct Case {
    const char* argument;
    const char* error;
  };
  const Case cases[] = {
      {"http.yaml", "Get \"http.yaml\": unsupported protocol scheme \"\""},
      {"http", "Get \"http\": unsupported protocol scheme \"\""},
      {"httpd-crds.yaml", "Get \"httpd-crds.yaml\": unsupported protocol scheme \"\""},
      {"http-x:y", "Get \"http-x:y\": unsupported protocol scheme \"http-x\""},
      {"http:x", "Get \"http:x\": http: no Host in request URL"},
      {"http:///x.yaml", "Get \"http:///x.yaml\": http: no Host in request URL"},
      {"http://a b/x", "parse \"http://a b/x\": invalid character \" \" in host name"},
      {"http://h:8o/x", "parse \"http://h:8o/x\": invalid port \":8o\" after host"},
      {"http://[::1/x", "parse \"http://[::1/x\": missing ']' in host"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://u:pw@h/\x01",
       "parse \"http://u:***@h/\\x01\": net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(fetch(c.argument), std::string("<open>") + c.error);
  }
}

TEST_F(HttpInput, ConnectionFailureNamesTheUrl) {
  // Port 1 on loopback has no listener; the cause text is libcurl's.
  std::string error = fetch("http://u:pw@127.0.0.1:1/x");
  const std::string head =
      "<open>Get \"http://u:***@127.0.0.1:1/x\": Failed to connect to 127.0.0.1 port 1 after ";
  EXPECT_EQ(error.substr(0, head.size()), head);
  EXPECT_TRUE(error.ends_with(" ms: Couldn't connect to server")) << error;
}

// Failures after the headers reach the reader; the cause texts are libcurl's.
TEST_F(HttpInput, BodyFailuresAreReadErrors) {
  EXPECT_EQ(fetch(url("/truncated")),
            "kind: Cut\n<error>transfer closed with 90 bytes remaining to read");
  EXPECT_EQ(fetch(url("/badgzip")),
            "<error>Error while processing content unencoding: unknown compression method");
}

// The body is handed over while the server is still holding back most of it: the
// server sends 64 KiB, then waits for a file that the test makes only after the open
// has returned. A client that waited for the whole body would see "TIMEOUT" at the end.
TEST_F(HttpInput, LargeBodyStreamsAsItArrives) {
  testing::TempDir dir;
  const std::string signal = dir.path() + "/go";
  const size_t size = 6 * 1024 * 1024;
  InputOpener inputs({});
  auto in = inputs.open(url("/big?size=" + std::to_string(size) + "&wait=" + signal));
  ASSERT_TRUE(in) << in.error().text;
  std::ofstream(signal) << "go";
  std::string body = readAll(**in);
  (*in)->close();
  EXPECT_EQ(body.size(), size);
  EXPECT_EQ(body.find("TIMEOUT"), std::string::npos);
  EXPECT_EQ(body.substr(0, 64), "# " + std::string(61, 'x') + "\n");
}

TEST_F(HttpInput, ClosingEarlyAbandonsTheRest) {
  InputOpener inputs({});
  auto in = inputs.open(url("/big?size=" + std::to_string(32 * 1024 * 1024)));
  ASSERT_TRUE(in) << in.error().text;
  char buffer[100];
  auto n = (*in)->read(buffer, sizeof buffer);
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_GT(*n, 0u);
  (*in)->close();
  // The shared client stays usable for the next input.
  EXPECT_EQ(fetch(inputs, url("/ok")), "kind: Plain\n");
}

// Through the built binary: the open errors reach standard error unchanged, and the
// inputs after a failing URL are never opened.
TEST_F(HttpInput, ThroughTheBinary) {
  const std::vector<testing::SilentRun> cases = {
      {"accepted statuses", {url("/status/204"), url("/status/304"), "empty.yaml"}, 0, ""},
      {"status 404",
       {"empty.yaml", url("/status/404"), "missing.yaml"},
       1,
       "HTTP 404 fetching " + url("/status/404") + "\n"},
      {"password masked",
       {"http://u:pw@" + authority() + "/status/401"},
       1,
       "HTTP 401 fetching http://u:***@" + authority() + "/status/401\n"},
  };
  testing::expectSilentRuns(cases,
                            [](const testing::TempDir& dir) { dir.write("empty.yaml", ""); });
}

// Under STRICT_RUN each error line starts with the input as typed, and a clash names
// the input that wrote the file first: a password shows as "***" there as everywhere.
// A local path is never a URL, so its name stays as the open error shows it.
TEST_F(HttpInput, StrictRunMasksPasswordsInEveryText) {
  testing::TempDir dir;
  dir.write("other.yaml",
            "apiVersion: apiextensions.k8s.io/v1\n"
            "kind: CustomResourceDefinition\n"
            "metadata: {name: widgets.other.io}\n"
            "spec:\n"
            "  group: other.io\n"
            "  scope: Namespaced\n"
            "  names: {kind: Widget, plural: widgets}\n"
            "  versions: [{name: v1, served: true, storage: true,\n"
            "              schema: {openAPIV3Schema: {type: object, properties: {a: {type: "
            "string}}}}}]\n");
  const std::string typed = "http://ci:S3cretPw@" + authority();
  const std::string shown = "http://ci:***@" + authority();
  const std::string local = "x//ci:S3cretPw@y.yaml";
  testing::RunResult r = testing::runCrdforge(
      {typed + "/crd", typed + "/status/404", typed + "/ok", "other.yaml", local}, dir.path(),
      {{"STRICT_RUN", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "JSON schema written to widget_v1.json\n");
  EXPECT_EQ(r.err, shown + "/status/404: HTTP 404 fetching " + shown + "/status/404\n" + shown +
                       "/ok: no CustomResourceDefinition with a schema\n"
                       "other.yaml: widget_v1.json: widgets.other.io version v1 has another "
                       "schema than widgets.example.com version v1 from " +
                       shown + "/crd; not written\n" + local + ": open " + local +
                       ": no such file or directory\n");
}

class TlsInput : public HttpInput {
 protected:
  void SetUp() override {
    auto [cert, key] = testing::makeCertificate(dir_.path());
    tls_ = std::make_unique<FixtureServer>(std::vector<std::string>{"https", cert, key});
  }
  testing::TempDir dir_;
  std::unique_ptr<FixtureServer> tls_;
};

TEST_F(TlsInput, SelfSignedCertificateFailsVerification) {
  std::string target = tls_->url("/ok", "https");
  EXPECT_EQ(fetch(target),
            "<open>Get \"" + target + "\": SSL certificate problem: self-signed certificate");
}

TEST_F(TlsInput, AnyNonEmptyValueTurnsVerificationOff) {
  EXPECT_EQ(
      fetch(tls_->url("/ok", "https"), settingsFrom({{"DISABLE_SSL_CERT_VALIDATION", "false"}})),
      "kind: Plain\n");
}

// A folder of `dir` holding `cert` under its subject hash, as `openssl rehash` names it.
std::string hashedFolder(const testing::TempDir& dir, const std::string& cert) {
  const std::string folder = dir.path() + "/hashed";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(cert, folder + "/fixture.pem");
  EXPECT_EQ(std::system(("openssl rehash '" + folder + "'").c_str()), 0);
  return folder;
}

// Through the binary: the fixture's certificate is a root that only SSL_CERT_FILE or
// SSL_CERT_DIR names, and the same fetch fails without them, since the system's roots do
// not know it.
TEST_F(TlsInput, TrustedRootsFromTheEnvironment) {
  const std::string target = tls_->url("/crd", "https");
  const std::string refused =
      "Get \"" + target + "\": SSL certificate problem: self-signed certificate\n";
  const std::string cert = dir_.path() + "/cert.pem";
  const std::string hashed = hashedFolder(dir_, cert);
  testing::TempDir other;
  // A subject of its own: a root of the same subject would hide the folder's from the
  // lookup, which goes by subject.
  const std::string otherRoot = testing::makeCertificate(other.path(), "Another root").first;
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string err;  // "" when the schema is written
  };
  const Case cases[] = {
      {"the system's roots", {}, refused},
      {"a bundle", {{"SSL_CERT_FILE", cert}}, ""},
      {"a hashed folder", {{"SSL_CERT_DIR", hashed}}, ""},
      {"folders, \":\" between them", {{"SSL_CERT_DIR", other.path() + ":" + hashed}}, ""},
      {"a bundle of another root", {{"SSL_CERT_FILE", otherRoot}}, refused},
      // Each variable replaces its own default only, and the two are read together.
      {"another bundle beside the folder",
       {{"SSL_CERT_FILE", otherRoot}, {"SSL_CERT_DIR", hashed}},
       ""},
      {"the bundle beside another folder",
       {{"SSL_CERT_FILE", cert}, {"SSL_CERT_DIR", other.path()}},
       ""},
      {"a bundle that is not there",
       {{"SSL_CERT_FILE", other.path() + "/none.pem"}},
       "Get \"" + target + "\": error setting certificate file: " + other.path() + "/none.pem\n"},
      {"checks off", {{"DISABLE_SSL_CERT_VALIDATION", "false"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir out;
    testing::RunResult r = testing::runCrdforge({target}, out.path(), c.variables);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(out.exists("widget_v1.json"), c.err.empty());
  }
}

TEST_F(TlsInput, NoRefererFromHttpsToHttp) {
  InputSettings off;
  off.verificationOff = true;
  std::string echoed = fetch(tls_->url("/redirect?to=" + url("/echo"), "https"), off);
  EXPECT_NE(echoed.find("host: " + authority() + "\n"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.find("referer:"), std::string::npos) << echoed;
}

TEST_F(HttpInput, HttpsToAPlainHttpServer) {
  FixtureServer plain({"plain-reply"});
  std::string target = plain.url("/x.yaml", "https");
  EXPECT_EQ(fetch(target),
            "<open>Get \"" + target + "\": http: server gave HTTP response to HTTPS client");
}

// The default client sends names that are not loopback through the proxy; the
// verification-off client never uses one. "crds.localhost" reaches loopback through
// curl's own resolution of *.localhost, so the direct case needs no name server.
TEST_F(HttpInput, ProxyFromTheEnvironment) {
  FixtureServer proxy({"proxy"});
  const std::string proxyUrl = proxy.url("");
  const std::string port = std::to_string(server().port());
  const std::string named = "http://crds.localhost:" + port + "/ok";
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string url;
    std::string body;
  };
  const std::string dead = "http://127.0.0.1:1";
  const Case cases[] = {
      {"upper case",
       {{"HTTP_PROXY", proxyUrl}},
       "http://crds.invalid/x.yaml",
       "proxied http://crds.invalid/x.yaml\n"},
      {"lower case",
       {{"http_proxy", proxyUrl}},
       "http://crds.invalid/x.yaml",
       "proxied http://crds.invalid/x.yaml\n"},
      {"upper case first",
       {{"HTTP_PROXY", proxyUrl}, {"http_proxy", dead}},
       "http://crds.invalid/x.yaml",
       "proxied http://crds.invalid/x.yaml\n"},
      {"without scheme",
       {{"HTTP_PROXY", proxyUrl.substr(7)}},
       "http://crds.invalid/a",
       "proxied http://crds.invalid/a\n"},
      {"named host", {{"HTTP_PROXY", proxyUrl}}, named, "proxied " + named + "\n"},
      {"loopback is direct", {{"HTTP_PROXY", dead}}, url("/ok"), "kind: Plain\n"},
      {"localhost is direct",
       {{"HTTP_PROXY", dead}},
       "http://localhost:" + port + "/ok",
       "kind: Plain\n"},
      {"NO_PROXY",
       {{"HTTP_PROXY", dead}, {"NO_PROXY", "example.com,crds.localhost"}},
       named,
       "kind: Plain\n"},
      {"no_proxy", {{"HTTP_PROXY", dead}, {"no_proxy", ".localhost"}}, named, "kind: Plain\n"},
      {"https proxy is for https", {{"HTTPS_PROXY", dead}}, named, "kind: Plain\n"},
      {"verification off ignores it",
       {{"HTTP_PROXY", dead}, {"DISABLE_SSL_CERT_VALIDATION", "0"}},
       named,
       "kind: Plain\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch(c.url, settingsFrom(c.variables)), c.body);
  }
}

// Every spelling of a loopback address that the resolver takes, and the names with
// the trailing dot that libcurl drops, reach the server directly: the proxy is dead.
TEST_F(HttpInput, LoopbackInEverySpellingIsNeverProxied) {
  const InputSettings proxy = settingsFrom({{"HTTP_PROXY", "http://127.0.0.1:1"}});
  const std::string port = std::to_string(server().port());
  for (const char* host : {"127.1", "0x7f.1", "2130706433", "017700000001", "0X7F.0.0.1",
                           "localhost.", "LocalHost.", "127.0.0.1."}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(fetch(std::string("http://") + host + ":" + port + "/ok", proxy), "kind: Plain\n");
  }
}

// A proxy value that libcurl refuses is quoted in its text: user name and password
// show as "***" there, whatever the value's shape.
TEST_F(HttpInput, ProxyCredentialsAreNeverShown) {
  const std::string target = "http://crds.invalid/x.yaml";
  const std::string scheme = "Unsupported proxy scheme for ";
  const std::string syntax = "Unsupported proxy syntax in ";
  struct Case {
    const char* proxy;
    std::string cause;
  };
  const Case cases[] = {
      {"ftp://ci:S3cret@127.0.0.1:3128", scheme + "'ftp://***:***@127.0.0.1:3128'"},
      {"htp://ci:S3cret@127.0.0.1:3128", scheme + "'htp://***:***@127.0.0.1:3128'"},
      {"http://ci:S3cret@", syntax + "'http://***:***@'"},
      {"http://ci:S3cret@[::1", syntax + "'http://***:***@[::1'"},
      {"http://ci@127.0.0.1:x", syntax + "'http://***@127.0.0.1:x'"},
      {"ci:S3cret@127.0.0.1:x", syntax + "'http://***:***@127.0.0.1:x'"},
      {"http://ci:S3c/r@t@127.0.0.1:x", syntax + "'http://***:***@127.0.0.1:x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(fetch(target, settingsFrom({{"HTTP_PROXY", c.proxy}})),
              "<open>Get \"" + target + "\": " + c.cause);
  }
  EXPECT_EQ(fetch("https://crds.invalid/",
                  settingsFrom({{"HTTPS_PROXY", "ftp://ci:S3cret@127.0.0.1:3128"}})),
            "<open>Get \"https://crds.invalid/\": " + scheme + "'ftp://***:***@127.0.0.1:3128'");
  testing::TempDir dir;
  testing::RunResult r = testing::runCrdforge(
      {target}, dir.path(), {{"HTTP_PROXY", "http://ci:S3cret@127.0.0.1:3128:1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Get \"" + target + "\": " + syntax + "'http://***:***@127.0.0.1:3128:1'\n");
}

}  // namespace
}  // namespace crdforge
