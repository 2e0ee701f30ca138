// STRICT_RUN through the built binary: every input is handled, each fault is printed
// after its input's name, a faulty input writes nothing, and the status says whether
// any input failed. Without the setting the same runs stop at the first fault.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

const std::map<std::string, std::string> kStrict = {{"STRICT_RUN", "1"}};

// A definition named NAME (none when empty) of `kind` in `group`, with one version
// `version` of the schema {type: TYPE}, or of no schema when TYPE is empty.
std::string definition(const std::string& name, const std::string& group, const std::string& kind,
                       const std::string& version = "v1", const std::string& type = "object") {
  std::string yaml = "kind: CustomResourceDefinition\n";
  if (!name.empty()) yaml += "metadata: {name: '" + name + "'}\n";
  yaml += "spec:\n  group: " + group + "\n  names: {kind: '" + kind + "'}\n  versions:\n";
  yaml += "  - name: " + version + "\n";
  if (!type.empty()) yaml += "    schema: {openAPIV3Schema: {type: " + type + "}}\n";
  return yaml + "---\n";
}

const std::string kWidget = definition("widgets.shop.io", "shop.io", "Widget");

std::map<std::string, std::string> strictWith(const std::string& format) {
  std::map<std::string, std::string> env = kStrict;
  env["FILENAME_FORMAT"] = format;
  return env;
}

TEST(StrictRun, AnInputThatWouldPassInSilenceFailsAndWritesNothing) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string format;
    std::string err;
    std::string defaultErr = "";
  };
  const std::string none = "in.yaml: no CustomResourceDefinition with a schema\n";
  const Case cases[] = {
      {"a deployment", "apiVersion: apps/v1\nkind: Deployment\nspec: {replicas: 1}\n", "", none},
      {"an empty file", "", "", none},
      {"an HTML page fetched by mistake", "<!DOCTYPE html>\n<html><body>gone</body></html>\n", "",
       none},
      {"a list of other objects", "kind: List\nitems:\n- {kind: Service, spec: {}}\n", "", none},
      {"a definition without a schema",
       definition("gadgets.shop.io", "shop.io", "Gadget", "v1", ""), "",
       "in.yaml: gadgets.shop.io has no schema in any version\n"},
      // Without a name of the usual form the definition goes by its number in the input.
      {"unnamed definitions without a schema, beside one with",
       kWidget + definition("", "shop.io", "Gadget", "v1", "") +
           definition("bad\tname", "shop.io", "Gizmo", "v1", ""),
       "",
       "in.yaml: definition #2 has no schema in any version\n"
       "in.yaml: definition #3 has no schema in any version\n"},
      {"an empty kind", definition("x.shop.io", "shop.io", ""), "",
       "in.yaml: x.shop.io: empty {kind} in the file name _v1.json\n"},
      // An unrendered chart: the group is a flow mapping, not a string.
      {"an empty group", kWidget + definition("", "{{ .Values.group }}", "Widget"),
       "{group}_{kind}_{version}",
       "in.yaml: definition #2: empty {group} in the file name _widget_v1.json\n"},
      {"an empty full group", definition("w", "''", "Widget"), "{fullgroup}/{kind}",
       "in.yaml: w: empty {fullgroup} in the file name widget.json\n"},
      // A version name that YAML types as a number is no string.
      {"an empty version", definition("w", "shop.io", "Widget", "1"), "",
       "in.yaml: w: empty {version} in the file name widget_.json\n"},
      {"two schemas under one file name",
       kWidget + definition("widgets.other.io", "other.io", "Widget", "v1", "string"), "",
       "in.yaml: widget_v1.json: widgets.other.io version v1 has another schema than "
       "widgets.shop.io version v1 from in.yaml; not written\n"},
      // Reported with the rest, not first at its file's turn: the good file is not written.
      {"a schema that JSON cannot hold",
       kWidget + definition("gadgets.shop.io", "shop.io", "Gadget", "v1", "object, default: .nan"),
       "",
       "in.yaml: json: error calling MarshalJSON for type OrderedMap: json: unsupported value: "
       "NaN\n",
       "json: error calling MarshalJSON for type OrderedMap: json: unsupported value: NaN\n"},
      {"a name no file may have", kWidget + definition("w", "shop.io", "Wid\tget"), "",
       "in.yaml: open wid\\tget_v1.json: invalid argument\n",
       "open wid\\tget_v1.json: invalid argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.yaml", c.yaml);
    RunResult run =
        runCrdforge({"in.yaml"}, dir.path(), c.format.empty() ? kStrict : strictWith(c.format));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in.yaml"});

    // By default each of them passes, silently or writing what it can.
    RunResult quiet = runCrdforge(
        {"in.yaml"}, dir.path(),
        c.format.empty() ? std::map<std::string, std::string>{}
                         : std::map<std::string, std::string>{{"FILENAME_FORMAT", c.format}});
    EXPECT_EQ(quiet.status, c.defaultErr.empty() ? 0 : 1);
    EXPECT_EQ(quiet.err, c.defaultErr);
  }
}

TEST(StrictRun, WhatIsRightStaysRight) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string format;
    std::string out;
  };
  const Case cases[] = {
      // One schema tree for two versions, and one definition twice: the same text.
      {"the same text twice under one name", kWidget + kWidget, "",
       "JSON schema written to widget_v1.json\n"
       "JSON schema written to widget_v1.json\n"},
      // Only the placeholders of the template count.
      {"an empty kind the template does not use", definition("w", "shop.io", ""), "{version}",
       "JSON schema written to v1.json\n"},
      {"mappings of a list beside a definition",
       "kind: List\nitems:\n- {kind: Service}\n- " + std::string("{kind: ConfigMap}\n---\n") +
           kWidget,
       "", "JSON schema written to widget_v1.json\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.yaml", c.yaml);
    RunResult run =
        runCrdforge({"in.yaml"}, dir.path(), c.format.empty() ? kStrict : strictWith(c.format));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(StrictRun, EveryInputIsHandledInOrderAndTheStatusSaysIfAnyFailed) {
  TempDir dir;
  dir.write("a.yaml", kWidget);
  dir.write("bad.yaml", kWidget + "spec: [\n");
  dir.write("deployment.yaml", "kind: Deployment\n");
  // Another schema for a file that a.yaml wrote: that file is not written, and a.yaml's
  // text stands; the rest of the input is.
  dir.write("c.yaml", definition("gadgets.shop.io", "shop.io", "Gadget") +
                          definition("widgets.other.io", "other.io", "Widget", "v1", "string"));
  dir.write("d.yaml", definition("gizmos.shop.io", "shop.io", "Gizmo"));
  RunResult run = runCrdforge(
      {"a.yaml", "bad.yaml", "missing.yaml", "deployment.yaml", "c.yaml", "d.yaml", "a.yaml"},
      dir.path(), kStrict);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "JSON schema written to widget_v1.json\n"
            "JSON schema written to gadget_v1.json\n"
            "JSON schema written to gizmo_v1.json\n"
            "JSON schema written to widget_v1.json\n");
  EXPECT_EQ(run.err,
            "bad.yaml: yaml: line 10: did not find expected node content\n"
            "missing.yaml: open missing.yaml: no such file or directory\n"
            "deployment.yaml: no CustomResourceDefinition with a schema\n"
            "c.yaml: widget_v1.json: widgets.other.io version v1 has another schema than "
            "widgets.shop.io version v1 from a.yaml; not written\n");
  EXPECT_EQ(dir.files(),
            (std::vector<std::string>{"a.yaml", "bad.yaml", "c.yaml", "d.yaml", "deployment.yaml",
                                      "gadget_v1.json", "gizmo_v1.json", "widget_v1.json"}));
  EXPECT_EQ(dir.read("widget_v1.json"), "{\n  \"type\": \"object\"\n}\n");

  // Good inputs only: status 0.
  run = runCrdforge({"a.yaml", "d.yaml"}, dir.path(), kStrict);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Without the setting, or with it empty, the first error ends the run as ever.
  for (const auto& env : {std::map<std::string, std::string>{},
                          std::map<std::string, std::string>{{"STRICT_RUN", ""}}}) {
    run = runCrdforge({"a.yaml", "bad.yaml", "missing.yaml"}, dir.path(), env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "JSON schema written to widget_v1.json\n");
    EXPECT_EQ(run.err, "yaml: line 10: did not find expected node content\n");
  }
}

TEST(StrictRun, FolderNamesKeepDefinitionsApartAndHostileOnesAreFaults) {
  TempDir dir;
  dir.write("a.yaml", kWidget);
  dir.write("b.yaml", definition("widgets.other.io", "other.io", "Widget", "v1", "string") +
                          definition("widgets.up", "..", "Widget"));
  dir.write("c.yaml", definition("widgets.other.io", "other.io", "Widget", "v1", "string"));
  std::map<std::string, std::string> env = strictWith("{fullgroup}/{kind}_{version}");
  env["CREATE_DIRECTORIES"] = "1";
  RunResult run = runCrdforge({"a.yaml", "b.yaml", "c.yaml"}, dir.path(), env);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "JSON schema written to shop.io/widget_v1.json\n"
            "JSON schema written to other.io/widget_v1.json\n");
  EXPECT_EQ(run.err, "b.yaml: open ../widget_v1.json: invalid argument\n");
}

TEST(StrictRun, ATemplateThatCannotBeMeantFailsBeforeAnyInputIsRead) {
  struct Case {
    std::string format;
    std::string why;
  };
  const std::string known = "; the placeholders are {kind}, {group}, {fullgroup} and {version}";
  const Case cases[] = {
      {"{Kind}-{Version}", "unknown placeholder {Kind}" + known},
      {"{kind}-{ver}", "unknown placeholder {ver}" + known},
      {"{kind}_{version", "unknown placeholder {version" + known},
      {"{{ .ResourceKind }}", "{{ is not a placeholder" + known},
      {"{{kind}}", "{{ is not a placeholder" + known},
      {"schema", "no placeholder" + known},
      {"{kind}_{version}.json", "ends in .json, which is appended to every file name"},
      {"{kind}.JSON", "ends in .json, which is appended to every file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TempDir dir;
    // The input would fail with its own error if it were opened.
    RunResult run = runCrdforge({"missing.yaml"}, dir.path(), strictWith(c.format));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "FILENAME_FORMAT '" + c.format + "': " + c.why + "\n");
  }
  // Any template with a placeholder and no stray brace is fine, the default included.
  for (const char* format : {"", "{kind}", "{fullgroup}/{kind}_{version}", "v-{version}}"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    dir.write("in.yaml", kWidget);
    RunResult run = runCrdforge({"in.yaml"}, dir.path(), strictWith(format));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace crdforge::testing
