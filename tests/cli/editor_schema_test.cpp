// What an editor makes of a KUBERNETES_SEMANTICS schema: yaml-language-server, which
// editors run on manifests, follows its "$ref"s to the shared schemas under
// "definitions" and finds the faults there as in the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/validators.hpp"

namespace crdforge::testing {
namespace {

// A namespaced resource with an embedded resource in its spec and one in its status.
constexpr const char* kDefinition = R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: widgets.shop.example.com}
spec:
  group: shop.example.com
  scope: Namespaced
  names: {kind: Widget, plural: widgets}
  versions:
  - name: v1
    served: true
    storage: true
    subresources: {status: {}}
    schema:
      openAPIV3Schema:
        type: object
        properties:
          spec:
            type: object
            properties:
              template: {type: object, x-kubernetes-embedded-resource: true, x-kubernetes-preserve-unknown-fields: true}
          status:
            type: object
            properties:
              last: {type: object, x-kubernetes-embedded-resource: true, x-kubernetes-preserve-unknown-fields: true}
)";

// A resource with `metadata`, spec.template `template` and status.last `last`.
std::string resource(const std::string& metadata, const std::string& templ,
                     const std::string& last) {
  return "apiVersion: shop.example.com/v1\nkind: Widget\nmetadata: " + metadata +
         "\nspec:\n  template: " + templ + "\nstatus:\n  last: " + last + "\n";
}

TEST(EditorSchema, TheLanguageServerFollowsTheSharedSchemas) {
  TempDir dir;
  std::string input = dir.write("crd.yaml", kDefinition);
  RunResult run = runCrdforge({input}, dir.path(), {{"KUBERNETES_SEMANTICS", "1"}});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string pod = "{apiVersion: v1, kind: Pod, metadata: {name: inner}}";
  struct Document {
    const char* name;
    std::string text;
    bool valid;
  };
  const std::vector<Document> documents = {
      {"valid.yaml", resource("{name: sample}", pod, pod), true},
      // Each fault lies in a different shared schema; the API server refuses each.
      {"root-name.yaml", resource("{name: Bad_Name}", pod, pod), false},
      {"embedded-field.yaml",
       resource("{name: sample}", "{apiVersion: v1, kind: Pod, metadata: {nme: x}}", pod), false},
      {"embedded-kind.yaml", resource("{name: sample}", "{apiVersion: v1, kind: 1Pod}", pod),
       false},
      {"embedded-api-version.yaml",
       resource("{name: sample}", "{apiVersion: a/b/c, kind: Pod}", pod), false},
      {"status-labels.yaml",
       resource("{name: sample}", pod, "{apiVersion: v1, kind: Pod, metadata: {labels: 5}}"),
       false},
  };
  // One job a document: [{"name", "schema", "file"}], answered a line each, in order.
  std::string jobs = "[";
  for (const Document& d : documents) {
    if (jobs.size() > 1) jobs += ",";
    jobs += "{\"name\":\"" + std::string(d.name) + "\",\"schema\":\"" + dir.path() +
            "/widget_v1.json\",\"file\":\"" + dir.write(d.name, d.text) + "\"}";
  }
  jobs += "]";
  RunResult editor = runYamlLanguageServerCheck({dir.write("jobs.json", jobs)}, dir.path());
  ASSERT_EQ(editor.status, 0) << editor.err;
  std::vector<std::string> answers = lines(editor.out);
  ASSERT_EQ(answers.size(), documents.size()) << editor.out;
  for (size_t i = 0; i < documents.size(); ++i) {
    SCOPED_TRACE(documents[i].name);
    std::string none = "{\"name\":\"" + std::string(documents[i].name) + "\",\"diagnostics\":[]}";
    if (documents[i].valid) {
      EXPECT_EQ(answers[i], none);
    } else {
      EXPECT_NE(answers[i], none);
    }
  }
}

}  // namespace
}  // namespace crdforge::testing
