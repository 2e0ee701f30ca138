/*
 * Checks two rewrites of a schema tree: closing mappings that carry "properties", and putting a
 * string-or-integer choice in place of int-or-string entries. Inputs are parsed from JSON text and
 * results printed back, so comparisons cover the order of entries too. The first rewrite changes
 * its argument; the second leaves it alone and comes in two forms, one building new containers and
 * one sharing the unchanged ones, which pointer comparisons tell apart. The last tests combine
 * both rewrites, through renderSchema and on a very deep nest.
 */
#include "rewrite/schema_rewrite.hpp"

#include <gtest/gtest.h>

#include "data/json_text.hpp"
#include "data/ordered_map.hpp"
#include "kubernetes/kubernetes_fields.hpp"
#include "schema/schema_file.hpp"
#include "support/reference_support.hpp"
#include "support/tree_support.hpp"

namespace crdforge {
namespace {

using testing::deepMaps;
using testing::replaceIntOrString;
using testing::show;
using testing::tree;

constexpr std::string_view kChoice = R"({"oneOf":[{"type":"string"},{"type":"integer"}]})";

// Spells out each CHOICE in an expected text. The search starts again from the front after a
// replacement, so it ends only because kChoice does not contain the mark itself.
std::string withChoice(std::string text) {
  for (size_t at; (at = text.find("CHOICE")) != std::string::npos;) {
    text.replace(at, 6, kChoice);
  }
  return text;
}

// Serves both tables below. The int-or-string loop does not read skip, and only its want texts may
// hold CHOICE.
struct Case {
  std::string_view name;
  std::string_view input;
  // Leaves a root mapping open. Mappings below it are closed all the same, and so are those in a
  // root list, since there the root is no mapping.
  bool skip;
  std::string_view want;
};

// The presence of the key "properties" decides, not its value or what surrounds it: null, a list
// and plain data under "default" all close their mapping. An additionalProperties entry that is
// already there keeps its value and place; a new one goes to the end.
TEST(AdditionalProperties, ClosesMappingsWithProperties) {
  const Case cases[] = {
      {"root closed when not skipped", R"({"type":"object","properties":{"a":{"type":"string"}}})",
       false,
       R"({"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":false})"},
      {"root left open when skipped, nested object closed",
       R"({"properties":{"spec":{"type":"object","properties":{}}}})", true,
       R"({"properties":{"spec":{"type":"object","properties":{},"additionalProperties":false}}})"},
      {"nested object closed with the root", R"({"properties":{"spec":{"properties":{}}}})", false,
       R"({"properties":{"spec":{"properties":{},"additionalProperties":false}},"additionalProperties":false})"},
      {"properties null", R"({"properties":null})", false,
       R"({"properties":null,"additionalProperties":false})"},
      {"properties a list", R"({"properties":[1]})", false,
       R"({"properties":[1],"additionalProperties":false})"},
      {"existing true kept in place", R"({"additionalProperties":true,"properties":{}})", false,
       R"({"additionalProperties":true,"properties":{}})"},
      {"existing false kept", R"({"properties":{},"additionalProperties":false,"x":1})", false,
       R"({"properties":{},"additionalProperties":false,"x":1})"},
      {"existing null kept", R"({"additionalProperties":null,"properties":{}})", false,
       R"({"additionalProperties":null,"properties":{}})"},
      {"existing schema kept and walked",
       R"({"properties":{},"additionalProperties":{"properties":{}}})", false,
       R"({"properties":{},"additionalProperties":{"properties":{},"additionalProperties":false}})"},
      {"no properties, never closed", R"({"type":"object","items":{"type":"object"}})", false,
       R"({"type":"object","items":{"type":"object"}})"},
      {"a property named properties", R"({"properties":{"properties":{"type":"string"}}})", false,
       R"({"properties":{"properties":{"type":"string"},"additionalProperties":false},"additionalProperties":false})"},
      {"data inside a default value",
       R"({"default":{"properties":1},"examples":[{"properties":2}]})", true,
       R"({"default":{"properties":1,"additionalProperties":false},"examples":[{"properties":2,"additionalProperties":false}]})"},
      {"root list closed even when skipped", R"([{"properties":{}},[{"properties":{}}],3])", true,
       R"([{"properties":{},"additionalProperties":false},[{"properties":{},"additionalProperties":false}],3])"},
      {"scalar root", R"("properties")", false, R"("properties")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataValue in = tree(c.input);
    DataValue out = additionalProperties(in, c.skip);
    EXPECT_EQ(show(out), c.want);
    // The tree is changed in place and handed back.
    EXPECT_EQ(show(in), c.want);
    // A copy would print the same text, so only equal map pointers show that the root itself came
    // back. List and scalar roots have no map to compare.
    if (in.isMap()) {
      EXPECT_EQ(out.asMap(), in.asMap());
    }
    // A second pass with the same flag changes nothing further.
    EXPECT_EQ(show(additionalProperties(in, c.skip)), c.want);
  }
}

// A mapping is replaced only where it is the value of an entry in another mapping. A root or a
// list element with the same format stays, though the walk goes on into its entries. The format
// must be exactly the string "int-or-string", and the replacement takes the entry's position.
TEST(ReplaceIntOrString, ReplacesEntryValues) {
  const Case cases[] = {
      {"entry replaced at its position, other entries dropped",
       R"({"properties":{"a":{},"port":{"type":"string","format":"int-or-string","description":"d","properties":{}},"z":1}})",
       false, R"({"properties":{"a":{},"port":CHOICE,"z":1}})"},
      {"other capitals", R"({"p":{"format":"Int-Or-String"}})", false,
       R"({"p":{"format":"Int-Or-String"}})"},
      {"trailing blank", R"({"p":{"format":"int-or-string "}})", false,
       R"({"p":{"format":"int-or-string "}})"},
      {"format not a string", R"({"p":{"format":["int-or-string"]},"q":{"format":7}})", false,
       R"({"p":{"format":["int-or-string"]},"q":{"format":7}})"},
      {"format as a plain entry of the mapping itself", R"({"format":"int-or-string","x":1})",
       false, R"({"format":"int-or-string","x":1})"},
      {"list element kept, its entries walked",
       R"({"anyOf":[{"format":"int-or-string","x":{"format":"int-or-string"}},{"type":"string"}]})",
       false, R"({"anyOf":[{"format":"int-or-string","x":CHOICE},{"type":"string"}]})"},
      {"root list", R"([{"format":"int-or-string"},{"a":{"format":"int-or-string"}}])", false,
       R"([{"format":"int-or-string"},{"a":CHOICE}])"},
      {"nested lists", R"({"l":[[{"a":{"format":"int-or-string"}}],null,"s"]})", false,
       R"({"l":[[{"a":CHOICE}],null,"s"]})"},
      {"scalars and empty containers", R"({"a":null,"b":true,"c":-3,"d":"x","e":[],"f":{}})", false,
       R"({"a":null,"b":true,"c":-3,"d":"x","e":[],"f":{}})"},
      {"scalar root", R"("int-or-string")", false, R"("int-or-string")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataValue in = tree(c.input);
    std::string before = show(in);
    DataValue out = replaceIntOrString(in);
    EXPECT_EQ(show(out), withChoice(std::string(c.want)));
    EXPECT_EQ(show(in), before) << "the input must stay unchanged";
    DataValue shared = replaceIntOrStringShared(in);
    EXPECT_EQ(show(shared), withChoice(std::string(c.want)));
    EXPECT_EQ(show(in), before) << "the input must stay unchanged";
  }
}

TEST(ReplaceIntOrString, SharedCopiesOnlyTheWayToAReplacement) {
  // The replaced entry sits under "a", so "a" has to be new, while its other child "c" and the
  // list "e" hold no replacement and must be the input's own.
  DataValue in = tree(R"({"a":{"b":{"format":"int-or-string"},"c":{"d":[1]}},"e":[{"f":1}]})");
  DataValue out = replaceIntOrStringShared(in);
  const OrderedMap& src = *in.asMap();
  const OrderedMap& dst = *out.asMap();
  EXPECT_NE(dst.find("a")->asMap(), src.find("a")->asMap());
  EXPECT_EQ(dst.find("a")->asMap()->find("c")->asMap(), src.find("a")->asMap()->find("c")->asMap());
  EXPECT_EQ(dst.find("e")->asList(), src.find("e")->asList());
  // Nothing here is replaced: one format differs and the other belongs to a list element. The root
  // map itself then comes back.
  DataValue untouched = tree(R"({"a":{"format":"x"},"l":[{"format":"int-or-string"}]})");
  EXPECT_EQ(replaceIntOrStringShared(untouched).asMap(), untouched.asMap());
}

TEST(ReplaceIntOrString, BuildsNewContainers) {
  DataValue in = tree(R"({"m":{"l":[{"k":1}]}})");
  DataValue out = replaceIntOrString(in);
  ASSERT_TRUE(out.isMap());
  EXPECT_NE(out.asMap(), in.asMap());
  const DataValue* m = out.asMap()->find("m");
  const DataValue* l = m->asMap()->find("l");
  EXPECT_NE(m->asMap(), in.asMap()->find("m")->asMap());
  EXPECT_NE(l->asList(), in.asMap()->find("m")->asMap()->find("l")->asList());
  // Changing the copy leaves the input alone.
  l->asList()->items[0].asMap()->Set("k", DataValue::integer(2));
  EXPECT_EQ(show(in), R"({"m":{"l":[{"k":1}]}})");
}

// Through renderSchema: the two rewrites as every schema file gets them without
// KUBERNETES_SEMANTICS, with the root closed and left open.
TEST(SchemaRewrites, ClosedThenReplacedEntryLosesItsClosing) {
  for (bool denyRoot : {false, true}) {
    SCOPED_TRACE(denyRoot ? "root closed" : "root open");
    Settings settings;
    settings.denyRoot = denyRoot;
    // "p" carries "properties" and so would gain additionalProperties when closed. The replacement
    // takes the whole entry, so that closing must not appear in the output, whether or not the
    // root is closed.
    DataValue in = tree(R"({"properties":{"p":{"format":"int-or-string","properties":{}}}})");
    TextBuffer lines;
    PatternMemo patterns;
    ServerChecks unused(patterns);
    ASSERT_TRUE(renderSchema(in, settings, lines, {}, unused));
    TextBuffer want;
    ASSERT_TRUE(encodeLines(
        tree(withChoice(denyRoot ? R"({"properties":{"p":CHOICE},"additionalProperties":false})"
                                 : R"({"properties":{"p":CHOICE}})")),
        want));
    EXPECT_EQ(lines.view(), want.view());
  }
}

TEST(SchemaRewrites, VeryDeepTrees) {
  constexpr size_t kLevels = 50000;
  // Each level is {"a": ...}; the innermost holds an int-or-string entry and a mapping
  // with "properties".
  DataValue in = deepMaps(kLevels, tree(R"({"format":"int-or-string","properties":{}})"));
  // The result is dropped because the tree is changed in place; the replacement below therefore
  // starts from the closed tree.
  additionalProperties(in, true);
  DataValue out = replaceIntOrString(in);

  // Stops one level above the innermost mapping, because a replacement can only be seen as the
  // value of the entry "a" that holds it.
  auto bottom = [](DataValue v) {
    for (size_t i = 0; i < kLevels - 1; ++i) v = *v.asMap()->find("a");
    return v;
  };
  EXPECT_EQ(show(bottom(in)),
            R"({"a":{"format":"int-or-string","properties":{},"additionalProperties":false}})");
  EXPECT_EQ(show(bottom(out)), withChoice(R"({"a":CHOICE})"));
  EXPECT_EQ(show(bottom(replaceIntOrStringShared(in))), withChoice(R"({"a":CHOICE})"));
}

}  // namespace
}  // namespace crdforge
