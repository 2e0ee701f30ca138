// Tables of runs of the built binary that print nothing on standard output: each case is
// its arguments, exit status and exact standard error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge::testing {

struct SilentRun {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
};

/// Runs each case in a fresh directory that `prepare` fills first, and holds it to its
/// status, its standard error and an empty standard output.
inline void expectSilentRuns(const std::vector<SilentRun>& cases,
                             const std::function<void(const TempDir&)>& prepare) {
  for (const SilentRun& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    prepare(dir);
    RunResult r = runCrdforge(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace crdforge::testing
