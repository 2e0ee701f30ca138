// Runs the built crdforge binary the way a user would, in a fresh temporary directory
// with a clean environment, and captures what it did.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace crdforge::testing {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended the process, or 0
  bool timedOut = false;
  std::string out;
  std::string err;
  long peakRssKb = 0;  // the child's peak resident set size
};

/// A fresh empty directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// Writes `content` to `name` inside the directory and returns its full path.
  std::string write(const std::string& name, const std::string& content) const;
  /// The content of `name` inside the directory ("" when missing; see exists()).
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  /// The names of the regular files in the directory, sorted.
  std::vector<std::string> files() const;

 private:
  std::string path_;
};

/// Runs `argv` (argv[0] is the invocation name, `program` the file executed) with the
/// working directory `cwd` and exactly the environment `env` (plus PATH=/usr/bin:/bin
/// unless `env` sets PATH).
RunResult runProgram(const std::string& program, const std::vector<std::string>& argv,
                     const std::string& cwd, const std::map<std::string, std::string>& env = {});

/// Runs the crdforge binary with `args` in `cwd`, invoked as "crdforge".
RunResult runCrdforge(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env = {});

/// What a run may do beyond starting the program and waiting for it.
struct RunOptions {
  /// Runs in the child just before the program is executed, in the working directory;
  /// when it returns false the child ends with status 125 instead.
  std::function<bool()> beforeExec;
  /// Runs in the parent once the child has started (to send it a signal, say).
  std::function<void(pid_t)> started;
  /// Runs in the parent each time standard output has grown, with all of it so far.
  std::function<void(pid_t, const std::string&)> outputGrew;
  /// The child is killed with SIGKILL after this many seconds; 0 waits for ever.
  int timeoutSeconds = 0;
};

/// runProgram and runCrdforge with `options`.
RunResult runProgramWith(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& cwd, const std::map<std::string, std::string>& env,
                         const RunOptions& options);
RunResult runCrdforgeWith(const std::vector<std::string>& args, const std::string& cwd,
                          const std::map<std::string, std::string>& env, const RunOptions& options);

/// The shared data folder (overridable through CRDFORGE_SHARED_DIR in the environment).
std::string sharedDir();

/// The corpus of real definitions: CRDFORGE_CORPUS_DIR when set, else corpus/crds in
/// sharedDir().
std::string corpusDir();

/// Why a test that needs the corpus skips: where it looked, and how to point it elsewhere.
std::string noCorpusReason();

}  // namespace crdforge::testing
