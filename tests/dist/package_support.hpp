// What the package tests share: Debian's tools run from PATH, whole files read, and the
// package of this build tree made afresh in a scratch folder by CPack, as `make package`
// makes it, so that a `make package` running beside the tests does not race them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge::testing {

/// Runs a tool from PATH (/usr/bin:/bin) in `cwd` with `env` added.
RunResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env = {});

/// The standard output of a tool that must succeed; a failure fails the test.
std::string toolOutput(const std::vector<std::string>& args, const std::string& cwd);

/// The whole content of `path` ("" when it cannot be read).
std::string readFile(const std::string& path);

/// A package made from this build tree for each test, `deb_`; skipped under the
/// sanitizers, since only a release tree ships.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  TempDir scratch_;
  std::string deb_;
};

}  // namespace crdforge::testing
