// CREATE_DIRECTORIES, through the built binary on real folders: the folder part of each
// name is kept below the current directory, and no name, whatever its definition holds,
// reaches anywhere else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kCatalog = {
    {"CREATE_DIRECTORIES", "1"}, {"FILENAME_FORMAT", "{fullgroup}/{kind}_{version}"}};

// A definition of kind Widget in `group` with a version v1 of its own schema.
std::string widget(const std::string& group, const std::string& type = "object") {
  return "kind: CustomResourceDefinition\nspec:\n  group: '" + group +
         "'\n  names: {kind: Widget}\n  versions:\n  - name: v1\n    schema:\n"
         "      openAPIV3Schema: {type: " +
         type + "}\n";
}

// Every path below `dir`, relative to it, sorted; folders end in "/".
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string path = fs::relative(e.path(), dir).string();
    paths.push_back(e.is_directory() && !e.is_symlink() ? path + "/" : path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(CreateDirectories, KeepsTheFolderPartAndMakesTheMissingFolders) {
  TempDir dir;
  dir.write("in.yaml", widget("shop.example.com") + "---\n" + widget("a.b/c.d"));
  fs::create_directory(dir.path() + "/shop.example.com");
  // The folders made get 0777 less the file-creation mask, the files 0644 less it.
  RunOptions options;
  options.beforeExec = [] {
    umask(027);
    return true;
  };
  RunResult run = runCrdforgeWith({"in.yaml"}, dir.path(), kCatalog, options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "JSON schema written to shop.example.com/widget_v1.json\n"
            "JSON schema written to a.b/c.d/widget_v1.json\n");
  EXPECT_EQ(tree(dir.path()),
            (std::vector<std::string>{"a.b/", "a.b/c.d/", "a.b/c.d/widget_v1.json", "in.yaml",
                                      "shop.example.com/", "shop.example.com/widget_v1.json"}));
  EXPECT_EQ(dir.read("a.b/c.d/widget_v1.json"), "{\n  \"type\": \"object\"\n}\n");
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/a.b/c.d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat((dir.path() + "/a.b/c.d/widget_v1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(CreateDirectories, ReplacesAnExistingFileInItsFolderAndNamesThePathInErrors) {
  TempDir dir;
  dir.write("in.yaml", widget("x.io", "string"));
  fs::create_directories(dir.path() + "/x.io");
  dir.write("x.io/widget_v1.json", "old\n");
  ASSERT_EQ(chmod((dir.path() + "/x.io/widget_v1.json").c_str(), 0600), 0);
  RunResult run = runCrdforge({"in.yaml"}, dir.path(), kCatalog);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.read("x.io/widget_v1.json"), "{\n  \"type\": \"string\"\n}\n");
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/x.io/widget_v1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(tree(dir.path() + "/x.io"), std::vector<std::string>{"widget_v1.json"});

  // A folder where the file should be: the error names the path, as the line would.
  fs::remove(dir.path() + "/x.io/widget_v1.json");
  fs::create_directory(dir.path() + "/x.io/widget_v1.json");
  run = runCrdforge({"in.yaml"}, dir.path(), kCatalog);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "open x.io/widget_v1.json: is a directory\n");
}

TEST(CreateDirectories, NoNameReachesOutsideTheCurrentDirectory) {
  // The second definition of the input holds the hostile group; the first, good one must
  // not be written either, and nothing may appear outside work/.
  struct Case {
    const char* name;
    std::string group;
    std::string err;
  };
  const Case cases[] = {
      {"parent folder", "..", "open ../widget_v1.json: invalid argument\n"},
      {"parent further down", "a/../..", "open a/../../widget_v1.json: invalid argument\n"},
      {"absolute name", "", "open /widget_v1.json: invalid argument\n"},
      {"absolute folder", "/tmp", "open /tmp/widget_v1.json: invalid argument\n"},
      {"empty component", "a/", "open a//widget_v1.json: invalid argument\n"},
      {"dot component", "./a", "open ./a/widget_v1.json: invalid argument\n"},
      {"symlinked folder", "link", "open link/widget_v1.json: not a directory\n"},
      {"symlink further down", "real/link", "open real/link/widget_v1.json: not a directory\n"},
      {"file where a folder should be", "file", "open file/widget_v1.json: not a directory\n"},
      {"FIFO where a folder should be", "fifo", "open fifo/widget_v1.json: not a directory\n"},
      {"control character", "a\tb", "open a\\tb/widget_v1.json: invalid argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    std::string work = top.path() + "/work";
    fs::create_directories(work + "/real");
    fs::create_directory(top.path() + "/outside");
    fs::create_directory_symlink(top.path() + "/outside", work + "/link");
    fs::create_directory_symlink(top.path() + "/outside", work + "/real/link");
    std::ofstream(work + "/file") << "x";
    ASSERT_EQ(mkfifo((work + "/fifo").c_str(), 0644), 0);
    std::ofstream(work + "/in.yaml") << widget("good.io") + "---\n" + widget(c.group);
    std::vector<std::string> before = tree(top.path());

    RunOptions options;
    options.timeoutSeconds = 60;  // a FIFO opened for reading would block for ever
    RunResult run = runCrdforgeWith({"in.yaml"}, work, kCatalog, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // Folders of the good name may have been made on the way; no file was written.
    std::vector<std::string> after = tree(top.path());
    std::erase(after, "work/good.io/");
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists("/widget_v1.json"));
    EXPECT_FALSE(fs::exists("/tmp/widget_v1.json"));
  }
}

TEST(CreateDirectories, UnsetOrEmptyKeepsOnlyTheBaseName) {
  for (const char* value : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    TempDir dir;
    dir.write("in.yaml", widget("../x.io"));
    std::map<std::string, std::string> env = kCatalog;
    if (value) {
      env["CREATE_DIRECTORIES"] = value;
    } else {
      env.erase("CREATE_DIRECTORIES");
    }
    RunResult run = runCrdforge({"in.yaml"}, dir.path(), env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "JSON schema written to widget_v1.json\n");
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"in.yaml", "widget_v1.json"}));
  }
}

// A definition of kind Big whose one schema of many described properties serves four
// versions: large enough files that a signal falls while one of them is being written.
std::string bigDefinition() {
  std::string yaml =
      "kind: CustomResourceDefinition\nspec:\n  group: big.io\n  names: {kind: Big}\n"
      "  versions: [{name: v1}, {name: v2}, {name: v3}, {name: v4}]\n"
      "  validation:\n    openAPIV3Schema:\n      type: object\n      properties:\n";
  const std::string description(100, 'd');
  for (int i = 0; i < 20000; ++i) {
    yaml +=
        "        p" + std::to_string(i) + ": {type: string, description: " + description + "}\n";
  }
  return yaml;
}

// The temporary file of a file being written lies in that file's folder; each way out
// must remove it there, not in the current directory.
std::vector<std::string> leftBehind(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& path : tree(dir)) {
    if (fs::path(path).filename().string().starts_with(".")) hidden.push_back(path);
  }
  return hidden;
}

TEST(CreateDirectories, AWriteErrorRemovesTheTemporaryFileInItsFolder) {
  TempDir dir;
  dir.write("big.yaml", bigDefinition());
  RunOptions options;
  options.beforeExec = [] {
    rlimit limit{1 << 20, 1 << 20};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  RunResult run = runCrdforgeWith({"big.yaml"}, dir.path(), kCatalog, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "write big.io/big_v1.json: file too large\n");
  EXPECT_EQ(leftBehind(dir.path()), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(dir.path() + "/big.io"));
}

TEST(CreateDirectories, SignalRemovesTheTemporaryFileInItsFolder) {
  TempDir dir;
  dir.write("big.yaml", bigDefinition());
  // The signals fall between the first announced line and the end of a whole run, so
  // mostly while a later file is being written.
  auto firstLine = std::chrono::steady_clock::time_point::max();
  RunOptions timing;
  timing.outputGrew = [&](pid_t, const std::string&) {
    firstLine = std::min(firstLine, std::chrono::steady_clock::now());
  };
  ASSERT_EQ(runCrdforgeWith({"big.yaml"}, dir.path(), kCatalog, timing).status, 0);
  auto writing = std::chrono::steady_clock::now() - firstLine;
  for (int step = 0; step < 8; ++step) {
    auto delay = writing * step / 8;
    RunOptions options;
    bool sent = false;
    options.outputGrew = [&](pid_t pid, const std::string&) {
      if (sent) return;
      sent = true;
      std::this_thread::sleep_for(delay);
      kill(pid, SIGTERM);
    };
    RunResult run = runCrdforgeWith({"big.yaml"}, dir.path(), kCatalog, options);
    EXPECT_TRUE(run.signal == SIGTERM || run.status == 0) << run.status << " " << run.err;
    EXPECT_EQ(leftBehind(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace crdforge::testing
