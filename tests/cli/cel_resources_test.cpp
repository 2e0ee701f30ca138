// The custom resources that keep or break one validation rule each (tests/cli/resources,
// the files named *-cel-*): the API-server judge accepts every one of them, so the
// structure is never what decides, and the compiled rules, through a real CEL evaluator,
// hold exactly for those named valid-: the server's verdict is the name's. That both
// validators give the same verdicts is
// KubernetesSemantics.CustomResourcesGetTheApiServersVerdicts.
#include <gtest/gtest.h>

#include <string>

#include "support/run_binary.hpp"
#include "support/shared_data.hpp"
#include "support/validators.hpp"

namespace crdforge::testing {
namespace {

TEST(CelResources, OnlyTheRuleDecidesAndTheEvaluatorAgreesWithTheNames) {
  CRDFORGE_NEED_SHARED_DATA(corpusDir(), noCorpusReason());
  TempDir work;
  RunResult run = runResourceVerdicts(work.path(), Verdicts::ServerOnly, "*-cel-*.yaml");
  ASSERT_EQ(run.status, 0) << run.err;
  size_t valid = 0, invalid = 0;
  for (const std::string& line : lines(run.out)) {
    std::string name = line.substr(0, line.find(' '));
    bool keeps = name.substr(name.rfind('/') + 1).starts_with("valid-");
    EXPECT_EQ(line.substr(0, line.find(" -- ")),
              name + " server:" + (keeps ? "valid" : "invalid") +
                  " judge:valid cel:" + (keeps ? "holds" : "breaks"));
    ++(keeps ? valid : invalid);
  }
  std::cout << valid << " resources keep their rules, " << invalid << " break one\n";
  EXPECT_GT(valid, 0u);
  EXPECT_GT(invalid, 0u);
}

}  // namespace
}  // namespace crdforge::testing
