// The whole tool on YAML definitions: which files it writes, with which text, and what
// it prints.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/indented_example.hpp"
#include "support/run_binary.hpp"

namespace crdforge::testing {
namespace {

// The definition behind the indented example of the JSON text: the root closed by the
// root flag, "spec" closed as a nested object, "port" replaced.
constexpr std::string_view kExampleDefinition = R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgets.example.com
spec:
  group: example.com
  names:
    kind: Widget
  versions:
  - name: v1
    schema:
      openAPIV3Schema:
        type: object
        properties:
          spec:
            type: object
            properties:
              size:
                type: integer
                default: 1
                enum: []
              port:
                type: string
                format: int-or-string
                description: by number or by name
              value: {}
)";

// Follows one definition from YAML to the bytes on disk. No template is set, so the name is the
// lower-cased kind, an underscore and the version: Widget and v1 give widget_v1.json.
TEST(SchemaCli, IndentedExampleThroughTheWholeTool) {
  TempDir dir;
  std::string input = dir.write("crd.yaml", std::string(kExampleDefinition));
  RunResult run = runCrdforge({input}, dir.path(), {{"DENY_ROOT_ADDITIONAL_PROPERTIES", "1"}});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "JSON schema written to widget_v1.json\n");
  // The input lies in the output folder and so appears in the list. Comparing the whole list also
  // catches a leftover or extra file.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"crd.yaml", "widget_v1.json"}));
  EXPECT_EQ(dir.read("widget_v1.json"), kIndentedExampleFile);
}

// The versions differ in one property, "a" or "b", so a file's text tells which version it came
// from. The group has capitals and a dot: file names take it in lower case, while the apiVersion
// constant keeps "Stable.Widgets" as written.
constexpr std::string_view kTwoVersions = R"(kind: CustomResourceDefinition
spec:
  group: Stable.Widgets
  names: {kind: Widget}
  versions:
  - name: v1
    schema:
      openAPIV3Schema: {properties: {a: {type: string}}}
  - name: v2
    schema:
      openAPIV3Schema: {properties: {b: {type: string}}}
)";

// The line break before the closing delimiter belongs to the text, so comparisons with this
// constant also require the file to end in one newline.
constexpr std::string_view kV1Open = R"({
  "properties": {
    "a": {
      "type": "string"
    }
  }
}
)";
// The root is closed even though its schema has properties but no "type". The added member comes
// after the existing ones.
constexpr std::string_view kV1Closed = R"({
  "properties": {
    "a": {
      "type": "string"
    }
  },
  "additionalProperties": false
}
)";
// Differs from the v1 text only in the property name, which is enough to show which of two writes
// to one name came last.
constexpr std::string_view kV2Open = R"({
  "properties": {
    "b": {
      "type": "string"
    }
  }
}
)";

// The start of v1 under KUBERNETES_SEMANTICS, the same with the root flag or without:
// the root is closed either way, and its resource fields follow its own (the metadata
// schema runs on for pages).
constexpr std::string_view kV1Kubernetes = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "properties": {
    "a": {
      "type": [
        "string",
        "null"
      ]
    },
    "apiVersion": {
      "type": "string",
      "const": "Stable.Widgets/v1"
    },
    "kind": {
      "type": "string",
      "const": "Widget"
    },
    "metadata": {
      "$ref": "#/definitions/objectMeta"
    }
  },
  "required": [
    "apiVersion",
    "kind",
    "metadata"
  ],
  "additionalProperties": false,
  "definitions": {
    "objectMeta": {
)";
// Closes objectMeta, definitions and the root, in that order. With the start above it pins both
// ends of the file and leaves the middle of the metadata schema unchecked.
constexpr std::string_view kV1KubernetesEnd = R"(
    }
  }
}
)";

// Runs the same two-version input under different environments. Files a case names are compared
// with their expected text, but the folder is not listed: where a case names only the v1 file, v2
// is checked through its output line alone.
TEST(SchemaCli, Settings) {
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    std::string out;
    // The views point into string literals, which live for the whole program. A view of a
    // temporary string would dangle once the table is built.
    std::map<std::string, std::string_view> files;
  };
  // The flag cases try "false" and "0" beside "1" because a flag goes by whether it holds text,
  // not by what the text says; only "" counts as unset. In the template "{fullgroup}" nothing
  // depends on the version, so both versions get the name stable.widgets.json: two lines are
  // printed, but one file remains, holding v2.
  const Case cases[] = {
      {"defaults",
       {},
       "JSON schema written to widget_v1.json\nJSON schema written to widget_v2.json\n",
       {{"widget_v1.json", kV1Open}, {"widget_v2.json", kV2Open}}},
      {"empty template is the default",
       {{"FILENAME_FORMAT", ""}, {"DENY_ROOT_ADDITIONAL_PROPERTIES", ""}},
       "JSON schema written to widget_v1.json\nJSON schema written to widget_v2.json\n",
       {{"widget_v1.json", kV1Open}, {"widget_v2.json", kV2Open}}},
      {"path in the template: base name only",
       {{"FILENAME_FORMAT", "{group}/{kind}-{version}"}},
       "JSON schema written to widget-v1.json\nJSON schema written to widget-v2.json\n",
       {{"widget-v1.json", kV1Open}, {"widget-v2.json", kV2Open}}},
      {"same name for both versions: the last write stays",
       {{"FILENAME_FORMAT", "{fullgroup}"}},
       "JSON schema written to stable.widgets.json\nJSON schema written to stable.widgets.json\n",
       {{"stable.widgets.json", kV2Open}}},
      {"root flag set to false still closes the root",
       {{"DENY_ROOT_ADDITIONAL_PROPERTIES", "false"}, {"FILENAME_FORMAT", "{version}"}},
       "JSON schema written to v1.json\nJSON schema written to v2.json\n",
       {{"v1.json", kV1Closed}}},
      {"root flag 0",
       {{"DENY_ROOT_ADDITIONAL_PROPERTIES", "0"}, {"FILENAME_FORMAT", "{version}"}},
       "JSON schema written to v1.json\nJSON schema written to v2.json\n",
       {{"v1.json", kV1Closed}}},
      {"kubernetes semantics set to false is set, names and lines unchanged",
       {{"KUBERNETES_SEMANTICS", "false"}, {"FILENAME_FORMAT", "{group}/{kind}-{version}"}},
       "JSON schema written to widget-v1.json\nJSON schema written to widget-v2.json\n",
       {{"widget-v1.json", kV1Kubernetes}}},
      {"kubernetes semantics with the root flag",
       {{"KUBERNETES_SEMANTICS", "1"}, {"DENY_ROOT_ADDITIONAL_PROPERTIES", "1"}},
       "JSON schema written to widget_v1.json\nJSON schema written to widget_v2.json\n",
       {{"widget_v1.json", kV1Kubernetes}}},
      {"kubernetes semantics empty is unset",
       {{"KUBERNETES_SEMANTICS", ""}},
       "JSON schema written to widget_v1.json\nJSON schema written to widget_v2.json\n",
       {{"widget_v1.json", kV1Open}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir inputs;
    std::string input = inputs.write("crd.yaml", std::string(kTwoVersions));
    RunResult run = runCrdforge({input}, dir.path(), c.env);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    for (const auto& [name, content] : c.files) {
      SCOPED_TRACE(name);
      std::string text = dir.read(name);
      // Compares the text, not the address, so every case expecting the Kubernetes form takes this
      // branch. Its constant is only the start of a file, and a plain equality check would fail.
      if (content == kV1Kubernetes) {
        EXPECT_TRUE(text.starts_with(content)) << text;
        EXPECT_TRUE(text.ends_with(kV1KubernetesEnd)) << text;
      } else {
        EXPECT_EQ(text, content);
      }
    }
  }
}

// The first two documents are well formed and would give files on their own. That none appears
// shows the whole input is parsed before the first write, an order to keep when changing the run.
TEST(SchemaCli, MalformedThirdDocumentWritesNothing) {
  TempDir dir;
  std::string text = std::string(kTwoVersions) + "---\n" + std::string(kExampleDefinition) +
                     "---\nkind: CustomResourceDefinition\nspec: a: b\n";
  // Count the line of the bad mapping, 1-based, as the reader reports it.
  size_t line = 1;
  for (char ch : text.substr(0, text.rfind("spec: a: b"))) line += ch == '\n';
  std::string input = dir.write("crd.yaml", text);
  RunResult run = runCrdforge({input}, dir.path());
  EXPECT_EQ(run.err, "yaml: line " + std::to_string(line) +
                         ": mapping values are not allowed in this context\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"crd.yaml"});
}

TEST(SchemaCli, KindWithControlCharacterIsRefusedBeforeAnyFileIsWritten) {
  struct Case {
    std::string_view name;
    // Raw strings keep the backslash, so the YAML reader decodes the escape, not the C++ compiler:
    // Wid\nget is eight characters here and holds a real line feed only after parsing.
    std::string_view kind;  // as written in a double-quoted YAML scalar
    std::string_view error;
  };
  const Case cases[] = {
      {"line feed", R"(Wid\nget)", R"(open wid\nget_v1.json: invalid argument)"},
      {"tab", R"(Wid\tget)", R"(open wid\tget_v1.json: invalid argument)"},
      {"escape", R"(Wid\e[2Jget)", R"(open wid\x1b[2jget_v1.json: invalid argument)"},
      {"delete", R"(Wid\x7fget)", R"(open wid\x7fget_v1.json: invalid argument)"},
      {"NUL", R"(Wid\0get)", R"(open wid\x00get_v1.json: invalid argument)"},
      {"first C1 control", R"(Wid\u0080get)", R"(open wid\u0080get_v1.json: invalid argument)"},
      {"next line", R"(Wid\Nget)", R"(open wid\u0085get_v1.json: invalid argument)"},
      {"last C1 control", R"(Wid\u009Fget)", R"(open wid\u009fget_v1.json: invalid argument)"},
      {"line separator", R"(Wid\Lget)", R"(open wid\u2028get_v1.json: invalid argument)"},
      {"paragraph separator", R"(Wid\Pget)", R"(open wid\u2029get_v1.json: invalid argument)"},
      {"left-to-right embedding", R"(Wid\u202Aget)",
       R"(open wid\u202aget_v1.json: invalid argument)"},
      {"right-to-left override", R"(Wid\u202Eget)",
       R"(open wid\u202eget_v1.json: invalid argument)"},
      {"left-to-right isolate", R"(Wid\u2066get)",
       R"(open wid\u2066get_v1.json: invalid argument)"},
      {"pop directional isolate", R"(Wid\u2069get)",
       R"(open wid\u2069get_v1.json: invalid argument)"},
      {"byte-order mark first", R"(\uFEFFWidget)",
       R"(open \ufeffwidget_v1.json: invalid argument)"},
      {"several kinds at once", R"(Wid\u202E\tg\x85et)",
       R"(open wid\u202e\tg\u0085et_v1.json: invalid argument)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A good definition comes first: its file would be written before the bad name.
    std::string input = dir.write("crd.yaml", R"(kind: List
items:
- kind: CustomResourceDefinition
  spec:
    names: {kind: Good}
    versions: [{name: v1, schema: {openAPIV3Schema: {type: object}}}]
- kind: CustomResourceDefinition
  spec:
    names: {kind: ")" + std::string(c.kind) + R"("}
    versions: [{name: v1, schema: {openAPIV3Schema: {type: object}}}]
)");
    RunResult run = runCrdforge({input}, dir.path());
    EXPECT_EQ(run.err, std::string(c.error) + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Not even the good definition's file, good_v1.json, exists: all names must pass before any
    // file is made.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"crd.yaml"});
  }
}

// The counterpart of the refusals: widening a refused range by one at a tested edge would make the
// run end with status 1 and write nothing.
TEST(SchemaCli, KindWithNeighboursOfRefusedCharactersIsWritten) {
  // The code points just outside each refused range.
  const std::string_view kinds[] = {R"(A\u00A0)", R"(B\u2027)", R"(C\u202F)",
                                    R"(D\u2065)", R"(E\u206A)", R"(F\uFEFE)"};
  // All six go into one list, each with its own first letter, so they yield six separate files
  // from a single run. An empty schema is enough, since only the names matter here.
  std::string text = "kind: List\nitems:\n";
  for (std::string_view kind : kinds) {
    text += "- {kind: CustomResourceDefinition, spec: {names: {kind: \"" + std::string(kind) +
            "\"}, versions: [{name: v1, schema: {openAPIV3Schema: {}}}]}}\n";
  }
  TempDir dir;
  std::string input = dir.write("crd.yaml", text);
  RunResult run = runCrdforge({input}, dir.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // Sorted by bytes: "crd.yaml" before "c" and a byte above 0x7f.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a\u00a0_v1.json", "b\u2027_v1.json", "crd.yaml",
                                                   "c\u202f_v1.json", "d\u2065_v1.json",
                                                   "e\u206a_v1.json", "f\ufefe_v1.json"}));
}

// Checks which documents count as definitions and what a version's name and schema become. Unlike
// the settings test it compares the complete folder listing, so an unexpected extra file fails a
// case too.
TEST(SchemaCli, ManifestShapes) {
  struct Case {
    std::string_view name;
    std::string_view yaml;
    std::string out;
    std::map<std::string, std::string_view> files;
  };
  // Plain 1 and 2001-12-14 are a number and a date in YAML, not strings, so both versions are
  // named "" and share widget_.json, where schema 2 replaces schema 1; the quoted date keeps its
  // text. A version's own null schema wins over the one under validation. In the list, an item
  // without a kind is still taken, while the bare string is skipped. In the last case the writes
  // are 1, 1, 2, 1: skipping the fourth as already written would leave 2 behind.
  const Case cases[] = {
      {"version names typed as a number or a date are empty",
       R"(kind: CustomResourceDefinition
spec:
  names: {kind: Widget}
  versions:
  - {name: 1, schema: {openAPIV3Schema: 1}}
  - {name: 2001-12-14, schema: {openAPIV3Schema: 2}}
  - {name: "2001-12-14", schema: {openAPIV3Schema: 3}}
)",
       "JSON schema written to widget_.json\nJSON schema written to widget_.json\n"
       "JSON schema written to widget_2001-12-14.json\n",
       {{"widget_.json", "2\n"}, {"widget_2001-12-14.json", "3\n"}}},
      {"an empty schema value is null and written",
       R"(kind: CustomResourceDefinition
spec:
  names: {kind: Widget}
  validation: {openAPIV3Schema: {type: object}}
  versions:
  - name: v1
    schema:
      openAPIV3Schema:
)",
       "JSON schema written to widget_v1.json\n",
       {{"widget_v1.json", "null\n"}}},
      {"a list of definitions, then one of another kind",
       R"(apiVersion: v1
kind: List
items:
- kind: CustomResourceDefinition
  spec: {names: {kind: A}, version: v1, validation: {openAPIV3Schema: {type: string}}}
- just a string
- spec: {names: {kind: B}, versions: [{name: v2, schema: {openAPIV3Schema: true}}]}
---
kind: ConfigMap
spec: {names: {kind: C}, version: v1, validation: {openAPIV3Schema: 1}}
)",
       "JSON schema written to a_v1.json\nJSON schema written to b_v2.json\n",
       {{"a_v1.json", "{\n  \"type\": \"string\"\n}\n"}, {"b_v2.json", "true\n"}}},
      {"no definition at all", "kind: ConfigMap\n---\n- a\n---\n", "", {}},
      {"one file written with the same text, another, then the first again: the last stays",
       R"(kind: CustomResourceDefinition
spec: {names: {kind: W}, versions: [{name: v1, schema: {openAPIV3Schema: 1}}]}
---
kind: CustomResourceDefinition
spec: {names: {kind: W}, versions: [{name: v1, schema: {openAPIV3Schema: 1}}]}
---
kind: CustomResourceDefinition
spec: {names: {kind: W}, versions: [{name: v1, schema: {openAPIV3Schema: 2}}]}
---
kind: CustomResourceDefinition
spec: {names: {kind: W}, versions: [{name: v1, schema: {openAPIV3Schema: 1}}]}
)",
       "JSON schema written to w_v1.json\nJSON schema written to w_v1.json\n"
       "JSON schema written to w_v1.json\nJSON schema written to w_v1.json\n",
       {{"w_v1.json", "1\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The input has a folder of its own, so the listing of the other one holds nothing but written
    // files.
    TempDir inputs;
    RunResult run = runCrdforge({inputs.write("in.yaml", std::string(c.yaml))}, dir.path());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    std::vector<std::string> names;
    for (const auto& [name, content] : c.files) {
      names.push_back(name);
      EXPECT_EQ(dir.read(name), content) << name;
    }
    // A std::map runs through its keys in byte order, which is also the order of the listing, so
    // the names need no sorting.
    EXPECT_EQ(dir.files(), names);
  }
}

// Starts from the source folder because the tool is run in a temporary folder that holds no
// examples.
std::string example() { return std::string(CRDFORGE_SOURCE_DIR) + "/examples/widgets.yaml"; }

TEST(SchemaCli, ExampleManifest) {
  TempDir dir;
  RunResult run = runCrdforge({example()}, dir.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "JSON schema written to widget_v1alpha1.json\nJSON schema written to widget_v1.json\n");
  // The listing has v1 before v1alpha1, the reverse of the printed lines: after the shared
  // "widget_v1" comes '.' (0x2e) in one name and 'a' (0x61) in the other.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"widget_v1.json", "widget_v1alpha1.json"}));
}

// The written schema does its job in a real JSON Schema validator.
TEST(SchemaCli, ExampleSchemaValidatesCustomResources) {
  struct Case {
    std::string_view name;
    std::string_view resource;
    std::string_view want;
  };
  // The invalid resources with a spec differ in one point from a spec with size 1 and port 1, so
  // only the rule named by the case can reject them. The port is accepted as 8080 and as "http"
  // but not as true, which covers both halves of the int-or-string type.
  const Case cases[] = {
      {"minimal widget",
       R"({"apiVersion":"shop.example.com/v1","kind":"Widget","metadata":{"name":"w"},"spec":{"size":2,"port":8080}})",
       "valid"},
      {"port by name, nested object, labels, status",
       R"({"kind":"Widget","spec":{"size":1,"port":"http","color":"red","dimensions":{"width":1.5},"labels":{"tier":"front"}},"status":{"ready":true,"conditions":[{"type":"Shown","status":"True"}]}})",
       "valid"},
      {"undeclared top-level field, root left open", R"({"spec":{"size":1,"port":1},"extra":1})",
       "valid"},
      {"undeclared field in spec", R"({"spec":{"size":1,"port":1,"weight":3}})", "invalid"},
      {"undeclared field in a nested object",
       R"({"spec":{"size":1,"port":1,"dimensions":{"depth":2}}})", "invalid"},
      {"undeclared field in a list element",
       R"({"status":{"conditions":[{"type":"a","reason":"b"}]}})", "invalid"},
      {"wrong type", R"({"spec":{"size":"big","port":1}})", "invalid"},
      {"port neither string nor integer", R"({"spec":{"size":1,"port":true}})", "invalid"},
      {"label value not a string", R"({"spec":{"size":1,"port":1,"labels":{"a":1}}})", "invalid"},
      {"value not in the enum", R"({"spec":{"size":1,"port":1,"color":"pink"}})", "invalid"},
      {"required field missing", R"({"spec":{"size":1}})", "invalid"},
  };
  TempDir dir;
  RunResult run = runCrdforge({example()}, dir.path());
  // Stops the test here on failure, since the validator below would have no schema file to load.
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> argv{
      "python3", std::string(CRDFORGE_SOURCE_DIR) + "/tests/cli/validate_resources.py",
      dir.path() + "/widget_v1.json"};
  // The resources follow the script and the schema as one argument each, all in one Python
  // process. Their order matters, because the verdicts are matched to the cases by position.
  for (const Case& c : cases) argv.emplace_back(c.resource);
  RunResult check = runProgram("/usr/bin/python3", argv, dir.path());
  ASSERT_EQ(check.status, 0) << check.err;
  size_t pos = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes one verdict line per case: for "valid\nvalid\n" the first ends at 5, the next search
    // starts at 6 and ends at 11. The assertion must stop the loop when a line is missing, because
    // npos + 1 wraps to 0 and the following case would read the first verdict again.
    size_t end = check.out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(check.out.substr(pos, end - pos), c.want);
    pos = end + 1;
  }
}

}  // namespace
}  // namespace crdforge::testing
