// Responses whose framing or coding a server gets wrong, by mistake or on purpose, from
// fixture servers on 127.0.0.1: the input is either the whole body or an error, never a
// body cut where one of two framings said it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixture_servers.hpp"
#include "support/run_binary.hpp"

namespace crdforge {
namespace {

using testing::fetch;
using Framing = testing::SharedHttpServer<>;

TEST_F(Framing, ContentLengthThatDisagreesWithItselfIsAnError) {
  const std::string whole = fetch(url("/length?value=full"));
  ASSERT_TRUE(whole.ends_with("gamma: {type: string}\n")) << whole;
  const std::string full = std::to_string(whole.size());
  const std::string cut = std::to_string(whole.find("            beta"));
  const std::string conflict = "http: conflicting Content-Length values ";
  struct Case {
    const char* query;
    std::string result;  // the body, or the cause of the open error
  };
  const Case cases[] = {
      {"value=cut&value=full", conflict + "\"" + cut + "\" and \"" + full + "\""},
      {"value=full&value=cut", conflict + "\"" + full + "\" and \"" + cut + "\""},
      {"value=full,%20cut", conflict + "\"" + full + "\" and \"" + cut + "\""},
      {"value=full&value=full,0", conflict + "\"" + full + "\" and \"0\""},
      // One number said twice is one framing.
      {"value=full&value=full", whole},
      {"value=full,full", whole},
      {"value=0full", whole},
      // libcurl would read the leading digits of these and cut the body there.
      {"value=cutabc", "Invalid Content-Length: value"},
      {"value=%2Bcut", "Invalid Content-Length: value"},
      {"value=full,", "Invalid Content-Length: value"},
      {"value=99999999999999999999", "Invalid Content-Length: value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string target = url(std::string("/length?") + c.query);
    const bool body = c.result == whole;
    EXPECT_EQ(fetch(target), body ? whole : "<open>Get \"" + target + "\": " + c.result);
  }
}

// Through the binary: exit 1 with the text, and no schema written from the first part.
TEST_F(Framing, ConflictingLengthsWriteNoFile) {
  testing::TempDir dir;
  const std::string target = url("/length?value=cut&value=full");
  testing::RunResult r = testing::runCrdforge({target}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Get \"" + target + "\": http: conflicting Content-Length"))
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Content codings are undone in the reverse of the order they were applied, however
// the server lists them; the ones this client does not decode are a read error, and a
// gzip body that stops short is one too.
TEST_F(Framing, ContentCodings) {
  std::string text = "# gzipped\n";
  for (int i = 0; i < 200; ++i) text += "kind: Gzipped\n";
  const std::string decoding = "<error>Error while processing content unencoding: ";
  struct Case {
    const char* query;
    std::string body;
  };
  const Case cases[] = {
      {"codings=gzip,gzip", text},
      {"codings=gzip,gzip&split=1", text},
      {"codings=deflate,gzip", text},
      {"codings=identity,x-gzip,identity", text},
      {"codings=deflate", text},
      {"codings=gzip,gzip,gzip,gzip,gzip", text},
      {"codings=br", "<error>unsupported Content-Encoding \"br\""},
      {"codings=gzip,compress&split=1", "<error>unsupported Content-Encoding \"compress\""},
      // The outer gzip trailer cut off: the text is all there, its check is not.
      {"codings=gzip&cut=1", text + decoding + "the body ends inside its compressed data"},
      {"codings=gzip,gzip&cut=1", text + decoding + "the body ends inside its compressed data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(fetch(url(std::string("/encoded?") + c.query)), c.body);
  }
  // libcurl refuses more than five codings itself, before the body.
  const std::string six = url("/encoded?codings=gzip,gzip,gzip,gzip,gzip,gzip");
  EXPECT_EQ(fetch(six),
            "<open>Get \"" + six + "\": Reject response due to more than 5 content encodings");
  // A body that is not read is not refused for its coding.
  const std::string missing = url("/encoded?codings=br&status=404");
  EXPECT_EQ(fetch(missing), "<open>HTTP 404 fetching " + missing);
}

// Two layers of gzip, 5 KiB on the wire, 1 GiB of YAML comments inside: read to the end
// in bounded memory.
TEST_F(Framing, TwoLayerGzipBombStaysInBoundedMemory) {
  testing::TempDir dir;
  // Under AddressSanitizer freed blocks wait in a quarantine of 256 MiB, which would
  // count as held; other builds ignore the variable.
  testing::RunResult r =
      testing::runCrdforge({url("/deflated?mib=1024&fill=text&layers=2")}, dir.path(),
                           {{"ASAN_OPTIONS", "quarantine_size_mb=0"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.peakRssKb, 100 * 1024);
}

}  // namespace
}  // namespace crdforge
