/*
 * Starts outside checkers through runProgram and returns their RunResult as it is, leaving it to
 * the caller to test status and output. Since runProgram passes on only the environment it is
 * given, node and the judge are located here, in this process, and run by path. Where one of them
 * is not found, no process starts: the result keeps its default status of -1 and carries an
 * explanation in `err`.
 */
#include "support/validators.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace crdforge::testing {

namespace {

// The first executable `name` on this process's PATH (node may live outside /usr/bin).
std::string findOnPath(const std::string& name) {
  // An empty PATH counts as unset and falls back to the usual folders.
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    // Cuts off one folder per turn: "/a::/b" gives "/a", "" and "/b", and the empty one stands for
    // the current directory. Without a colon, substr takes all that is left.
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// CRDFORGE_JUDGE from the environment, else the path this build put the judge at.
std::string judgeProgram() {
  // The quoted name is the environment variable; the bare one below is a compile-time macro
  // holding the default path.
  const char* configured = std::getenv("CRDFORGE_JUDGE");
  return configured && *configured ? configured : CRDFORGE_JUDGE;
}

// node running tests/validators/`script` with `args`; `packages` names what it needs.
RunResult runNodeScript(const std::string& script, const std::string& packages,
                        const std::vector<std::string>& args, const std::string& cwd) {
  std::string node = findOnPath("node");
  if (node.empty()) {
    RunResult missing;
    missing.err = "no node program on PATH: scripts/install-deps installs nodejs and " + packages;
    return missing;
  }
  // argv[0] is only the name node sees itself called by; the file executed is the path found
  // above.
  std::vector<std::string> argv{"node",
                                std::string(CRDFORGE_SOURCE_DIR) + "/tests/validators/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(node, argv, cwd);
}

}  // namespace

RunResult runJsonschemaCheck(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv{
      "python3", std::string(CRDFORGE_SOURCE_DIR) + "/tests/cli/validate_resources.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram("/usr/bin/python3", argv, cwd);
}

RunResult runAjvCheck(const std::vector<std::string>& args, const std::string& cwd) {
  return runNodeScript("ajv_check.js", "ajv", args, cwd);
}

RunResult runYamlLanguageServerCheck(const std::vector<std::string>& args, const std::string& cwd) {
  return runNodeScript("yaml_ls_check.mjs", "yaml-language-server", args, cwd);
}

// The shell is there only to redirect standard input. Both paths travel as $0 and $1 instead of
// being pasted into the command, so blanks or quotes in them need no escaping, and exec replaces
// the shell, so the status or signal reported is the judge's own. A relative `requests` is opened
// from `cwd`.
RunResult runJudge(const std::string& requests, const std::string& cwd) {
  std::string judge = judgeProgram();
  if (::access(judge.c_str(), X_OK) != 0) {
    RunResult missing;
    missing.err = "the API-server judge was not built (" + judge +
                  "): scripts/install-deps installs golang-go and golang-k8s-kube-openapi-dev, "
                  "and the test build builds it";
    return missing;
  }
  // The judge reads its requests on standard input.
  return runProgram("/bin/sh", {"sh", "-c", "exec \"$0\" < \"$1\"", judge, requests}, cwd);
}

RunResult runResourceVerdicts(const std::string& work, Verdicts whose, const std::string& pattern) {
  std::string source = CRDFORGE_SOURCE_DIR;
  std::vector<std::string> argv{"python3", source + "/tests/support/verdicts.py", "resources"};
  // The option has to go in before the positional arguments, which are appended next.
  if (whose == Verdicts::ServerOnly) argv.push_back("--server-only");
  argv.insert(argv.end(), {CRDFORGE_BINARY, judgeProgram(), source + "/tests/cli/resources",
                           corpusDir(), work, pattern});
  // Handed on explicitly because runProgram would otherwise set /usr/bin:/bin, where node may not
  // be.
  const char* path = std::getenv("PATH");
  return runProgram("/usr/bin/python3", argv, work,
                    {{"PATH", path && *path ? path : "/usr/local/bin:/usr/bin:/bin"}});
}

// A final line feed adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", "" and
// "b". Empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace crdforge::testing
