/*
 * Checks how a file name is built from a template and what writing a schema leaves on disk and on
 * standard output. The fixture moves each test into its own temporary directory, runs the write
 * with descriptor 1 captured, and hands back the result and the printed text. The tests then
 * compare content, directory listing, inode, time stamp and permission bits with exact
 * expectations, for successful writes as well as refused ones. Working directory, umask and
 * descriptor 1 belong to the whole process, so these tests must not run side by side in threads of
 * one process.
 */
#include "schema/schema_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "data/ordered_map.hpp"
#include "schema/definitions.hpp"
#include "support/reference_support.hpp"
#include "support/run_binary.hpp"
#include "support/tree_support.hpp"
#include "unprivileged_support.hpp"

namespace crdforge {
namespace {

using testing::TempDir;
using testing::tree;
using testing::writeDefinitions;
using testing::writeOneSchema;
namespace fs = std::filesystem;

// Each row expands one template. The expected names show that lower-casing covers the literal text
// as well as the substituted values, and that ".json" is added at the end whatever the template
// holds.
TEST(FormatFilename, Templates) {
  struct Case {
    std::string_view name, format, kind, group, fullgroup, version, want;
  };
  using namespace std::string_view_literals;
  // In "{{kind}}{}{kind{version}" only the exact placeholders count: "{" stays, "{kind}" gives
  // "w", "}{}{kind" stays and "{version}" gives "v1", which makes "{w}{}{kindv1.json". The rows
  // with a NUL need the sv suffix, since a view made from a plain literal would end at the first
  // NUL. A hex escape swallows every hex digit after it, so the letter that follows one here must
  // not be A to F.
  const Case cases[] = {
      {"default template", "{kind}_{version}", "Widget", "", "", "v1", "widget_v1.json"},
      {"path kept in the expanded name", "{group}/{kind}-{version}", "Widget", "stable", "", "v1",
       "stable/widget-v1.json"},
      {"no placeholder", "Schema", "Widget", "g", "g.io", "v1", "schema.json"},
      {"capitals are no placeholder", "{KIND}", "Widget", "", "", "v1", "{kind}.json"},
      {"substituted text not rescanned", "{kind}_{version}", "{Version}", "", "", "{kind}",
       "{version}_{kind}.json"},
      {"full group lower-cased", "{fullgroup}", "", "Stable", "Stable.Widgets", "",
       "stable.widgets.json"},
      {"empty values", "{kind}_{version}", "", "", "", "", "_.json"},
      {"template ending in a slash", "out/", "Widget", "", "", "v1", "out/.json"},
      {"every placeholder, some twice", "{kind}.{group}.{fullgroup}.{version}.{kind}", "K", "G",
       "G.IO", "V", "k.g.g.io.v.k.json"},
      {"braces that form no placeholder", "{{kind}}{}{kind{version}", "W", "", "", "v1",
       "{w}{}{kindv1.json"},
      {"NUL byte kept", "{kind}"sv, "A\0B"sv, "", "", "", "a\0b.json"sv},
      {"Unicode simple case mapping", "{kind}", "ÄrgerΣΑΣ", "", "", "", "ärgerσασ.json"},
      {"simple mapping of dotted capital I", "{kind}", "İ", "", "", "", "i.json"},
      {"Kelvin sign", "{kind}", "\u212A", "", "", "", "k.json"},
      {"invalid byte in non-ASCII text", "{kind}", "A\xffZ", "", "", "", "a\uFFFDz.json"},
      {"cut sequence: one replacement per byte", "{kind}", "\xE2\x82X", "", "", "",
       "\uFFFD\uFFFDx.json"},
      {"overlong form", "{kind}", "\xC0\xAF", "", "", "", "\uFFFD\uFFFD.json"},
      {"surrogate", "{kind}", "\xED\xA0\x80", "", "", "", "\uFFFD\uFFFD\uFFFD.json"},
      {"above U+10FFFF", "{kind}", "\xF4\x90\x80\x80", "", "", "", "\uFFFD\uFFFD\uFFFD\uFFFD.json"},
      {"replacement character itself", "{kind}", "\uFFFD", "", "", "", "\uFFFD.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatFilename(c.format, c.kind, c.group, c.fullgroup, c.version), c.want);
  }
}

// Runs `f` with file descriptor 1 sent to a temporary file and returns what it printed.
template <class F>
std::string captureStdout(F&& f) {
  // Text still buffered from before the call would otherwise be flushed into the capture file
  // later.
  std::fflush(stdout);
  // This duplicate is the only way back to the real standard output once descriptor 1 has been
  // redirected.
  int saved = dup(STDOUT_FILENO);
  FILE* capture = std::tmpfile();
  dup2(fileno(capture), STDOUT_FILENO);
  f();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  // Descriptor 1 shared its file offset with the capture file, so the offset now stands after the
  // printed text.
  std::rewind(capture);
  // The character is held in an int so that a byte 0xFF stays distinct from EOF.
  for (int ch; (ch = std::fgetc(capture)) != EOF;) text += static_cast<char>(ch);
  std::fclose(capture);
  return text;
}

// Runs the test body inside a fresh directory, since schema files go to the current
// working directory.
class WriteSchemaFile : public ::testing::Test {
 protected:
  // The old directory is recorded before the change, because TearDown needs it to get back.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has left the scratch directory by the time that
  // goes away. An empty previous_ means that SetUp never got as far as recording a directory.
  void TearDown() override {
    if (!previous_.empty()) fs::current_path(previous_);
  }

  // Writes one schema under an already expanded file name and returns the outcome. What was
  // printed goes to `printed` if the caller passes a pointer, and it is set on failure too, so a
  // test can check that nothing was announced.
  Result<void> write(const DataValue& schema, std::string_view filename, bool denyRoot,
                     std::string* printed = nullptr) {
    Result<void> r;
    std::string text = captureStdout([&] {
      r = writeOneSchema(schema, filename, Settings{"{kind}_{version}", denyRoot});
    });
    if (printed) *printed = text;
    return r;
  }

  TempDir dir_;
  fs::path previous_;
};

// The smallest schema that shows the rewriting: "int-or-string" must turn into a choice of two
// types.
constexpr std::string_view kPortSchema =
    R"({"type":"object","properties":{"port":{"type":"string","format":"int-or-string"}}})";

// Both "type" and "format" of the port give way to "oneOf". The text is indented by two spaces and
// ends in a newline, which the raw string gets by closing on a line of its own.
constexpr std::string_view kPortFileOpenRoot = R"({
  "type": "object",
  "properties": {
    "port": {
      "oneOf": [
        {
          "type": "string"
        },
        {
          "type": "integer"
        }
      ]
    }
  }
}
)";

// Differs from the open form only in "additionalProperties", which comes after the keys the root
// already had.
constexpr std::string_view kPortFileClosedRoot = R"({
  "type": "object",
  "properties": {
    "port": {
      "oneOf": [
        {
          "type": "string"
        },
        {
          "type": "integer"
        }
      ]
    }
  },
  "additionalProperties": false
}
)";

TEST_F(WriteSchemaFile, WritesRewrittenIndentedTextAndAnnounces) {
  struct Case {
    std::string_view name;
    std::string_view schema;
    std::string_view filename;
    bool denyRoot;
    std::string_view file;
    std::string_view content;
  };
  // Directories in the name are dropped, so "stable/widget-v1.json" lands in "widget-v1.json" and
  // "a/b/.json" in ".json". The null and string rows ask for a closed root and still expect their
  // plain text, since there is no object to close.
  const Case cases[] = {
      {"root left open", kPortSchema, "widget_v1.json", false, "widget_v1.json", kPortFileOpenRoot},
      {"root closed", kPortSchema, "widget_v1.json", true, "widget_v1.json", kPortFileClosedRoot},
      {"base name only", kPortSchema, "stable/widget-v1.json", false, "widget-v1.json",
       kPortFileOpenRoot},
      {"template ending in a slash", "null", "a/b/.json", false, ".json", "null\n"},
      {"null schema", "null", "n.json", true, "n.json", "null\n"},
      {"string schema", R"("x")", "s.json", true, "s.json", "\"x\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string printed;
    ASSERT_TRUE(write(tree(c.schema), c.filename, c.denyRoot, &printed));
    EXPECT_EQ(dir_.read(std::string(c.file)), c.content);
    EXPECT_EQ(printed, "JSON schema written to " + std::string(c.file) + "\n");
    // The full listing also shows that no directory was made for the path and no temporary file
    // stayed behind.
    EXPECT_EQ(dir_.files(), std::vector<std::string>{std::string(c.file)});
    // The next row's listing must start from an empty directory.
    fs::remove(c.file);
  }
}

TEST_F(WriteSchemaFile, SameNameReplacesAndKeepsPermissionBits) {
  // With no bits masked, the mode of a new file shows exactly as the writer asked for it.
  mode_t mask = umask(0);
  ASSERT_TRUE(write(tree(R"({"a":1})"), "same.json", false));
  EXPECT_EQ(fs::status("same.json").permissions(), fs::perms(0644));
  // 0600 differs from the 0644 of a new file, so the later check can tell kept bits from default
  // ones.
  fs::permissions("same.json", fs::perms(0600));
  std::string printed;
  ASSERT_TRUE(write(tree("2"), "same.json", false, &printed));
  umask(mask);
  EXPECT_EQ(dir_.read("same.json"), "2\n");
  EXPECT_EQ(printed, "JSON schema written to same.json\n");
  EXPECT_EQ(fs::status("same.json").permissions(), fs::perms(0600));
  // A new file takes the mask like any other: 0644 less the masked bits.
  mask = umask(027);
  ASSERT_TRUE(write(tree("3"), "masked.json", false));
  umask(mask);
  // 027 takes write from the group and everything from others: 0644 becomes 0640.
  EXPECT_EQ(fs::status("masked.json").permissions(), fs::perms(0640));
}

// A file that holds its text already keeps its inode and time stamp; one that differs
// anywhere, or only in its length, is replaced whole. The long text spans several pieces
// of the layout, so a difference in its last one is found after the first went by.
TEST_F(WriteSchemaFile, FileHoldingItsTextIsLeftAsItIs) {
  // 30,000 entries of about 112 bytes each give some 3.3 million bytes of text.
  std::string longText = "{";
  for (int i = 0; i < 30000; ++i) {
    longText += "\"k" + std::to_string(i) + "\":\"" + std::string(100, 'x') + "\",";
  }
  longText += "\"z\":0}";
  using Edit = std::string (*)(std::string);
  struct Case {
    std::string_view name;
    std::string_view schema;
    Edit edit;
    bool replaced;
  };
  // The offsets refer to the indented output. A long text ends in a 0, a newline, the closing
  // brace and a newline, so size() - 3 is the newline before the brace; offset 10 is the quote
  // that opens the first value, after the brace, newline, indent and "k0" key.
  const Case cases[] = {
      {"same bytes", kPortSchema, [](std::string t) { return t; }, false},
      {"first byte differs", kPortSchema, [](std::string t) { return t.replace(0, 1, "["); }, true},
      {"last byte differs", kPortSchema,
       [](std::string t) { return t.replace(t.size() - 1, 1, " "); }, true},
      {"one byte more", kPortSchema, [](std::string t) { return t + "\n"; }, true},
      {"one byte less", kPortSchema, [](std::string t) { return t.substr(0, t.size() - 1); }, true},
      {"empty file", kPortSchema, [](std::string) { return std::string(); }, true},
      {"long, same bytes", longText, [](std::string t) { return t; }, false},
      {"long, last piece differs", longText,
       [](std::string t) { return t.replace(t.size() - 3, 1, "1"); }, true},
      {"long, first piece differs", longText, [](std::string t) { return t.replace(10, 1, "K"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write(tree(c.schema), "held.json", false));
    // The edits start from what the writer itself produced, so the "same bytes" rows match it
    // exactly.
    const std::string text = dir_.read("held.json");
    // Stops here if the file came back empty or too short for the offsets used by the edits.
    ASSERT_GT(text.size(), 100u);
    dir_.write("held.json", c.edit(text));
    // The second entry is the modification time. A date this far back makes a rewrite visible in
    // whole seconds, with no need to wait between the writes.
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, "held.json", old, 0), 0);
    struct stat before {};
    ASSERT_EQ(stat("held.json", &before), 0);
    std::string printed;
    ASSERT_TRUE(write(tree(c.schema), "held.json", false, &printed));
    struct stat after {};
    ASSERT_EQ(stat("held.json", &after), 0);
    // Content and message are the same whether the file was replaced or left alone; only inode and
    // time stamp tell the two apart.
    EXPECT_EQ(dir_.read("held.json"), text);
    EXPECT_EQ(printed, "JSON schema written to held.json\n");
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    EXPECT_EQ(after.st_mtim.tv_sec != before.st_mtim.tv_sec, c.replaced);
    EXPECT_EQ(dir_.files(), std::vector<std::string>{"held.json"});
    fs::remove("held.json");
  }
}

TEST_F(WriteSchemaFile, EncodingFailureLeavesExistingFileUntouched) {
  constexpr std::string_view kWrap = "json: error calling MarshalJSON for type OrderedMap: ";
  // A NaN default inside "size" inside "properties" of the root: one wrapping for each
  // of the three mappings around it.
  DataValue nestedNaN = tree(R"({"properties":{"size":{"type":"number","default":0}}})");
  // JSON has no way to write NaN, so the 0 from the text is swapped for it in the finished tree.
  nestedNaN.asMap()
      ->find("properties")
      ->asMap()
      ->find("size")
      ->asMap()
      ->Set("default", DataValue::floating(std::nan("")));
  // Two mebibytes of text before the NaN: the text has gone to the file by then.
  std::string longText = "{";
  for (int i = 0; i < 20000; ++i) {
    longText += "\"k" + std::to_string(i) + "\":\"" + std::string(100, 'x') + "\",";
  }
  DataValue lateNaN = tree(longText + "\"z\":0}");
  lateNaN.asMap()->Set("z", DataValue::floating(std::nan("")));
  struct Case {
    std::string_view name;
    DataValue schema;
    std::string error;
  };
  // The prefix count follows the depth: a bare NaN has none, the default sits inside three
  // mappings and has three, and "z" sits directly in the root and has one.
  const Case cases[] = {
      {"NaN schema", DataValue::floating(std::nan("")), "json: unsupported value: NaN"},
      {"NaN default", nestedNaN,
       std::string(kWrap) + std::string(kWrap) + std::string(kWrap) +
           "json: unsupported value: NaN"},
      {"NaN after a long text", lateNaN, std::string(kWrap) + "json: unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, so the later check compares against a file this row did not write.
    dir_.write("widget_v1.json", "old");
    std::string printed;
    auto r = write(c.schema, "widget_v1.json", true, &printed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(dir_.read("widget_v1.json"), "old");
    EXPECT_EQ(printed, "");
    // A temporary file holding the part already written would show up in this listing.
    EXPECT_EQ(dir_.files(), std::vector<std::string>{"widget_v1.json"});
  }
}

TEST_F(WriteSchemaFile, NameWithNulIsRefused) {
  // The length is given because the literal would otherwise end at its NUL: a, NUL, b and ".json"
  // make 8 bytes.
  std::string name("a\0b.json", 8);
  std::string printed;
  auto r = write(tree("1"), name, false, &printed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "open a\\x00b.json: invalid argument");
  // Passed on as a C string, the name would end at the NUL and a file "a" would appear here.
  EXPECT_EQ(dir_.files(), std::vector<std::string>{});
  EXPECT_EQ(printed, "");
}

// Two versions share the "validation" tree; the second version or a third one meets a
// file problem.
constexpr std::string_view kSharedDefinition = R"({"kind":"CustomResourceDefinition","spec":{
    "names":{"kind":"Widget"},
    "validation":{"openAPIV3Schema":{"type":"object","properties":{
        "spec":{"type":"object","properties":{"size":{"type":"integer"}}}}}},
    "versions":[{"name":"v1"},{"name":"v2"},{"name":"v3"}]}})";

// The nested "spec" object is closed although the root stays open, because the flag governs the
// root alone.
constexpr std::string_view kSharedFile = R"({
  "type": "object",
  "properties": {
    "spec": {
      "type": "object",
      "properties": {
        "size": {
          "type": "integer"
        }
      },
      "additionalProperties": false
    }
  }
}
)";

// Writing a target rewrites its schema, and all three targets draw on one tree. A change that
// leaked from one write into the next would show as a difference between the files.
TEST_F(WriteSchemaFile, SharedValidationTreeGivesTheSameTextEachTime) {
  std::vector<MapPtr> defs;
  collectDefinitions(tree(kSharedDefinition), defs);
  for (const SchemaTarget& t : planSchemaFiles(defs, "{kind}_{version}")) {
    ASSERT_TRUE(write(t.schema, t.filename.str(), false));
  }
  EXPECT_EQ(dir_.files(),
            (std::vector<std::string>{"widget_v1.json", "widget_v2.json", "widget_v3.json"}));
  for (const char* f : {"widget_v1.json", "widget_v2.json", "widget_v3.json"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(dir_.read(f), kSharedFile);
  }
}

// Writes the three versions of kSharedDefinition after `prepare` has set up the
// directory; the second file cannot be written.
void expectFailureAtSecondVersion(void (*prepare)(), std::string_view error) {
  for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  prepare();
  std::vector<MapPtr> defs;
  collectDefinitions(tree(kSharedDefinition), defs);
  Result<void> r;
  std::string printed =
      captureStdout([&] { r = writeDefinitions(defs, "{kind}_{version}", false); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, error);
  // One message means that version 1 was finished before the error and that nothing was announced
  // for version 2.
  EXPECT_EQ(printed, "JSON schema written to widget_v1.json\n");
  std::ifstream first("widget_v1.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), kSharedFile);
  EXPECT_FALSE(fs::exists("widget_v3.json"));
  // Only names with a leading dot count as leftovers here; widget_v2.json itself was put there by
  // `prepare`.
  for (const auto& e : fs::directory_iterator(".")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();
  }
}

TEST_F(WriteSchemaFile, FileErrorAtTheSecondVersion) {
  struct Case {
    std::string_view name;
    void (*prepare)();
    std::string_view error;
  };
  const Case cases[] = {
      {"directory", [] { fs::create_directory("widget_v2.json"); },
       "open widget_v2.json: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailureAtSecondVersion(c.prepare, c.error);
  }
}

TEST_F(WriteSchemaFile, ReadOnlyFileAtTheSecondVersion) {
  testing::runUnprivileged(dir_.path(), [] {
    // The second call begins by removing the 0444 file of the first, which works because deleting
    // needs write permission on the directory and not on the file.
    expectFailureAtSecondVersion(
        [] {
          // The stream is a temporary that closes at the end of the statement, so the text is in
          // the file before the mode changes.
          std::ofstream("widget_v2.json") << "old";
          fs::permissions("widget_v2.json", fs::perms(0444));
        },
        "open widget_v2.json: permission denied");
    // The same for a file that holds its text already: whether it may be written does
    // not depend on what it holds.
    expectFailureAtSecondVersion(
        [] {
          std::ofstream("widget_v2.json") << kSharedFile;
          fs::permissions("widget_v2.json", fs::perms(0444));
        },
        "open widget_v2.json: permission denied");
  });
}

// A file is replaced through a new entry in its directory, so a directory that may not
// be written refuses an existing file too, even one that may be written itself.
TEST_F(WriteSchemaFile, ReadOnlyDirectoryRefusesNewAndExistingFiles) {
  testing::runUnprivileged(dir_.path(), [this] {
    std::ofstream("widget_v1.json") << "old";
    // Exactly the text that schema 1 produces, newline included.
    std::ofstream("held.json") << "1\n";
    // Mode 0555 still allows listing the directory and opening its files, but not adding or
    // removing entries.
    fs::permissions(".", fs::perms(0555));
    auto existing = write(tree("1"), "widget_v1.json", false);
    auto created = write(tree("1"), "widget_v2.json", false);
    // Nothing needs writing where the file holds its text already.
    auto held = write(tree("1"), "held.json", false);
    // Restored ahead of the assertions, since a failing ASSERT returns at once and would leave a
    // directory that cannot be emptied.
    fs::permissions(".", fs::perms(0755));
    EXPECT_TRUE(held);
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().text, "open widget_v1.json: permission denied");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text, "open widget_v2.json: permission denied");
    EXPECT_EQ(dir_.read("widget_v1.json"), "old");
    EXPECT_EQ(dir_.files(), (std::vector<std::string>{"held.json", "widget_v1.json"}));
  });
}

}  // namespace
}  // namespace crdforge
