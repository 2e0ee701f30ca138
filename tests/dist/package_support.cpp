/*
 * Runs command-line tools through env and, before a test body starts, has CPack build a .deb in
 * the scratch folder, setting deb_ only once that file is found.
 */
#include "package_support.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace crdforge::testing {

namespace fs = std::filesystem;

RunResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env) {
  // The first entry is env's own argv[0]; env then looks up args[0] on PATH.
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram("/usr/bin/env", argv, cwd, env);
}

std::string toolOutput(const std::vector<std::string>& args, const std::string& cwd) {
  RunResult run = runTool(args, cwd);
  // A failure here does not stop the caller, which still gets whatever was printed.
  EXPECT_EQ(run.status, 0) << args[0] << " failed:\n" << run.out << run.err;
  return run.out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void PackageTest::SetUp() {
  if (CRDFORGE_SANITIZED) {
    GTEST_SKIP() << "the package is made from the release tree; this one is built with "
                    "sanitizers";
  }
  std::string config = std::string(CRDFORGE_BUILD_DIR) + "/CPackConfig.cmake";
  toolOutput({"cpack", "-G", "DEB", "--config", config, "-B", scratch_.path() + "/out"},
             scratch_.path());
  std::string arch = toolOutput({"dpkg", "--print-architecture"}, scratch_.path());
  // For "amd64\n" the last other character is at 4, so erasing starts at 5; with empty output npos
  // + 1 wraps to 0.
  arch.erase(arch.find_last_not_of('\n') + 1);
  std::string deb = scratch_.path() + "/out/crdforge_" CRDFORGE_VERSION "_" + arch + ".deb";
  ASSERT_TRUE(fs::is_regular_file(deb)) << "no " << deb;
  deb_ = deb;
}

}  // namespace crdforge::testing
