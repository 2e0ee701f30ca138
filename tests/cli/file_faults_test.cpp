// What a run leaves on disk when it is interrupted or its writes fail, and what it does
// with whatever already stands under an output name: the built binary, real signals,
// real limits, a real full file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

// A definition of kind Big whose one schema, with `properties` described string
// properties, serves `versions` versions through the definition-wide "validation".
std::string bigDefinition(int properties, int versions) {
  std::string yaml = "kind: CustomResourceDefinition\nspec:\n  names: {kind: Big}\n  versions:\n";
  for (int v = 1; v <= versions; ++v) yaml += "  - name: v" + std::to_string(v) + "\n";
  yaml += "  validation:\n    openAPIV3Schema:\n      type: object\n      properties:\n";
  const std::string description(100, 'd');
  for (int i = 0; i < properties; ++i) {
    yaml += "        p" + std::to_string(i) +
            ":\n          type: string\n          description: " + description + "\n";
  }
  return yaml;
}

// The names in `dir` that begin with a dot: temporary files left behind.
std::vector<std::string> hiddenNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

// A ceiling that only a runaway breaks: the runs below hold well under a tenth of it.
constexpr long kMemoryCeilingKb = 2L * 1024 * 1024;

TEST(FileFaults, SignalDuringWritingLeavesEachFileOldOrNewAndNoTemporaryFile) {
  TempDir dir;
  std::string input = dir.write("big.yaml", bigDefinition(70000, 4));
  const std::vector<std::string> names = {"big_v1.json", "big_v2.json", "big_v3.json",
                                          "big_v4.json"};
  // The old files close the root; the interrupted runs write them without that.
  ASSERT_EQ(runCrdforge({input}, dir.path(), {{"DENY_ROOT_ADDITIONAL_PROPERTIES", "1"}}).status, 0);
  std::vector<std::string> oldText, newText;
  for (const std::string& n : names) oldText.push_back(dir.read(n));
  // The writing starts about when the first file is announced; the signals below
  // fall between that moment and the end of a whole run.
  auto firstLine = std::chrono::steady_clock::time_point::max();
  RunOptions timing;
  timing.outputGrew = [&](pid_t, const std::string&) {
    firstLine = std::min(firstLine, std::chrono::steady_clock::now());
  };
  RunResult whole = runCrdforgeWith({input}, dir.path(), {}, timing);
  auto writingTime = std::chrono::steady_clock::now() - firstLine;
  ASSERT_EQ(whole.status, 0);
  EXPECT_LT(whole.peakRssKb, kMemoryCeilingKb);
  for (const std::string& n : names) newText.push_back(dir.read(n));
  ASSERT_GT(newText[0].size(), 10u << 20);
  ASSERT_NE(oldText[0], newText[0]);

  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delayMicros(
      0, std::chrono::duration_cast<std::chrono::microseconds>(writingTime).count());
  struct Plan {
    int signal;
    int tries;
  };
  for (Plan plan : {Plan{SIGINT, 20}, Plan{SIGTERM, 3}, Plan{SIGHUP, 3}}) {
    for (int attempt = 0; attempt < plan.tries; ++attempt) {
      SCOPED_TRACE("signal " + std::to_string(plan.signal) + ", try " + std::to_string(attempt));
      for (size_t i = 0; i < names.size(); ++i) dir.write(names[i], oldText[i]);
      auto delay = std::chrono::microseconds(delayMicros(random));
      bool sent = false;
      RunOptions options;
      options.outputGrew = [&](pid_t pid, const std::string&) {
        if (sent) return;
        sent = true;
        std::this_thread::sleep_for(delay);
        kill(pid, plan.signal);
      };
      RunResult run = runCrdforgeWith({input}, dir.path(), {}, options);
      // Either the signal ended the run, as it would have without a handler, or the run
      // was over before the signal came.
      EXPECT_TRUE(run.signal == plan.signal || run.status == 0) << run.status << " " << run.err;
      for (size_t i = 0; i < names.size(); ++i) {
        std::string text = dir.read(names[i]);
        EXPECT_TRUE(text == oldText[i] || text == newText[i])
            << names[i] << " holds " << text.size() << " bytes";
      }
      EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});
    }
  }
}

constexpr std::string_view kWidget = R"(kind: CustomResourceDefinition
spec:
  names: {kind: Widget}
  versions:
  - {name: v1, schema: {openAPIV3Schema: {type: object}}}
)";

TEST(FileFaults, SymlinkOrFifoUnderTheNameIsReplacedAndNothingElseTouched) {
  struct Case {
    std::string_view name;
    void (*prepare)(const std::string& outside);
  };
  const Case cases[] = {
      {"symlink to a file outside",
       [](const std::string& outside) {
         fs::create_symlink(outside + "/precious.json", "widget_v1.json");
       }},
      {"dangling symlink",
       [](const std::string& outside) {
         fs::create_symlink(outside + "/planted.json", "widget_v1.json");
       }},
      {"symlink to a directory outside",
       [](const std::string& outside) { fs::create_symlink(outside, "widget_v1.json"); }},
      {"symlink to a device",
       [](const std::string&) { fs::create_symlink("/dev/full", "widget_v1.json"); }},
      {"FIFO", [](const std::string&) { ASSERT_EQ(mkfifo("widget_v1.json", 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside;
    outside.write("precious.json", "precious");
    TempDir dir;
    std::string input = outside.write("crd.yaml", std::string(kWidget));
    fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    c.prepare(outside.path());
    fs::current_path(previous);

    RunOptions options;
    options.timeoutSeconds = 60;
    RunResult run = runCrdforgeWith({input}, dir.path(), {}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "JSON schema written to widget_v1.json\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() + "/widget_v1.json")));
    EXPECT_EQ(dir.read("widget_v1.json"), "{\n  \"type\": \"object\"\n}\n");
    EXPECT_EQ(outside.read("precious.json"), "precious");
    EXPECT_EQ(outside.files(), (std::vector<std::string>{"crd.yaml", "precious.json"}));
    EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});
  }
}

TEST(FileFaults, FileSizeLimitGivesFileTooLarge) {
  TempDir dir;
  std::string input = dir.write("big.yaml", bigDefinition(50, 1));
  dir.write("big_v1.json", "old");
  RunOptions options;
  options.beforeExec = [] {
    rlimit limit{4096, 4096};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  RunResult run = runCrdforgeWith({input}, dir.path(), {}, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, "write big_v1.json: file too large\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.read("big_v1.json"), "old");
  EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});
}

// A definition of kind Deep whose one schema is `depth` nested lists: its indented text
// grows with the square of the depth.
std::string deepDefinition(size_t depth) {
  return "kind: CustomResourceDefinition\nspec:\n  names: {kind: Deep}\n  versions:\n"
         "  - {name: v1, schema: {openAPIV3Schema: " +
         std::string(depth, '[') + std::string(depth, ']') + "}}\n";
}

TEST(FileFaults, EverySignalThatEndsTheRunRemovesTheTemporaryFile) {
  TempDir dir;
  // 14 KB of input and 98 MB of text: the temporary file stands long enough to be seen,
  // and the signal is sent as soon as it is.
  std::string input = dir.write("deep.yaml", deepDefinition(7000));
  // Every catchable signal whose default action ends the process, but SIGPIPE and
  // SIGXFSZ (ignored) and the faults a sanitizer build handles itself.
  const int signals[] = {SIGQUIT,   SIGXCPU,  SIGALRM,  SIGUSR1, SIGUSR2, SIGVTALRM,
                         SIGPROF,   SIGIO,    SIGPWR,   SIGSYS,  SIGABRT, SIGTRAP,
                         SIGSTKFLT, SIGRTMIN, SIGRTMAX, SIGHUP,  SIGINT,  SIGTERM};
  for (int signal : signals) {
    SCOPED_TRACE(std::string("signal ") + strsignal(signal));
    dir.write("deep_v1.json", "old\n");
    // What a failed case left must not set off the next one.
    for (const std::string& name : hiddenNames(dir.path())) fs::remove(dir.path() + "/" + name);
    std::atomic<bool> over = false;
    std::thread watcher;
    RunOptions options;
    // Several of these signals would dump a core of some 100 MB otherwise.
    options.beforeExec = [] {
      rlimit none{0, 0};
      return setrlimit(RLIMIT_CORE, &none) == 0;
    };
    options.started = [&](pid_t pid) {
      watcher = std::thread([&, pid] {
        while (!over) {
          if (!hiddenNames(dir.path()).empty()) {
            kill(pid, signal);
            return;
          }
        }
      });
    };
    RunResult run = runCrdforgeWith({input}, dir.path(), {}, options);
    over = true;
    watcher.join();
    EXPECT_EQ(run.signal, signal) << run.status << " " << run.err;
    EXPECT_EQ(dir.read("deep_v1.json"), "old\n");
    EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});
  }
}

// Indented text grows with the square of the depth: 7000 nested lists in 14 KB of
// input make a file of about 100 MB. It is written while it is made, so memory stays
// within what the input's size allows.
TEST(FileFaults, DeepSchemaIsWrittenInBoundedMemory) {
  constexpr size_t kDepth = 7000;
  TempDir dir;
  std::string yaml = deepDefinition(kDepth);
  std::string input = dir.write("deep.yaml", yaml);
  // Under AddressSanitizer freed blocks would wait in a quarantine and count as used.
  RunResult run = runCrdforge({input}, dir.path(), {{"ASAN_OPTIONS", "quarantine_size_mb=0"}});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.peakRssKb, (64L << 10) + 10 * static_cast<long>(yaml.size()) / 1024);
  // Every level opens a line and closes one, indented by two spaces a level, the
  // innermost pair sharing its line ("[]").
  uintmax_t size = fs::file_size(dir.path() + "/deep_v1.json");
  EXPECT_EQ(size, 2 * (kDepth - 1) * kDepth + 2 * kDepth + 1);
  std::string text = dir.read("deep_v1.json");
  EXPECT_TRUE(text.starts_with("[\n  [\n    [\n")) << text.substr(0, 20);
  EXPECT_TRUE(text.ends_with("\n  ]\n]\n"));
}

bool writeText(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Mounts a 64 KiB tmpfs over `dir` in a mount namespace of the calling process alone
// (with a user namespace of its own when not root) and moves into it.
bool enterSmallFileSystem(const std::string& dir) {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + uid + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + gid + " 1")) {
      return false;
    }
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0 &&
         chdir(dir.c_str()) == 0;
}

TEST(FileFaults, FullDiskGivesNoSpaceAndKeepsTheOldFile) {
  TempDir dir;
  std::string input = dir.write("big.yaml", bigDefinition(2000, 1));
  std::string disk = dir.path() + "/disk";
  fs::create_directory(disk);
  RunOptions options;
  options.beforeExec = [&] { return enterSmallFileSystem(disk); };
  // The file system lives as long as its namespace, so a shell inside it runs the tool
  // and shows what the tool left behind.
  RunResult run = runProgramWith(
      "/bin/sh",
      {"sh", "-c",
       "printf old > big_v1.json && \"$0\" \"$1\"; echo \"exit $?\"; cat big_v1.json; echo; ls -A",
       CRDFORGE_BINARY, input},
      disk, {}, options);
  if (run.status == 125) GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_EQ(run.err, "write big_v1.json: no space left on device\n");
  EXPECT_EQ(run.out, "exit 1\nold\nbig_v1.json\n");
}

}  // namespace
}  // namespace crdforge::testing
