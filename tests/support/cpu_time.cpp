/*
 * Measures the CPU time of crdforge on an input as the growth of the process's total for ended
 * children across one run.
 */
#include "support/cpu_time.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "support/run_binary.hpp"

namespace crdforge::testing {

double childCpuSeconds() {
  rusage usage{};
  // A child enters this total only once it has been waited for.
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double bestCpuSeconds(const std::string& input, const std::map<std::string, std::string>& env) {
  TempDir dir;
  std::string path = dir.write("input.yaml", input);
  double best = 1e9;
  // Other load on the machine mostly adds time, so the least value is the steadiest.
  for (int i = 0; i < 3; ++i) {
    double before = childCpuSeconds();
    RunResult run = runCrdforge({path}, dir.path(), env);
    double used = childCpuSeconds() - before;
    EXPECT_EQ(run.status, 0) << run.err;
    best = std::min(best, used);
  }
  return best;
}

}  // namespace crdforge::testing
