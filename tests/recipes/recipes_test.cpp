// The CI recipes of examples/ci run as a pipeline runs them, with bash under
// `set -euo pipefail`, crdforge on the PATH and the real python3-jsonschema and ajv, over
// manifests as repositories keep them: several documents to a file, kubectl Lists,
// built-in kinds beside custom ones, an enum that holds "=". to_json.py's reading is held
// to kubectl's own (kubectl_yaml.go, on sigs.k8s.io/yaml), and the catalog step to a
// kubectl that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/shared_data.hpp"

namespace crdforge::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSource = CRDFORGE_SOURCE_DIR;
const std::string kHere = kSource + "/tests/recipes";
const std::string kTemplate = "'schemas/{group}/{kind}_{version}.json'";

// Where this process's PATH finds `name`, "" when nowhere.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  RunResult found = runProgram("/bin/sh", {"sh", "-c", "command -v \"$0\"", name}, "/",
                               {{"PATH", path && *path ? path : "/usr/bin:/bin"}});
  return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : "";
}

// kubectl's own reading of a manifest file, built once from Debian's packaged sources in
// GOPATH mode, offline, as the API-server judge is; "" with the reason in `why` when it
// cannot be built.
const std::string& kubectlReader(std::string& why) {
  static TempDir dir;
  static std::string failure;
  static const std::string binary = [] {
    std::string go = onPath("go");
    if (go.empty()) {
      failure = "no go on PATH: scripts/install-deps installs golang-go";
      return std::string();
    }
    RunResult built = runProgram(
        go, {"go", "build", "-o", dir.path() + "/kubectl_yaml", "kubectl_yaml.go"}, kHere,
        {{"GO111MODULE", "off"},
         {"GOPROXY", "off"},
         {"GOFLAGS", ""},
         {"GOTOOLCHAIN", "local"},
         {"GOPATH", "/usr/share/gocode"},
         {"GOCACHE", dir.path() + "/cache"},
         {"HOME", dir.path()}});
    if (built.status != 0) {
      failure =
          "kubectl_yaml.go does not build (scripts/install-deps installs "
          "golang-k8s-sigs-yaml-dev): " +
          built.err;
      return std::string();
    }
    return dir.path() + "/kubectl_yaml";
  }();
  why = failure;
  return binary;
}

RunResult compareWithKubectl(const std::vector<std::string>& files) {
  std::string why;
  const std::string& reader = kubectlReader(why);
  if (reader.empty()) {
    RunResult missing;
    missing.out = why;
    return missing;
  }
  std::vector<std::string> argv{"python3", kHere + "/compare_with_kubectl.py", reader};
  argv.insert(argv.end(), files.begin(), files.end());
  return runProgram("/usr/bin/python3", argv, kHere);
}

std::vector<std::string> yamlFilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() == ".yaml") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ToJson, ReadsScalarsKeysAndMergesAsKubectlDoes) {
  RunResult run =
      compareWithKubectl({kHere + "/kubectl_yaml_cases.yaml", kHere + "/manifests/app.yaml",
                          kHere + "/manifests/list.yaml", kHere + "/manifests/silences.yaml"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The eight faults are the cases' own: NaN, -.inf, a null, a list and a uint64 key, a
  // merge of a scalar, a tag that does not fit, an unclosed list.
  EXPECT_EQ(run.out, "compared 23 documents (8 faults) in 4 files\n");
}

TEST(ToJson, ReadsRealManifestsAsKubectlDoes) {
  std::vector<std::string> files = yamlFilesBelow(kSource + "/tests/cli/resources");
  files.push_back(kSource + "/examples/widgets.yaml");
  std::string corpus = corpusDir();
  CRDFORGE_NEED_SHARED_DATA(corpus, noCorpusReason());
  for (const std::string& file : yamlFilesBelow(corpus)) files.push_back(file);
  RunResult run = compareWithKubectl(files);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.starts_with("compared ")) << run.out;
}

// kubectl reads a file that starts with "{" as a stream of JSON objects, not as YAML.
TEST(ToJson, ReadsAStreamOfJsonObjects) {
  TempDir scratch;
  scratch.write("objects.json",
                "{\"apiVersion\": \"v1\", \"kind\": \"ConfigMap\", \"data\": {\"ratio\": 1.0}}\n"
                "{\"kind\": \"SecretList\", \"apiVersion\": \"v1\", \"items\": [{}]}\n"
                "{\"ratio\": NaN}\n");
  RunResult run =
      runProgram("/usr/bin/python3",
                 {"python3", kSource + "/examples/ci/to_json.py", "objects.json"}, scratch.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "{\"where\": \"objects.json:1: document 1\", \"object\": {\"apiVersion\": \"v1\", "
            "\"kind\": \"ConfigMap\", \"data\": {\"ratio\": 1.0}}}\n"
            "{\"where\": \"objects.json:2: document 2, item 1\", \"object\": {\"kind\": "
            "\"Secret\", \"apiVersion\": \"v1\"}}\n");
  EXPECT_EQ(run.err, "objects.json:3: document 3: json: unsupported value: NaN\n");
}

// A scratch folder as a CI job's: the examples, the manifests of tests/recipes/manifests,
// crdforge on the PATH, ajv where node finds it, and a catalog of widgets and silences.
class Recipes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kSource + "/examples", scratch_.path() + "/examples", fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(kHere + "/manifests")) {
      fs::copy(entry.path(), scratch_.path() + "/" + entry.path().filename().string());
    }
    fs::create_directories(scratch_.path() + "/bin");
    fs::create_symlink(CRDFORGE_BINARY, scratch_.path() + "/bin/crdforge");
    std::string path = scratch_.path() + "/bin:";
    std::string node = onPath("node");
    if (!node.empty()) path += fs::path(node).parent_path().string() + ":";
    env_ = {{"PATH", path + "/usr/bin:/bin"},
            {"HOME", scratch_.path()},
            {"LC_ALL", "C.UTF-8"},
            {"NODE_PATH", kSource + "/tests/validators/node_modules"}};
  }

  // `script` with bash as a CI step runs it; standard error apart.
  RunResult step(const std::string& script) {
    return runProgram("/bin/bash", {"bash", "-c", "set -euo pipefail\n" + script}, scratch_.path(),
                      env_);
  }

  void buildCatalog() {
    RunResult run =
        step("examples/ci/build-catalog.sh schemas examples/widgets.yaml silences.yaml");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out,
              "JSON schema written to shop.example.com/widget_v1alpha1.json\n"
              "JSON schema written to shop.example.com/widget_v1.json\n"
              "JSON schema written to alerts.example.com/silence_v1.json\n");
  }

  TempDir scratch_;
  std::map<std::string, std::string> env_;
};

// What both validators print alike: where each refusal stands, what has no schema, and
// the count; only the validators' own messages differ.
struct Validation {
  const char* name;
  std::string command;
  int status;
  std::string out;
};

TEST_F(Recipes, ValidateEveryDocumentAndNameTheKindsWithoutASchema) {
  buildCatalog();
  const std::string python = "python3 examples/ci/validate.py ";
  const std::string ajv =
      "python3 examples/ci/to_json.py app.yaml list.yaml | "
      "node examples/ci/validate.js ";
  const std::string pythonRefusals =
      "app.yaml:21: document 3: Widget/shelf: /spec/dimensions: Additional properties are not "
      "allowed ('hieght' was unexpected)\n"
      "list.yaml:6: document 1, item 1: Widget/door: /spec/size: 0 is less than the minimum of 1\n"
      "list.yaml:10: document 1, item 2: Silence/night: /spec/matchers/0/matchType: '==' is not "
      "one of ['!=', '=', '=~', '!~', None]\n";
  const std::string ajvRefusals =
      "app.yaml:21: document 3: Widget/shelf: /spec/dimensions: must NOT have additional "
      "properties (\"hieght\")\n"
      "list.yaml:6: document 1, item 1: Widget/door: /spec/size: must be >= 1\n"
      "list.yaml:10: document 1, item 2: Silence/night: /spec/matchers/0/matchType: must be "
      "equal to one of the allowed values\n";
  const std::string failed =
      "no schema for apps/v1 Deployment (1 resource) at schemas/apps/deployment_v1.json: failed\n"
      "no schema for v1 ConfigMap (1 resource): failed\n"
      "8 resources: 3 valid, 3 invalid, 2 without a schema\n";
  const std::string skipped =
      "no schema for apps/v1 Deployment (1 resource) at schemas/apps/deployment_v1.json: skipped\n"
      "no schema for v1 ConfigMap (1 resource): skipped\n"
      "8 resources: 3 valid, 3 invalid, 2 without a schema\n";
  // In failing mode each resource without a schema is named where it stands, between the
  // refusals, in the order of the documents.
  auto withMissing = [](const std::string& refusals) {
    std::string out =
        "app.yaml:3: document 1: Deployment/web: no schema for apps/v1 Deployment "
        "in the catalog\n" +
        refusals +
        "list.yaml:16: document 1, item 3: ConfigMap/settings: no schema for v1 "
        "ConfigMap in the catalog\n";
    return out;
  };
  const std::vector<Validation> cases = {
      {"jsonschema, failing on kinds without a schema", python + kTemplate + " app.yaml list.yaml",
       1, withMissing(pythonRefusals) + failed},
      {"jsonschema, skipping them", python + "--skip-missing " + kTemplate + " app.yaml list.yaml",
       1, pythonRefusals + skipped},
      {"ajv, failing on kinds without a schema", ajv + kTemplate, 1,
       withMissing(ajvRefusals) + failed},
      {"ajv, skipping them", ajv + "--skip-missing " + kTemplate, 1, ajvRefusals + skipped},
      {"jsonschema, valid resources and built-in kinds skipped",
       "sed -n 1,17p app.yaml > good.yaml\n" + python + "--skip-missing " + kTemplate +
           " good.yaml",
       0,
       "no schema for apps/v1 Deployment (1 resource) at schemas/apps/deployment_v1.json: "
       "skipped\n2 resources: 1 valid, 0 invalid, 1 without a schema\n"},
      {"ajv, the same",
       "sed -n 1,17p app.yaml | python3 examples/ci/to_json.py | " +
           std::string("node examples/ci/validate.js --skip-missing ") + kTemplate,
       0,
       "no schema for apps/v1 Deployment (1 resource) at schemas/apps/deployment_v1.json: "
       "skipped\n2 resources: 1 valid, 0 invalid, 1 without a schema\n"},
  };
  for (const Validation& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = step(c.command);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(Recipes, AManifestKubectlCannotReadFailsThePipeline) {
  buildCatalog();
  scratch_.write("broken.yaml",
                 "apiVersion: shop.example.com/v1\nkind: Widget\nmetadata: {name: ok}\n"
                 "spec: {size: 1, port: 80}\n---\n- a list\n---\nratio: .nan\n---\n"
                 "unread: kubectl stops at a bad separator before it reads this\n---x\n");
  const std::string faults =
      "broken.yaml:6: document 2: a resource is a mapping, this document is not\n"
      "broken.yaml:8: document 3: json: unsupported value: NaN\n"
      "broken.yaml:11: document 4: invalid YAML document separator: x\n";
  // ajv passes what it was given; the pipe fails with to_json.py.
  RunResult ajv = step(
      "python3 examples/ci/to_json.py broken.yaml | node examples/ci/validate.js " + kTemplate);
  EXPECT_EQ(ajv.status, 1);
  EXPECT_EQ(ajv.out, "1 resource: 1 valid, 0 invalid, 0 without a schema\n");
  EXPECT_EQ(ajv.err, faults);
  RunResult python = step("python3 examples/ci/validate.py " + kTemplate + " broken.yaml");
  EXPECT_EQ(python.status, 1);
  EXPECT_EQ(python.out, faults + "4 resources: 1 valid, 3 invalid, 0 without a schema\n");
  EXPECT_EQ(python.err, "");
}

// A kubectl on the PATH that runs `script` and exits with `status`.
struct FakeKubectl {
  const char* name;
  std::string script;
  int status;
  bool writes;  // whether crdforge wrote the widget's schema of what it got
};

TEST_F(Recipes, TheCatalogFromACommandFailsWhenTheCommandFails) {
  const std::string crds = "cat " + kSource + "/examples/widgets.yaml";
  const std::vector<FakeKubectl> cases = {
      {"no cluster: nothing printed", "echo 'error: no cluster' >&2", 1, false},
      {"the definitions, then a failure", crds + "; echo 'error: lost the cluster' >&2", 1, true},
      {"the definitions", crds, 0, true},
  };
  for (const FakeKubectl& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch_.path() + "/schemas");
    scratch_.write("bin/kubectl",
                   "#!/bin/sh\n" + c.script + "\nexit " + std::to_string(c.status) + "\n");
    fs::permissions(scratch_.path() + "/bin/kubectl", fs::perms::owner_all);
    RunResult run = step("examples/ci/build-catalog.sh schemas --from kubectl get crd -o yaml");
    EXPECT_EQ(fs::exists(scratch_.path() + "/schemas/shop.example.com/widget_v1.json"), c.writes);
    if (c.status == 0) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.err.ends_with("build-catalog.sh: 'kubectl get crd -o yaml' or crdforge failed; "
                          "schemas is not complete\n"))
        << run.err;
  }
}

TEST_F(Recipes, TheCatalogFromFilesFailsOnAnInputThatYieldsNothing) {
  fs::copy(kSource + "/examples/widgets.yaml", scratch_.path() + "/http-crds.yaml");
  // A local file whose name starts with "http" is read, not fetched; an input without a
  // definition fails the run under STRICT_RUN while the others are written.
  RunResult run = step("examples/ci/build-catalog.sh out/schemas http-crds.yaml app.yaml");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "JSON schema written to shop.example.com/widget_v1alpha1.json\n"
            "JSON schema written to shop.example.com/widget_v1.json\n");
  EXPECT_EQ(run.err, "../../app.yaml: no CustomResourceDefinition with a schema\n");
  EXPECT_TRUE(fs::exists(scratch_.path() + "/out/schemas/shop.example.com/widget_v1.json"));
  // The program may be named by a path from where the step starts.
  env_["PATH"] = "/usr/bin:/bin";
  RunResult named = step("CRDFORGE=bin/crdforge examples/ci/build-catalog.sh . http-crds.yaml");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(fs::exists(scratch_.path() + "/shop.example.com/widget_v1.json"));
}

}  // namespace
}  // namespace crdforge::testing
