// What a run loads and opens before its inputs: libcurl only for URL inputs, a clear
// error when it is missing, and standard descriptors that were closed at start never
// handed to a later file or socket.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_servers.hpp"
#include "support/run_binary.hpp"

namespace crdforge {
namespace {

using testing::FixtureServer;

const char* const kCrd =
    "apiVersion: apiextensions.k8s.io/v1\n"
    "kind: CustomResourceDefinition\n"
    "spec:\n"
    "  names:\n"
    "    kind: Gadget\n"
    "  versions:\n"
    "    - name: v1\n"
    "      schema:\n"
    "        openAPIV3Schema:\n"
    "          type: object\n";

class Startup : public ::testing::Test {
 protected:
  FixtureServer server_{{"http"}};
  testing::TempDir dir_;

  // Lines that reached the server but were no HTTP request: text that the run wrote
  // into its connection. The server reads them a moment after they were written.
  int strayLines() {
    int count = 0;
    for (int i = 0; i < 5 && count == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string body = testing::fetch(server_.url("/count/stray"));
      // "<open>" or "<error>" and the text.
      if (body.find('<') != std::string::npos) return -1;
      count = std::atoi(body.c_str());
    }
    return count;
  }
};

// Starts the binary in `dir` with the descriptors in `closed` closed; its process id.
pid_t startWithClosed(const std::vector<int>& closed, const std::vector<std::string>& args,
                      const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (int fd : closed) close(fd);
    std::vector<char*> argv{const_cast<char*>("crdforge")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};
    execve(CRDFORGE_BINARY, argv.data(), envp);
    _exit(127);
  }
  return pid;
}

// The same, run to its end; the exit status.
int runWithClosed(const std::vector<int>& closed, const std::vector<std::string>& args,
                  const std::string& dir) {
  pid_t pid = startWithClosed(closed, args, dir);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The connection of the URL input would take the lowest free number, a closed standard
// one, and the announced line or the error line would go into it.
TEST_F(Startup, ClosedStandardDescriptorsAreNotReused) {
  struct Case {
    const char* name;
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"standard output", {1}, {server_.url("/crd")}, 0},
      {"standard error", {2}, {server_.url("/ok"), "missing.yaml"}, 1},
      {"all three", {0, 1, 2}, {server_.url("/crd"), "missing.yaml"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    EXPECT_EQ(runWithClosed(c.closed, c.args, dir.path()), c.status);
    EXPECT_EQ(dir.exists("widget_v1.json"), c.args[0].ends_with("/crd"));
    EXPECT_EQ(strayLines(), 0);
  }
}

// What a descriptor of a running process stands for ("/dev/null", "socket:[123]").
std::string descriptorTarget(pid_t pid, int fd) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? "" : target.string();
}

// Seen from outside while the run waits on a stalled server, with its sockets open:
// each standard descriptor it was started without stands for /dev/null.
TEST_F(Startup, ClosedStandardDescriptorsStandForDevNull) {
  for (const std::vector<int>& closed : {std::vector<int>{0}, {1}, {2}, {0, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    pid_t pid = startWithClosed(closed, {server_.url("/stallheaders")}, dir_.path());
    std::error_code error;
    // Once the binary runs (the test's own descriptors are gone with the exec), its
    // first socket beyond the standard three shows that the request is under way.
    const std::string binary = std::filesystem::canonical(CRDFORGE_BINARY).string();
    bool connected = false;
    for (int i = 0; i < 500 && !connected; ++i) {
      bool running =
          std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == binary;
      for (int fd = 3; fd < 16 && running && !connected; ++fd) {
        connected = descriptorTarget(pid, fd).starts_with("socket:");
      }
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(connected);
    for (int fd : closed) EXPECT_EQ(descriptorTarget(pid, fd), "/dev/null") << "fd " << fd;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The loader's own report of what it opens: local inputs open no HTTP or ICU library.
TEST_F(Startup, LibcurlIsLoadedForTheFirstUrlOnly) {
  dir_.write("gadget.yaml", kCrd);
  testing::RunResult local =
      testing::runCrdforge({"gadget.yaml"}, dir_.path(), {{"LD_DEBUG", "libs"}});
  EXPECT_EQ(local.status, 0);
  EXPECT_EQ(local.err.find("libcurl"), std::string::npos) << local.err;
  EXPECT_EQ(local.err.find("libssl"), std::string::npos) << local.err;
  EXPECT_EQ(local.err.find("libicu"), std::string::npos) << local.err;

  testing::RunResult url = testing::runCrdforge({"gadget.yaml", server_.url("/ok")}, dir_.path(),
                                                {{"LD_DEBUG", "libs"}});
  EXPECT_EQ(url.status, 0);
  EXPECT_NE(url.err.find("libcurl.so.4"), std::string::npos);
}

// The path the loader finds libcurl.so.4 at, with links resolved; "" when it has none.
std::string libcurlFile() {
  void* handle = dlopen("libcurl.so.4", RTLD_LAZY);
  if (!handle) return "";
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved)) path = resolved;
  }
  dlclose(handle);
  return path;
}

// The run is made in a private mount namespace where /dev/null stands over libcurl's
// file, as if the package were missing. Machines without user namespaces skip it.
TEST_F(Startup, MissingLibcurlFailsUrlInputsOnly) {
  std::string library = libcurlFile();
  if (library.empty()) GTEST_SKIP() << "libcurl.so.4 not found";
  testing::RunResult probe =
      testing::runProgram("/usr/bin/unshare", {"unshare", "-rm", "/bin/true"}, dir_.path());
  if (probe.status != 0) GTEST_SKIP() << "no user namespaces here: " << probe.err;

  dir_.write("gadget.yaml", kCrd);
  const std::string target = server_.url("/ok");
  testing::RunResult r = testing::runProgram(
      "/usr/bin/unshare",
      {"unshare", "-rm", "/bin/sh", "-c", "mount --bind /dev/null \"$0\" && exec \"$@\"", library,
       CRDFORGE_BINARY, "gadget.yaml", target, "never-opened.yaml"},
      dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "JSON schema written to gadget_v1.json\n");
  const std::string head = "Get \"" + target + "\": cannot load libcurl.so.4: ";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));
}

}  // namespace
}  // namespace crdforge
