/*
 * Compiles the CEL rules found in a folder of CRDs and prints how many ended in each status,
 * followed by the reasons for those that failed. It is a report: no count is asserted, and without
 * the folder the test is skipped.
 */
#include "schema/cel_compiler.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "cel_census_support.hpp"
#include "support/run_binary.hpp"
#include "tree_support.hpp"

namespace crdforge {
namespace {

using testing::show;
using testing::tree;

[[maybe_unused]] std::string compiled(std::string_view rule, std::string_view node) {
  DataValue n = tree(node);
  CelCompiled c = compileCelText(rule, *n.asMap());
  if (c.status != CelStatus::Compiled) return std::string(celStatusName(c.status)) + ": " + c.why;
  return show(c.schema);
}

TEST(CelCompiler, CorpusCensus) {
  std::string corpus = testing::sharedDir() + "/corpus/crds";
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  auto rules = testing::corpusRules(corpus);
  std::map<std::string, size_t> byStatus;
  std::map<std::string, size_t> whys;
  for (const auto& r : rules) {
    ++byStatus[std::string(celStatusName(r.result.status))];
    // Transition rules appear in the totals only. The rule text is part of the key, so a count
    // above one means the same rule failed the same way again.
    if (r.result.status != CelStatus::Compiled && r.result.status != CelStatus::Transition) {
      ++whys[std::string(celStatusName(r.result.status)) + " | " + r.result.why + " | " + r.rule];
    }
  }
  std::cout << "rules " << rules.size() << "\n";
  for (auto& [k, v] : byStatus) std::cout << "  " << k << " " << v << "\n";
  for (auto& [k, v] : whys) std::cout << v << "  " << k << "\n";
}

}  // namespace
}  // namespace crdforge
