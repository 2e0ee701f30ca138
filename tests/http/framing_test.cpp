// Responses whose framing a server gets wrong, by mistake or on purpose, from fixture
// servers on 127.0.0.1: the input is either the whole body or an error, never a body cut
// where one of two framings said it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "http/server_support.hpp"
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

}  // namespace
}  // namespace crdforge
