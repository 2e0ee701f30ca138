// The package judged by the tools Debian runs on its own packages: lintian, hardening-check
// and dpkg-buildflags, and a second build of the same tree in another folder, which must
// give the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "package_support.hpp"
#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

bool installed(const std::string& tool) { return fs::exists("/usr/bin/" + tool); }

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Configures and builds the tree at `source` into `source`/build and makes its package
// there; returns the .deb's path ("" after a failure).
std::string buildPackageFrom(const std::string& source, const std::string& epoch) {
  std::map<std::string, std::string> env{{"SOURCE_DATE_EPOCH", epoch}};
  RunResult configure = runTool(
      {"cmake", "-S", source, "-B", source + "/build", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_TESTING=OFF", std::string("-DCRDFORGE_WERROR=") + (CRDFORGE_WERROR ? "ON" : "OFF")},
      source, env);
  EXPECT_EQ(configure.status, 0) << configure.out << configure.err;
  RunResult build =
      runTool({"cmake", "--build", source + "/build", "--target", "package"}, source, env);
  EXPECT_EQ(build.status, 0) << build.out << build.err;
  for (const auto& entry : fs::directory_iterator(source + "/build")) {
    if (entry.path().extension() == ".deb") return entry.path().string();
  }
  return "";
}

using DebianChecks = PackageTest;

TEST_F(DebianChecks, LintianFindsNoErrorOrWarning) {
  if (!installed("lintian")) GTEST_SKIP() << "lintian is not installed (scripts/install-deps)";
  RunResult lint =
      runTool({"lintian", "--pedantic", "--fail-on", "error,warning", deb_}, scratch_.path());
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  for (const char* level : {"E: ", "W: "}) {
    EXPECT_EQ(lint.out.find(level), std::string::npos) << lint.out;
  }
}

TEST_F(DebianChecks, BinaryHasEveryHardeningFeature) {
  if (!installed("hardening-check")) {
    GTEST_SKIP() << "hardening-check is not installed (scripts/install-deps)";
  }
  std::string root = scratch_.path() + "/root";
  ASSERT_EQ(runTool({"dpkg-deb", "--extract", deb_, root}, scratch_.path()).status, 0);
  RunResult check = runTool({"hardening-check", root + "/usr/bin/crdforge"}, scratch_.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  std::istringstream lines(check.out);
  std::string fileName;
  std::getline(lines, fileName);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    // hardening-check sees stack clash protection only in the probe loop of a stack
    // allocation of variable size, and crdforge has none; that the flag is on is checked
    // on the compile commands below.
    if (line.find("Stack clash protection:") != std::string::npos) {
      EXPECT_NE(line.find(": yes"), line.find(": unknown")) << line;
      continue;
    }
    EXPECT_NE(line.find(": yes"), std::string::npos);
  }
}

// Every hardening flag dpkg-buildflags gives with hardening=+all is on every compile and
// link of our own code, and so are the two that newer dpkg adds to that set.
TEST_F(DebianChecks, CompileFlagsIncludeDebiansHardeningFlags) {
  if (!installed("dpkg-buildflags")) GTEST_SKIP() << "dpkg-buildflags is not installed";
  std::map<std::string, std::string> env{{"DEB_BUILD_MAINT_OPTIONS", "hardening=+all"}};
  std::vector<std::string> wanted{"-fstack-clash-protection"};
#if defined(__x86_64__)
  wanted.push_back("-fcf-protection");
#endif
  for (const char* kind : {"CXXFLAGS", "CPPFLAGS"}) {
    RunResult flags = runTool({"dpkg-buildflags", "--get", kind}, scratch_.path(), env);
    ASSERT_EQ(flags.status, 0) << flags.err;
    for (const std::string& flag : words(flags.out)) {
      // Optimisation, debug information and the prefix map are the build's own choice.
      if (flag.starts_with("-O") || flag == "-g" || flag.starts_with("-ffile-prefix-map")) {
        continue;
      }
      wanted.push_back(flag);
    }
  }
  std::string commands = readFile(std::string(CRDFORGE_BUILD_DIR) + "/compile_commands.json");
  std::istringstream entries(commands);
  int checked = 0;
  for (std::string line; std::getline(entries, line);) {
    if (line.find("\"command\"") == std::string::npos || line.find("/src/") == std::string::npos) {
      continue;
    }
    ++checked;
    for (const std::string& flag : wanted) {
      EXPECT_NE(line.find(" " + flag + " "), std::string::npos) << flag << " missing in " << line;
    }
  }
  EXPECT_GT(checked, 0) << "no compile command of src/ in compile_commands.json";

  RunResult ldflags = runTool({"dpkg-buildflags", "--get", "LDFLAGS"}, scratch_.path(), env);
  std::string ninja = readFile(std::string(CRDFORGE_BUILD_DIR) + "/build.ninja");
  size_t link = ninja.find("build crdforge:");
  ASSERT_NE(link, std::string::npos);
  std::string rule = ninja.substr(link, ninja.find("\n\n", link) - link);
  for (const std::string& flag : words(ldflags.out)) {
    EXPECT_NE(rule.find(flag), std::string::npos) << flag << " missing from the link of crdforge";
  }
}

// A second build of this very tree, copied to another folder, gives a package with the
// same bytes: nothing of the folder or of the time of the build gets into it.
TEST_F(DebianChecks, BuildingInAnotherFolderGivesTheSamePackage) {
  TempDir other;
  std::string copy = other.path() + "/a-different-source-folder";
  fs::create_directories(copy);
  // The whole tree but its build folders, version control and installed test modules.
  fs::path source(CRDFORGE_SOURCE_DIR);
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator();
       ++it) {
    fs::path relative = fs::relative(it->path(), source);
    std::string top = relative.begin()->string();
    if (top == "build" || top == ".git" || relative.filename() == "node_modules") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      fs::create_directories(fs::path(copy) / relative);
    } else if (it->is_regular_file()) {
      fs::copy_file(it->path(), fs::path(copy) / relative);
    }
  }
  std::string second = buildPackageFrom(copy, CRDFORGE_SOURCE_DATE_EPOCH);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(readFile(second), readFile(deb_))
      << "the packages differ: compare them with diffoscope or `dpkg-deb -R`";
}

}  // namespace
}  // namespace crdforge::testing
