// STRICT_RUN through the built binary: every input is handled, each fault is printed
// after its input's name, a faulty input writes nothing, and the status says whether
// any input failed. Without the setting the same runs stop at the first fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

const std::map<std::string, std::string> kStrict = {{"STRICT_RUN", "1"}};

// A definition named NAME (none when empty) of `kind` in `group` (plural: the kind in
// lower case and an "s"), with one served storage version `version` of the schema
// {type: TYPE}, or of no schema when TYPE is empty. With valid names, one the API server
// takes.
std::string definition(const std::string& name, const std::string& group, const std::string& kind,
                       const std::string& version = "v1", const std::string& type = "object") {
  std::string plural;
  for (char c : kind) plural += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!plural.empty()) plural += "s";
  std::string yaml = "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n";
  if (!name.empty()) yaml += "metadata: {name: '" + name + "'}\n";
  yaml += "spec:\n  group: " + group + "\n  names: {kind: '" + kind + "', plural: '" + plural +
          "'}\n  scope: Namespaced\n  versions:\n";
  yaml += "  - name: " + version + "\n    served: true\n    storage: true\n";
  if (!type.empty()) yaml += "    schema: {openAPIV3Schema: {type: " + type + "}}\n";
  return yaml + "---\n";
}

// The same in apiextensions.k8s.io/v1beta1, where a version may go without a schema.
std::string v1beta1Definition(const std::string& name, const std::string& group,
                              const std::string& kind) {
  std::string yaml = definition(name, group, kind, "v1", "");
  return "apiVersion: apiextensions.k8s.io/v1beta1" + yaml.substr(yaml.find('\n'));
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
  // Wrapped once per mapping around the value.
  const std::string kNanError =
      "json: error calling MarshalJSON for type OrderedMap: json: error calling MarshalJSON for "
      "type OrderedMap: json: error calling MarshalJSON for type OrderedMap: json: unsupported "
      "value: NaN\n";
  const Case cases[] = {
      {"a deployment", "apiVersion: apps/v1\nkind: Deployment\nspec: {replicas: 1}\n", "", none},
      {"an empty file", "", "", none},
      {"an HTML page fetched by mistake", "<!DOCTYPE html>\n<html><body>gone</body></html>\n", "",
       none},
      {"a list of other objects", "kind: List\nitems:\n- {kind: Service, spec: {}}\n", "", none},
      // Old definitions often have none; the API server took them.
      {"a definition without a schema", v1beta1Definition("gadgets.shop.io", "shop.io", "Gadget"),
       "", "in.yaml: gadgets.shop.io has no schema in any version\n"},
      // Without a name of the usual form a definition goes by its number in the input, and
      // a value in an error is shown escaped.
      {"definitions without a name, or with a tab in it",
       kWidget + v1beta1Definition("", "shop.io", "Gadget") +
           v1beta1Definition("gizmos\t.shop.io", "shop.io", "Gizmo"),
       "",
       "in.yaml: definition #2: metadata.name: Required value: name or generateName is required\n"
       "in.yaml: definition #3: metadata.name: Invalid value: \"gizmos\\t.shop.io\": a lowercase "
       "RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and "
       "must start and end with an alphanumeric character (e.g. 'example.com', regex used for "
       "validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')\n"
       "in.yaml: definition #3: metadata.name: Invalid value: \"gizmos\\t.shop.io\": must be "
       "spec.names.plural+\".\"+spec.group\n"},
      // A mapping of a List that yields a file is checked like a definition, but what
      // the API server would say of it is not asked: it is not marked as one.
      {"an empty kind in a List",
       "kind: List\nitems:\n- spec: {group: shop.io, versions: [{name: v1, schema: "
       "{openAPIV3Schema: {type: object}}}]}\n",
       "", "in.yaml: definition #1: empty {kind} in the file name _v1.json\n"},
      {"an empty group in a List",
       "kind: List\nitems:\n- spec: {names: {kind: W}, versions: [{name: v1, schema: "
       "{openAPIV3Schema: {type: object}}}]}\n",
       "{group}_{kind}_{version}",
       "in.yaml: definition #1: empty {group} in the file name _w_v1.json\n"},
      {"two schemas under one file name",
       kWidget + definition("widgets.other.io", "other.io", "Widget", "v1", "object, title: other"),
       "",
       "in.yaml: widget_v1.json: widgets.other.io version v1 has another schema than "
       "widgets.shop.io version v1 from in.yaml; not written\n"},
      // Reported with the rest, not first at its file's turn: the good file is not written.
      {"a schema that JSON cannot hold",
       kWidget + definition("gadgets.shop.io", "shop.io", "Gadget", "v1",
                            "object, properties: {x: {type: number, default: .nan}}"),
       "", "in.yaml: " + kNanError, kNanError},
      {"a name no file may have", kWidget, "{kind}\t{version}",
       "in.yaml: open widget\\tv1.json: invalid argument\n",
       "open widget\\tv1.json: invalid argument\n"},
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

// The checks of the API server's validation of a new definition, each in its words, each
// failing the whole input (the good definition beside it is not written either) and
// passing in silence by default.
TEST(StrictRun, ADefinitionTheApiServerRefusesFailsItsInputInTheServersWords) {
  const std::string gadgets =
      "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
      "metadata: {name: gadgets.shop.io}\nspec:\n  group: shop.io\n"
      "  names: {kind: Gadget, plural: gadgets}\n  scope: Namespaced\n  versions:\n";
  auto withSchema = [&](const std::string& properties) {
    return gadgets +
           "  - name: v1\n    served: true\n    storage: true\n    schema:\n"
           "      openAPIV3Schema:\n        type: object\n        properties:\n" +
           properties + "---\n";
  };
  const std::string at = "in.yaml: gadgets.shop.io: spec.validation.openAPIV3Schema.properties";
  struct Case {
    const char* name;
    std::string yaml;
    std::string err;
  };
  const Case cases[] = {
      // An unrendered chart's group: once a folder named {{ .values.group }}.
      {"a template in the group", definition("widgets.shop.io", "'{{ .Values.group }}'", "Widget"),
       "in.yaml: widgets.shop.io: metadata.name: Invalid value: \"widgets.shop.io\": must be "
       "spec.names.plural+\".\"+spec.group\n"
       "in.yaml: widgets.shop.io: spec.group: Invalid value: \"{{ .Values.group }}\": a lowercase "
       "RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and "
       "must start and end with an alphanumeric character (e.g. 'example.com', regex used for "
       "validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')\n"},
      {"a group without a dot", definition("widgets.example", "example", "Widget"),
       "in.yaml: widgets.example: spec.group: Invalid value: \"example\": should be a domain "
       "with at least one dot\n"},
      {"a version name in capitals", definition("widgets.shop.io", "shop.io", "Widget", "V1"),
       "in.yaml: widgets.shop.io: spec.versions[0].name: Invalid value: \"V1\": a DNS-1035 label "
       "must consist of lower case alphanumeric characters or '-', start with an alphabetic "
       "character, and end with an alphanumeric character (e.g. 'my-name',  or 'abc-123', "
       "regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')\n"},
      {"two storage versions",
       gadgets + "  - {name: v1, served: true, storage: true, schema: {openAPIV3Schema: {type: "
                 "object}}}\n"
                 "  - {name: v2, served: true, storage: true, schema: {openAPIV3Schema: {type: "
                 "object}}}\n---\n",
       "in.yaml: gadgets.shop.io: spec.versions: Invalid value: must have exactly one version "
       "marked as storage version\n"},
      {"no storage version",
       gadgets + "  - {name: v1, served: true, schema: {openAPIV3Schema: {type: object}}}\n---\n",
       "in.yaml: gadgets.shop.io: spec.versions: Invalid value: must have exactly one version "
       "marked as storage version\n"},
      // A type a structural schema needs: a field that only holds properties has none.
      {"a node without a type",
       withSchema("          spec:\n            properties:\n"
                  "              size: {type: integer}\n"),
       at + "[spec].type: Required value: must not be empty for specified object fields\n"},
      {"properties beside additionalProperties",
       withSchema("          labels:\n            type: object\n            properties: {a: "
                  "{type: string}}\n            additionalProperties: {type: string}\n"),
       at + "[labels].additionalProperties: Forbidden: additionalProperties and properties are "
            "mutual exclusive\n"},
      // The validator's own text follows, with the empty name of the default's root.
      {"defaults their schema refuses",
       withSchema("          size: {type: integer, default: big}\n"
                  "          tier: {type: string, enum: [gold, silver], default: bronze}\n"
                  "          replicas: {type: integer, minimum: 1, default: 0}\n"),
       at +
           "[size].default: Invalid value: \"string\":  in body must be of type integer: "
           "\"string\"\n" +
           at +
           "[tier].default: Unsupported value: \"bronze\": supported values: \"gold\", "
           "\"silver\"\n" +
           at +
           "[replicas].default: Invalid value: 0:  in body should be greater than or equal to 1\n"},
      {"a pattern RE2 refuses", withSchema("          name: {type: string, pattern: '^(?!x)'}\n"),
       at + "[name].pattern: Invalid value: \"^(?!x)\": must be a valid regular expression, but "
            "isn't\n"},
      // The second document meets the pattern already translated for the first one's file.
      {"a refused pattern met again in a later document",
       withSchema("          name: {type: string, pattern: '^(?!x)'}\n") +
           withSchema("          name: {type: string, pattern: '^(?!x)'}\n"),
       at +
           "[name].pattern: Invalid value: \"^(?!x)\": must be a valid regular expression, but "
           "isn't\n" +
           at +
           "[name].pattern: Invalid value: \"^(?!x)\": must be a valid regular expression, but "
           "isn't\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.yaml", c.yaml + kWidget);
    std::map<std::string, std::string> env = strictWith("{fullgroup}/{kind}_{version}");
    env["CREATE_DIRECTORIES"] = "1";
    RunResult run = runCrdforge({"in.yaml"}, dir.path(), env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in.yaml"});
    env.erase("STRICT_RUN");
    RunResult quiet = runCrdforge({"in.yaml"}, dir.path(), env);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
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
      {"an empty kind the template does not use",
       "kind: List\nitems:\n- spec: {group: shop.io, versions: [{name: v1, schema: "
       "{openAPIV3Schema: {type: object}}}]}\n",
       "{version}", "JSON schema written to v1.json\n"},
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
  dir.write("c.yaml",
            definition("gadgets.shop.io", "shop.io", "Gadget") +
                definition("widgets.other.io", "other.io", "Widget", "v1", "object, title: other"));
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
            "bad.yaml: yaml: line 14: did not find expected node content\n"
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
    EXPECT_EQ(run.err, "yaml: line 14: did not find expected node content\n");
  }
}

// What writing would run into is found before anything is written: the input fails with
// the error writing would give, and writes no file and makes no folder. By default the
// files before the failure are written, as ever.
TEST(StrictRun, AnInputThatWouldFailWhileWritingWritesNothingAndMakesNoFolder) {
  // Two versions in one long group: the second name is past 255 bytes.
  const std::string group(177, 'a');
  std::string tooLong = definition("widgets." + group + ".io", group + ".io", "Widget");
  tooLong.insert(tooLong.rfind("---"), "  - name: v" + std::string(62, 'x') +
                                           "\n    served: true\n    storage: false\n"
                                           "    schema: {openAPIV3Schema: {type: object}}\n");
  const std::string longName = group + ".io_widget_v" + std::string(62, 'x') + ".json";
  // The second definition's folder name is past 255 bytes.
  const std::string wide(200, 'b');
  const std::string farFolder = kWidget + definition("gadgets." + wide + ".io", wide + ".io",
                                                     "Gadget", "v" + std::string(60, 'y'));
  const std::string folderName = wide + ".io-gadget-v" + std::string(60, 'y') + "/gadget.json";
  struct Case {
    const char* name;
    std::string yaml;
    std::map<std::string, std::string> env;
    bool folderAtSecond;  // a folder stands where the second file goes
    std::string err;
    std::string firstFile;  // what the default mode leaves before it fails
  };
  const Case cases[] = {
      {"a version that makes a name too long",
       tooLong,
       {{"FILENAME_FORMAT", "{fullgroup}_{kind}_{version}"}},
       false,
       "open " + longName + ": file name too long",
       group + ".io_widget_v1.json"},
      {"a folder where the second file goes",
       definition("widgets.shop.io", "shop.io", "Widget") +
           definition("gadgets.shop.io", "shop.io", "Gadget"),
       {},
       true,
       "open gadget_v1.json: is a directory",
       "widget_v1.json"},
      {"a folder name too long in the second definition",
       farFolder,
       {{"FILENAME_FORMAT", "{fullgroup}-{kind}-{version}/{kind}"}, {"CREATE_DIRECTORIES", "1"}},
       false,
       "open " + folderName + ": file name too long",
       "shop.io-widget-v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool strict : {true, false}) {
      TempDir dir;
      dir.write("in.yaml", c.yaml);
      if (c.folderAtSecond) std::filesystem::create_directory(dir.path() + "/gadget_v1.json");
      std::map<std::string, std::string> env = c.env;
      if (strict) env["STRICT_RUN"] = "1";
      RunResult run = runCrdforge({"in.yaml"}, dir.path(), env);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, (strict ? "in.yaml: " : "") + c.err + "\n");
      // Everything that stands in the folder, files and folders alike.
      std::vector<std::string> entries;
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        entries.push_back(std::filesystem::relative(e.path(), dir.path()).string());
      }
      std::sort(entries.begin(), entries.end());
      std::vector<std::string> before = {"in.yaml"};
      if (c.folderAtSecond) before.insert(before.begin(), "gadget_v1.json");
      if (strict) {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(entries, before);
      } else {
        before.push_back(c.firstFile);
        std::sort(before.begin(), before.end());
        EXPECT_EQ(entries, before);
      }
    }
  }
}

TEST(StrictRun, FolderNamesKeepDefinitionsApartAndHostileOnesAreFaults) {
  TempDir dir;
  dir.write("a.yaml", kWidget);
  const std::string other =
      definition("widgets.other.io", "other.io", "Widget", "v1", "object, title: other");
  // A mapping of a List, which the API server's rules for definitions do not cover.
  dir.write("b.yaml", other +
                          "kind: List\nitems:\n- spec: {group: '..', names: {kind: Widget}, "
                          "versions: [{name: v1, schema: {openAPIV3Schema: {type: object}}}]}\n");
  dir.write("c.yaml", other);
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
