// File names cost what the input holds: a long kind or group in the names of many
// versions is made once, not once per version, and the files of one folder are written
// through one open folder. Each case is a hostile input and a benign twin of the same
// size, and the test compares the CPU time the tool takes on each in the same run (a
// ratio, never a time); the hostile runs also stay below a memory ceiling.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/run_binary.hpp"

namespace crdforge {
namespace {

using testing::runCrdforge;
using testing::RunResult;
using testing::TempDir;

// Before the names were shared these took from 20 to 90 times their twins' time, and up
// to 4.4 GB for half a megabyte of input.
constexpr double kMaxRatio = 5.0;
constexpr long kChildRssCeilingKiB = 256 * 1024;

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long childPeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// One definition of `kind` in `group` with `versions` versions sharing one schema, and a
// comment of `padding` bytes, so that twins can have the same size.
std::string definition(const std::string& group, const std::string& kind, int versions,
                       size_t padding) {
  std::string text = "kind: CustomResourceDefinition\n#" + std::string(padding, 'p') +
                     "\nspec:\n  group: '" + group + "'\n  names: {kind: '" + kind +
                     "'}\n  validation: {openAPIV3Schema: {type: object}}\n  versions:\n";
  for (int i = 0; i < versions; ++i) text += "  - name: v" + std::to_string(10000 + i) + "\n";
  return text;
}

// The least CPU time of three runs over `input` with `env`, which end with `status`.
double bestCpuSeconds(const std::string& input, const std::map<std::string, std::string>& env,
                      int status) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    TempDir dir;
    std::string path = dir.write("input.yaml", input);
    double before = childCpuSeconds();
    RunResult run = runCrdforge({path}, dir.path(), env);
    double used = childCpuSeconds() - before;
    EXPECT_EQ(run.status, status) << run.err.substr(0, 200);
    best = std::min(best, used);
  }
  return best;
}

TEST(NameCost, LongValuesInTheNamesOfManyVersionsCostTheirLengthOnce) {
  constexpr size_t kLong = 200000;
  constexpr int kVersions = 2000;
  const std::string catalog = "{fullgroup}/{kind}_{version}";
  std::string deepGroup;
  for (int i = 0; i < 1500; ++i) deepGroup += "a/";
  deepGroup += "a";
  struct Case {
    const char* name;
    std::string hostile, benign;
    std::map<std::string, std::string> env;
    int hostileStatus = 0;
  };
  const Case cases[] = {
      // Only the base name is kept: the group before its "/" is never made.
      {"a long full group in the catalog template, without CREATE_DIRECTORIES",
       definition(std::string(kLong, 'g') + ".io", "W", kVersions, 0),
       definition("g.io", "W", kVersions, kLong - 1),
       {{"FILENAME_FORMAT", catalog}}},
      // No name can be written; the first says so, without making the others.
      {"a long kind",
       definition("shop.io", std::string(kLong, 'K'), kVersions, 0),
       definition("shop.io", "K", kVersions, kLong - 1),
       {},
       1},
      // Fifteen hundred folders, opened once for all the files in the innermost.
      {"a deep folder for every version, with CREATE_DIRECTORIES",
       definition(deepGroup, "W", kVersions, 0),
       definition("a", "W", kVersions, deepGroup.size() - 1),
       {{"FILENAME_FORMAT", catalog}, {"CREATE_DIRECTORIES", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.hostile.size(), c.benign.size());
    double hostileSeconds = bestCpuSeconds(c.hostile, c.env, c.hostileStatus);
    double benignSeconds = bestCpuSeconds(c.benign, c.env, 0);
    EXPECT_LE(hostileSeconds, kMaxRatio * benignSeconds)
        << "hostile " << hostileSeconds << " s, benign " << benignSeconds << " s";
  }
  // The address sanitizer's shadow memory and quarantine dwarf the figure.
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kMemoryMeasured = false;
#else
  constexpr bool kMemoryMeasured = true;
#endif
  if (kMemoryMeasured) {
    EXPECT_LT(childPeakRssKiB(), kChildRssCeilingKiB);
  }
}

}  // namespace
}  // namespace crdforge
