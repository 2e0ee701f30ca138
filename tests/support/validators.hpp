// The two JSON Schema validators the tests hold written schemas to: python3-jsonschema
// through tests/cli/validate_resources.py and ajv 8 through tests/validators/ajv_check.js;
// the language server editors read them with, through tests/validators/yaml_ls_check.mjs;
// the API server's own verdict through
// tests/judge; and the three side by side on custom resources through
// tests/support/verdicts.py. scripts/install-deps installs what they need; a missing one
// fails the test that needs it, with a message that says so, instead of skipping it.
#pragma once

#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge::testing {

/// python3 tests/cli/validate_resources.py ARGS... in `cwd`.
RunResult runJsonschemaCheck(const std::vector<std::string>& args, const std::string& cwd);

/// node tests/validators/ajv_check.js ARGS... in `cwd`. Without a node program on PATH the
/// result has status -1 and says so in `err`.
RunResult runAjvCheck(const std::vector<std::string>& args, const std::string& cwd);

/// node tests/validators/yaml_ls_check.mjs ARGS... in `cwd`, as runAjvCheck.
RunResult runYamlLanguageServerCheck(const std::vector<std::string>& args, const std::string& cwd);

/// The API-server judge (tests/judge, built by the test build; CRDFORGE_JUDGE in the
/// environment, else the path this build put it at) over the request lines in the file
/// `requests`, in `cwd`: one verdict line per request line. When the judge was not built
/// the result has status -1 and says so in `err`.
RunResult runJudge(const std::string& requests, const std::string& cwd);

/// Whose verdicts runResourceVerdicts asks for.
enum class Verdicts { ThreeWays, ServerOnly };

/// The verdicts of the API server and (with Verdicts::ThreeWays) of python3-jsonschema and
/// ajv on the custom resources of tests/cli/resources named `pattern`, one line each
/// (tests/support/verdicts.py resources, with this build's crdforge and judge, the
/// corpus, and this process's PATH for node), the schemas written into `work`.
RunResult runResourceVerdicts(const std::string& work, Verdicts whose = Verdicts::ThreeWays,
                              const std::string& pattern = "*.yaml");

/// The lines of `text`, without their line feeds.
std::vector<std::string> lines(const std::string& text);

}  // namespace crdforge::testing
