// Memory is bounded by the input: alias copies share one budget per input, and running
// out of memory ends the run with an error instead of an abort.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cpu_time.hpp"
#include "support/run_binary.hpp"

namespace crdforge {
namespace {

using testing::childCpuSeconds;
using testing::runCrdforge;
using testing::runCrdforgeWith;
using testing::RunOptions;
using testing::runProgram;
using testing::RunResult;
using testing::TempDir;

namespace fs = std::filesystem;

constexpr const char* kBudgetError = "yaml: document is too large after expanding aliases\n";

// A ceiling that only a runaway breaks: before the budget counted bytes across the
// whole input, these inputs took from 1 to more than 6 GB.
constexpr long kChildRssCeilingKiB = 512 * 1024;

std::string definition(int i, const std::string& schema) {
  return "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
         "spec:\n  group: example.com\n  names: {kind: W" +
         std::to_string(i) +
         "}\n  versions:\n  - name: v1\n    schema:\n      openAPIV3Schema: " + schema + "\n";
}

// One scalar of 64 KiB, aliased 3^10 = 59049 times through ten levels of three aliases.
std::string aliasedLongScalar() {
  std::string text = "a: &a " + std::string(65536, 'x') + "\n";
  std::string prev = "a";
  for (int i = 0; i < 10; ++i) {
    std::string name = "l" + std::to_string(i);
    text += name + ": &" + name + " [*" + prev + ", *" + prev + ", *" + prev + "]\n";
    prev = name;
  }
  return text;
}

// A first document whose anchor holds 777,778 values, then `count` small definitions
// that each copy it: every document alone stays below a per-document bound.
std::string definitionsReusingOneAnchor(int count) {
  std::string text = "x: &a [x, x, x, x, x, x, x, x, x, x]\n";
  std::string prev = "a";
  for (char level = 'b'; level <= 'e'; ++level) {
    text += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) text += (i ? ", *" : "*") + prev;
    text += "]\n";
    prev = std::string(1, level);
  }
  text += "f: &f [*e, *e, *e, *e, *e, *e, *e]\n";
  for (int i = 0; i < count; ++i) text += "---\n" + definition(i, "{type: object, default: *f}");
  return text;
}

// A definition whose schema's default is a list: a tree of `depth` nested lists under an
// anchor, then `copies` items that are each an alias of it or, in the benign twin, a
// scalar of the same length.
std::string deepTreeAndCopies(int depth, int copies, bool aliases) {
  std::string items = "&a " + std::string(depth, '[') + std::string(depth, ']');
  for (int i = 0; i < copies; ++i) items += aliases ? ", *a" : ", aa";
  return "kind: CustomResourceDefinition\nspec:\n  names: {kind: Deep}\n  versions:\n"
         "  - {name: v1, schema: {openAPIV3Schema: {default: [" +
         items + "]}}}\n";
}

// Runs crdforge on `input` with files capped at 256 MiB, so that a run that writes
// without a bound fails ("file too large") instead of filling the disk, and adds the
// CPU time it took to `seconds`.
RunResult runCapped(const TempDir& dir, const std::string& input, double& seconds,
                    const std::map<std::string, std::string>& env = {}) {
  std::string path = dir.write("input.yaml", input);
  RunOptions capped;
  capped.beforeExec = [] {
    constexpr rlim_t kCap = rlim_t{256} << 20;
    rlimit limit{kCap, kCap};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  double before = childCpuSeconds();
  RunResult r = runCrdforgeWith({path}, dir.path(), env, capped);
  seconds += childCpuSeconds() - before;
  return r;
}

// A definition whose schema's default is `leaves` zeros in a list nested `depth` deep
// or, in the benign twin of the same size, beside such a nest: the first writes each
// zero on a line indented `depth` levels.
std::string leavesAtDepth(int depth, int leaves, bool deep) {
  std::string zeros = "0";
  for (int i = 1; i < (deep ? leaves : leaves - 1); ++i) zeros += ",0";
  std::string value =
      deep ? std::string(depth, '[') + zeros + std::string(depth, ']')
           : "[" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ", " + zeros + "]";
  return "kind: CustomResourceDefinition\nspec:\n  names: {kind: Deep}\n  versions:\n"
         "  - {name: v1, schema: {openAPIV3Schema: {default: " +
         value + "}}}\n";
}

long childPeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

TEST(MemoryBounds, AliasBombsEndWithTheBudgetError) {
  struct Case {
    const char* name;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"one long scalar aliased 59049 times", aliasedLongScalar()},
      {"40 definitions copying an anchor of the first document", definitionsReusingOneAnchor(40)},
      {"400 definitions copying an anchor of the first document", definitionsReusingOneAnchor(400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("bomb.yaml", c.input);
    RunResult r = runCrdforge({path}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kBudgetError);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"bomb.yaml"});
  }
  EXPECT_LT(childPeakRssKiB(), kChildRssCeilingKiB);
}

TEST(MemoryBounds, CopiesOfADeepTreeCostTheirIndentation) {
  // A copy of a tree 6,000 deep is 6,000 values, but its indented text is 72 MB. Before
  // the budget counted the indentation, the 12 KB of the hostile input wrote 50 copies
  // (3.6 GB) in seconds; its twin of the same size writes the tree once.
  constexpr int kDepth = 6000;
  TempDir hostileDir;
  TempDir benignDir;
  double hostileSeconds = 0;
  double benignSeconds = 0;
  std::string hostile = deepTreeAndCopies(kDepth, 50, true);
  std::string benign = deepTreeAndCopies(kDepth, 50, false);
  ASSERT_EQ(hostile.size(), benign.size());
  RunResult h = runCapped(hostileDir, hostile, hostileSeconds);
  RunResult b = runCapped(benignDir, benign, benignSeconds);
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.err, kBudgetError);
  EXPECT_EQ(hostileDir.files(), std::vector<std::string>{"input.yaml"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_GT(fs::file_size(benignDir.path() + "/deep_v1.json"), uintmax_t{2} * kDepth * kDepth);
  EXPECT_LE(hostileSeconds, 5 * benignSeconds);
}

TEST(MemoryBounds, WhatAnInputWritesIsBoundedByItsSize) {
  // No alias: 126 KB nesting 60,000 numbers 3,000 deep wrote 360 MB, each number on a
  // line of 6 KB of blanks. Past 64 times its size plus 256 MiB, an input fails before
  // it writes anything, in either mode, whatever shape made the text; its twin of the
  // same size writes 18 MB.
  std::string hostile = leavesAtDepth(3000, 60000, true);
  std::string benign = leavesAtDepth(3000, 60000, false);
  ASSERT_EQ(hostile.size(), benign.size());
  for (const char* semantics : {"", "1"}) {
    SCOPED_TRACE(std::string("KUBERNETES_SEMANTICS=") + semantics);
    const std::map<std::string, std::string> env = {{"KUBERNETES_SEMANTICS", semantics}};
    TempDir hostileDir;
    TempDir benignDir;
    double seconds = 0;
    RunResult h = runCapped(hostileDir, hostile, seconds, env);
    RunResult b = runCapped(benignDir, benign, seconds, env);
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.err,
              "schema text is too large for its input: more than 64 times its size plus 256 "
              "MiB\n");
    EXPECT_EQ(hostileDir.files(), std::vector<std::string>{"input.yaml"});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_GT(fs::file_size(benignDir.path() + "/deep_v1.json"), uintmax_t{18'000'000});
  }
}

TEST(MemoryBounds, AnchorsUsedAFewTimesStayWithinTheBudget) {
  // One schema shared by three versions, and again by a definition in a later document.
  const std::string schema =
      "&s {type: object, properties: {size: {type: integer}, name: {type: string}}}";
  std::string input =
      "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
      "spec:\n  group: example.com\n  names: {kind: Widget}\n  versions:\n"
      "  - name: v1\n    schema: {openAPIV3Schema: " +
      schema +
      "}\n"
      "  - name: v2\n    schema: {openAPIV3Schema: *s}\n"
      "  - name: v3\n    schema: {openAPIV3Schema: *s}\n"
      "---\n" +
      definition(1, "*s");
  TempDir dir;
  std::string path = dir.write("widgets.yaml", input);
  RunResult r = runCrdforge({path}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string want = dir.read("widget_v1.json");
  EXPECT_NE(want.find("\"size\""), std::string::npos);
  EXPECT_EQ(dir.read("widget_v2.json"), want);
  EXPECT_EQ(dir.read("widget_v3.json"), want);
  EXPECT_EQ(dir.read("w1_v1.json"), want);
}

TEST(MemoryBounds, DenseInputsStayWithinTenTimesTheirSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine dwarf the figures here";
#else
  // The densest shape: a node for every two bytes. The rule is about 64 MiB + 10 x the
  // input; the ceiling leaves some room for the allocator and the C library, yet an
  // array of nodes that peaks while growing, or nodes and values held at full size at
  // once, break it (they took 21 and 27 x the input). The nodes that the conversion has
  // passed are given back as it goes, so the values it made from them are checked too,
  // also where a collection as a key makes the walk leave the order of the nodes and
  // nothing may be given back (that input is not bounded).
  std::string sequence = "[0";
  for (int i = 1; i < 5'000'000; ++i) sequence += "," + std::to_string(i % 10);
  sequence += "]";
  struct Case {
    const char* name;
    std::string input;
    bool bounded;
    std::string defaultText;  // the schema's default in the file, blanks and breaks dropped
  };
  const std::vector<Case> cases = {
      {"a flow sequence of one-digit scalars", sequence + "\n", true, ""},
      {"the same as the default of a schema",
       definition(0, "{type: array, default: " + sequence + "}"), true, sequence},
      {"the same beside a sequence as a key",
       definition(0, "{type: object, default: {? [x, y] : 1, k: " + sequence + "}}"), false,
       "{\"\":1,\"k\":" + sequence + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("dense.yaml", c.input);
    RunResult r = runCrdforge({path}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.bounded) {
      long inputKiB = static_cast<long>(c.input.size() / 1024);
      EXPECT_LT(r.peakRssKb, 64 * 1024 + 12 * inputKiB);
    }
    if (c.defaultText.empty()) {
      EXPECT_EQ(dir.files(), std::vector<std::string>{"dense.yaml"});
      continue;
    }
    std::string written;
    for (char ch : dir.read("w0_v1.json")) {
      if (ch != ' ' && ch != '\n') written += ch;
    }
    EXPECT_TRUE(written.ends_with("\"default\":" + c.defaultText + "}"));
  }
#endif
}

TEST(MemoryBounds, RunningOutOfMemoryEndsWithAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit here";
#else
  // A million properties: about 26 MB of input whose values need more than the 128 MiB
  // of address space the run gets first.
  std::string input = definition(0, "");
  input += "        type: object\n        properties:\n";
  for (int i = 0; i < 1'000'000; ++i) {
    input += "          p" + std::to_string(i) + ": {type: string}\n";
  }
  TempDir dir;
  std::string path = dir.write("large.yaml", input);
  // Memory may run out anywhere, freeing the trees included, so several limits are
  // tried: each run either ends with the error or writes its file.
  for (int mib : {128, 192, 256, 320, 384}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    std::filesystem::remove(dir.path() + "/w0_v1.json");
    RunResult r = runProgram(
        "/bin/sh",
        {"sh", "-c", "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$0\" \"$1\"",
         CRDFORGE_BINARY, path},
        dir.path());
    ASSERT_NE(r.status, -1) << "killed by a signal";
    if (mib == 128 || r.status != 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "out of memory\n");
      EXPECT_EQ(dir.files(), std::vector<std::string>{"large.yaml"});
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(dir.exists("w0_v1.json"));
    }
  }
#endif
}

}  // namespace
}  // namespace crdforge
