/*
 * Runs a program in a forked child, collects both output streams through pipes and reports how the
 * child ended, alongside a scratch directory class and lookups for shared test data. The plain run
 * functions pass default options to their "With" forms, and runCrdforgeWith adds the invocation
 * name before handing over to runProgramWith, where the process work is done. The parent reads
 * until both pipes are at end of file and only then reaps the child, so a child with much output
 * cannot block on a full pipe.
 */
#include "support/run_binary.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/shared_data.hpp"

namespace crdforge::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "crdforge-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real directory name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go into ec because an exception that leaves a destructor ends the process.
  std::error_code ec;
  // Tests may leave read-only files or directories behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The bits are added before the iterator advances, since advancing is what enters a directory.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string full = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the content is in the file before
  // the path is returned.
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) const { return fs::exists(path_ + "/" + name); }

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                     const std::string& cwd, const std::map<std::string, std::string>& env) {
  return runProgramWith(program, argv, cwd, env, RunOptions{});
}

RunResult runProgramWith(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& cwd, const std::map<std::string, std::string>& env,
                         const RunOptions& options) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> envText;
  if (!env.contains("PATH")) envText.push_back("PATH=/usr/bin:/bin");
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (options.beforeExec && !options.beforeExec()) _exit(125);
    // The pointers borrow from argv and envText, and both arrays must end in a null pointer for
    // execve.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), args.data(), envp.data());
    // Reached only when execve fails, so status 127 stands for that as well as for a failed chdir.
    _exit(127);
  }
  // While the parent holds a write end, its own reads can never reach end of file and the loop
  // below would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  if (options.started) options.started(pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    int wait = -1;
    if (options.timeoutSeconds > 0 && !result.timedOut) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A negative timeout makes poll wait for ever, so a deadline missed by 5 ms must become 0,
      // not -5.
      wait = static_cast<int>(std::max<long>(0, left.count()));
    }
    int ready = poll(fds, 2, wait);
    if (ready < 0) break;
    if (ready == 0) {
      // The loop carries on after the kill to collect output still in the pipes; timedOut now
      // makes poll wait without a limit.
      kill(pid, SIGKILL);
      result.timedOut = true;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        if (i == 0 && options.outputGrew) options.outputGrew(pid, result.out);
      }
    }
  }
  int status = 0;
  rusage usage{};
  // wait4 returns this child's own resource usage together with its status.
  wait4(pid, &status, 0, &usage);
  // An exit with 3 gives status 3 and signal 0; a kill on timeout gives status -1 and signal 9.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peakRssKb = usage.ru_maxrss;
  return result;
}

RunResult runCrdforge(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env) {
  return runCrdforgeWith(args, cwd, env, RunOptions{});
}

RunResult runCrdforgeWith(const std::vector<std::string>& args, const std::string& cwd,
                          const std::map<std::string, std::string>& env,
                          const RunOptions& options) {
  std::vector<std::string> argv{"crdforge"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgramWith(CRDFORGE_BINARY, argv, cwd, env, options);
}

std::string sharedDir() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("CRDFORGE_SHARED_DIR"); dir && *dir) return dir;
  return CRDFORGE_SHARED_DIR;
}

std::string corpusDir() {
  if (const char* dir = std::getenv("CRDFORGE_CORPUS_DIR"); dir && *dir) return dir;
  return sharedDir() + "/corpus/crds";
}

bool sharedDataRequired() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

std::string noCorpusReason() {
  return "no corpus at " + corpusDir() +
         " (set CRDFORGE_SHARED_DIR to the folder that holds corpus/crds, or "
         "CRDFORGE_CORPUS_DIR to the corpus itself)";
}

}  // namespace crdforge::testing
