// The API-server judge as the tests call it: one verdict line per request line, in
// order, a line it cannot judge answered with an error and the next ones still judged.
#include <gtest/gtest.h>

#include "support/run_binary.hpp"
#include "support/validators.hpp"

namespace crdforge::testing {
namespace {

TEST(JudgeInterface, AnswersEveryLineInOrder) {
  TempDir dir;
  std::string crd = std::string(CRDFORGE_SOURCE_DIR) + "/tests/judge/testdata/widgets.json";
  std::string widget = R"({"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w"},)";
  std::string requests = dir.write(
      "requests.jsonl", R"({"crd":")" + crd + R"(","version":"v1","object":)" + widget +
                            R"("spec":{"size":3}}})"
                            "\n" +
                            R"({"crd":")" + crd +
                            R"(","version":"v7","object":{}})"
                            "\n" +
                            R"({"crd":")" + crd + R"(","version":"v1","object":)" + widget +
                            R"("spec":{"size":3},"extra":1}})"
                            "\n");
  RunResult run = runJudge(requests, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> out = lines(run.out);
  ASSERT_EQ(out.size(), 3u) << run.out;
  // An accepted create carries the object as the server validated it, defaults filled in.
  EXPECT_TRUE(out[0].starts_with(R"({"valid":true,"errors":[],"object":{"apiVersion":)")) << out[0];
  EXPECT_NE(out[0].find(R"("spec":{"mode":"fast","size":3})"), std::string::npos) << out[0];
  EXPECT_NE(out[1].find(R"("error":)"), std::string::npos) << out[1];
  EXPECT_EQ(out[2], R"({"valid":false,"errors":["unknown field \"extra\""]})");
}

}  // namespace
}  // namespace crdforge::testing
