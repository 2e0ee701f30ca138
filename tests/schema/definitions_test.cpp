/*
 * Checks the way from documents to schema texts. collectDefinitions gathers mappings from parsed
 * documents, planSchemaFiles turns them into file names with their schemas, and
 * renderSchemaTargets turns those into texts, sharing equal ones through a state that outlives the
 * call. mayHoldDefinitions is a cheaper question asked of a YAML document before it becomes a
 * tree, and is held against what collection then takes. Most comparisons are on printed trees;
 * pointers are compared where sharing itself is the point.
 */
#include "schema/definitions.hpp"

#include <gtest/gtest.h>

#include "support/string_stream.hpp"
#include "support/tree_support.hpp"
#include "yaml/document_reader.hpp"

namespace crdforge {
namespace {

using testing::show;
using testing::tree;

// Passes the same vector to collectDefinitions for each document, so the result shows that later
// documents append and in which order.
std::vector<std::string> collected(std::initializer_list<std::string_view> documents) {
  std::vector<MapPtr> defs;
  for (std::string_view d : documents) collectDefinitions(tree(d), defs);
  std::vector<std::string> out;
  for (const MapPtr& m : defs) out.push_back(show(DataValue::map(m)));
  return out;
}

// There are two ways in: a mapping whose "kind" is exactly the string CustomResourceDefinition,
// and a mapping that stands directly in an "items" list, whatever its own kind or that of its
// parent. Items come before the mapping that holds them. Lists inside "items" are not entered, and
// a document whose root is a list gives nothing.
TEST(CollectDefinitions, WhichMappingsCount) {
  struct Case {
    std::string_view name;
    std::initializer_list<std::string_view> documents;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a definition",
       {R"({"kind":"CustomResourceDefinition","n":1})"},
       {R"({"kind":"CustomResourceDefinition","n":1})"}},
      {"kind in lower case", {R"({"kind":"customresourcedefinition"})"}, {}},
      {"kind with a trailing blank", {R"({"kind":"CustomResourceDefinition "})"}, {}},
      {"kind not a string", {R"({"kind":["CustomResourceDefinition"]})", R"({"kind":1})"}, {}},
      {"no kind", {R"({"spec":{}})"}, {}},
      {"items of another kind: mappings only, their kind not looked at",
       {R"({"kind":"List","items":[{"n":1},"scalar",{"kind":"Other","n":2},[{"n":3}]]})"},
       {R"({"n":1})", R"({"kind":"Other","n":2})"}},
      {"items first, then the definition itself",
       {R"({"items":[{"n":1}],"kind":"CustomResourceDefinition"})"},
       {R"({"n":1})", R"({"items":[{"n":1}],"kind":"CustomResourceDefinition"})"}},
      {"items not a list", {R"({"items":{"a":{"n":1}}})"}, {}},
      {"documents that are no mapping",
       {R"([{"kind":"CustomResourceDefinition"}])", R"("CustomResourceDefinition")", "null"},
       {}},
      {"stream order across documents",
       {R"({"kind":"CustomResourceDefinition","n":1})", R"({"kind":"Service"})",
        R"({"items":[{"n":2}]})"},
       {R"({"kind":"CustomResourceDefinition","n":1})", R"({"n":2})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collected(c.documents), c.want);
  }
}

// The decision may err in one direction only. "items: 1" is let through although collection takes
// nothing from it, but a document that collection does use must not be turned away.
TEST(MayHoldDefinitions, OnlyDocumentsThatCollectionCannotUseArePassedOver) {
  struct Case {
    std::string_view name;
    std::string input;  // the decision is for the last document
    bool want;
  };
  const Case cases[] = {
      {"a definition", "kind: CustomResourceDefinition\n", true},
      {"quoted", "kind: 'CustomResourceDefinition'\n", true},
      {"tagged as a string", "kind: !!str CustomResourceDefinition\n", true},
      {"through an alias", "k: &k CustomResourceDefinition\nkind: *k\n", true},
      {"the last of a repeated key counts", "kind: Service\nkind: CustomResourceDefinition\n",
       true},
      {"replaced by a later repeat", "kind: CustomResourceDefinition\nkind: Service\n", false},
      {"another kind", "kind: Service\nspec: {}\n", false},
      {"kind not a string", "kind: [CustomResourceDefinition]\n", false},
      {"items of any kind", "kind: List\nitems: 1\n", true},
      {"items long after another kind", "kind: Service\nmetadata: {a: [1]}\nitems: [x]\n", true},
      {"a root that aliases an earlier definition",
       "a: &d {kind: CustomResourceDefinition}\n---\n*d\n", true},
      {"a root that is a list", "- kind: CustomResourceDefinition\n", false},
      {"an empty document", "", false},
  };
  // Read into trees, and into values built only while the kind allows a definition
  // (the rest going into a tree): the same decisions.
  for (const Case& c : cases)
    for (bool values : {false, true}) {
      SCOPED_TRACE(c.name);
      testing::StringStream in(c.input);
      DocumentReader reader(in, ReadOptions{.values = values});
      // Set up before the first nextDocument, so that it applies to each document of the stream.
      if (values) wantDefinitionValues(reader);
      std::optional<YamlDocument> last;
      // Reads to the end of the stream because the question is about the last document. The alias
      // case depends on this: its anchor is in the first document and the root that refers to it
      // in the second.
      for (;;) {
        auto doc = reader.nextDocument();
        // Two layers: the outer one is empty on a read error, which ends the test, and the inner
        // one is empty at the end of the stream.
        ASSERT_TRUE(doc);
        if (!*doc) break;
        last = **doc;
      }
      // With no document there is nothing to ask about, so only a case that wants false may end
      // here.
      if (!last) {
        EXPECT_FALSE(c.want);
        continue;
      }
      EXPECT_EQ(mayHoldDefinitions(*last), c.want);
      // Whatever collection takes from a document, the decision must have let through.
      auto value = yamlToData(*last);
      ASSERT_TRUE(value);
      std::vector<MapPtr> defs;
      collectDefinitions(*value, defs);
      // Checked in this direction only: an empty collection says nothing about the decision, as
      // "items: 1" shows.
      if (!defs.empty()) {
        EXPECT_TRUE(mayHoldDefinitions(*last));
      }
    }
}

// A planned file with its schema as printed text, so equality means equal content and not the same
// tree.
struct Planned {
  std::string filename;
  std::string schema;
  friend bool operator==(const Planned&, const Planned&) = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Planned. Failures then show names and schemas instead of raw bytes.
void PrintTo(const Planned& p, std::ostream* os) { *os << p.filename << " <- " << p.schema; }

// Runs collection and planning on one definition given as JSON. The default format leaves out the
// group, so only tests about the group need to pass their own.
std::vector<Planned> plan(std::string_view definition,
                          std::string_view format = "{kind}_{version}") {
  std::vector<MapPtr> defs;
  collectDefinitions(tree(definition), defs);
  std::vector<Planned> out;
  for (const SchemaTarget& t : planSchemaFiles(defs, format)) {
    out.push_back({t.filename.str(), show(t.schema)});
  }
  return out;
}

// A "versions" list with at least one element decides alone, even if none of its elements is a
// mapping; otherwise "version" and "validation" form a single target. Within a version, an
// openAPIV3Schema key wins as soon as it is present, even with null, and "validation" is used only
// when it is absent. With neither, that version gives no file. A kind or version name that is
// missing or no string becomes empty text and does not drop the file, as in "_v1.json" and
// "widget_.json".
TEST(PlanSchemaFiles, VersionForms) {
  struct Case {
    std::string_view name;
    std::string_view spec;  // the value of "spec" in a definition of kind Widget
    std::vector<Planned> want;
  };
  const Case cases[] = {
      {"two versions with schemas, in order",
       R"({"names":{"kind":"Widget"},"versions":[
            {"name":"v1","schema":{"openAPIV3Schema":{"n":1}}},
            {"name":"v2","schema":{"openAPIV3Schema":{"n":2}}}]})",
       {{"widget_v1.json", R"({"n":1})"}, {"widget_v2.json", R"({"n":2})"}}},
      {"versions without a schema share the validation one",
       R"({"names":{"kind":"Widget"},"validation":{"openAPIV3Schema":{"s":1}},"versions":[
            {"name":"v1"},{"name":"v2","schema":{"openAPIV3Schema":{"n":2}}},{"name":"v3"}]})",
       {{"widget_v1.json", R"({"s":1})"},
        {"widget_v2.json", R"({"n":2})"},
        {"widget_v3.json", R"({"s":1})"}}},
      {"schema without openAPIV3Schema, null schema, schema not a mapping",
       R"({"names":{"kind":"Widget"},"validation":{"openAPIV3Schema":{"s":1}},"versions":[
            {"name":"a","schema":{"other":1}},{"name":"b","schema":null},
            {"name":"c","schema":"x"}]})",
       {{"widget_a.json", R"({"s":1})"},
        {"widget_b.json", R"({"s":1})"},
        {"widget_c.json", R"({"s":1})"}}},
      {"a null openAPIV3Schema is written, validation not consulted",
       R"({"names":{"kind":"Widget"},"validation":{"openAPIV3Schema":{"s":1}},"versions":[
            {"name":"v1","schema":{"openAPIV3Schema":null}}]})",
       {{"widget_v1.json", "null"}}},
      {"a version without any schema yields nothing",
       R"({"names":{"kind":"Widget"},"validation":{"other":1},"versions":[
            {"name":"v1"},{"name":"v2","schema":{"openAPIV3Schema":{"n":2}}}]})",
       {{"widget_v2.json", R"({"n":2})"}}},
      {"elements that are no mapping are passed over",
       R"({"names":{"kind":"Widget"},"versions":["v0",{"name":"v1","schema":{"openAPIV3Schema":1}}]})",
       {{"widget_v1.json", "1"}}},
      {"no element is a mapping: nothing, single form not tried",
       R"({"names":{"kind":"Widget"},"version":"v9","validation":{"openAPIV3Schema":{"s":1}},
           "versions":["v1",null]})",
       {}},
      {"empty versions list: single form",
       R"({"names":{"kind":"Widget"},"version":"v1","validation":{"openAPIV3Schema":{"s":1}},
           "versions":[]})",
       {{"widget_v1.json", R"({"s":1})"}}},
      {"versions a mapping: single form",
       R"({"names":{"kind":"Widget"},"version":"v1","validation":{"openAPIV3Schema":{"s":1}},
           "versions":{"name":"v2","schema":{"openAPIV3Schema":{"n":2}}}})",
       {{"widget_v1.json", R"({"s":1})"}}},
      {"versions a string: single form",
       R"({"names":{"kind":"Widget"},"version":"v1","validation":{"openAPIV3Schema":null},
           "versions":"v2"})",
       {{"widget_v1.json", "null"}}},
      {"single form without a version name",
       R"({"names":{"kind":"Widget"},"validation":{"openAPIV3Schema":{"s":1}},"version":3})",
       {{"widget_.json", R"({"s":1})"}}},
      {"single form without openAPIV3Schema", R"({"names":{"kind":"Widget"},"validation":{}})", {}},
      {"validation not a mapping",
       R"({"names":{"kind":"Widget"},"version":"v1","validation":[{"openAPIV3Schema":1}]})",
       {}},
      {"kind missing",
       R"({"versions":[{"name":"v1","schema":{"openAPIV3Schema":1}}]})",
       {{"_v1.json", "1"}}},
      {"kind not a string, names not a mapping",
       R"({"names":{"kind":5},"versions":[{"name":"v1","schema":{"openAPIV3Schema":1}}]})",
       {{"_v1.json", "1"}}},
      {"names a string",
       R"({"names":"Widget","versions":[{"name":"v1","schema":{"openAPIV3Schema":1}}]})",
       {{"_v1.json", "1"}}},
      {"version name not a string",
       R"({"names":{"kind":"Widget"},"versions":[{"name":1,"schema":{"openAPIV3Schema":1}}]})",
       {{"widget_.json", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spec is spliced in as raw JSON, so a case can give any part of it a wrong type.
    std::string def = R"({"kind":"CustomResourceDefinition","spec":)" + std::string(c.spec) + "}";
    EXPECT_EQ(plan(def), c.want);
  }
}

TEST(PlanSchemaFiles, UnusableSpecYieldsNothing) {
  for (std::string_view def : {R"({"kind":"CustomResourceDefinition"})",
                               R"({"kind":"CustomResourceDefinition","spec":null})",
                               R"({"kind":"CustomResourceDefinition","spec":[{"version":"v1"}]})",
                               R"({"kind":"CustomResourceDefinition","spec":"x"})"}) {
    SCOPED_TRACE(def);
    // The definition is still collected, since its kind matches; it is planning that needs "spec"
    // to be a mapping.
    EXPECT_EQ(plan(def), std::vector<Planned>{});
  }
}

// {group} is the text before the first dot and {fullgroup} the whole value: "a.b.c" gives "a" and
// "a.b.c", ".abc" gives an empty group and ".abc". Without a dot both are the same, and a group
// that is no string counts as empty for both.
TEST(PlanSchemaFiles, GroupAndFullGroup) {
  struct Case {
    // JSON text with its own quotes, which lets the case 7 stand for a group that is a number.
    std::string_view group;
    std::string_view want;
  };
  const Case cases[] = {
      {R"("a.b.c")", "a+a.b.c.json"},
      {R"("abc")", "abc+abc.json"},
      {R"(".abc")", "+.abc.json"},
      {R"("")", "+.json"},
      {"7", "+.json"},
      {R"("a.")", "a+a..json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    std::string def = R"({"kind":"CustomResourceDefinition","spec":{"group":)" +
                      std::string(c.group) + R"(,"validation":{"openAPIV3Schema":1}}})";
    EXPECT_EQ(plan(def, "{group}+{fullgroup}"), (std::vector<Planned>{{std::string(c.want), "1"}}));
  }
}

// Neither version has a schema of its own, so both fall back on "validation". They must refer to
// one map and not to copies, which also means that a change made in place through one target is
// seen through the other.
TEST(PlanSchemaFiles, SharedValidationTreeIsTheSameTree) {
  std::vector<MapPtr> defs;
  collectDefinitions(tree(R"({"kind":"CustomResourceDefinition","spec":{
      "validation":{"openAPIV3Schema":{"properties":{}}},"versions":[{"name":"a"},{"name":"b"}]}})"),
                     defs);
  auto targets = planSchemaFiles(defs, "{version}");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].schema.asMap(), targets[1].schema.asMap());
}

TEST(RenderSchemaTargets, RepeatedTextsOfOneFileAreSharedAcrossDocuments) {
  // Each call parses and plans afresh, so no tree is common to two calls and sharing has to rest
  // on the state and the text produced. Results are appended to rendered. A failed ASSERT in here
  // leaves only the lambda; the size checks further down notice a missing element.
  auto render = [](std::string_view document, std::vector<RenderedSchema>& rendered,
                   RenderState& state) {
    std::vector<MapPtr> defs;
    collectDefinitions(tree(document), defs);
    ASSERT_TRUE(renderSchemaTargets(planSchemaFiles(defs, "{kind}"), Settings{}, rendered, state));
  };
  constexpr std::string_view kA = R"({"kind":"CustomResourceDefinition","spec":{
      "names":{"kind":"A"},"version":"v1","validation":{"openAPIV3Schema":{"type":"object"}}}})";
  constexpr std::string_view kOther = R"({"kind":"CustomResourceDefinition","spec":{
      "names":{"kind":"A"},"version":"v1","validation":{"openAPIV3Schema":{"type":"string"}}}})";
  std::vector<RenderedSchema> rendered;
  RenderState state;
  render(kA, rendered, state);
  render(kA, rendered, state);
  render(kOther, rendered, state);
  render(kA, rendered, state);
  ASSERT_EQ(rendered.size(), 4u);
  // r.text is a pointer to a result: comparing the pointers asks whether a text is shared, *r.text
  // whether rendering succeeded, and **r.text gives the bytes.
  for (const RenderedSchema& r : rendered) {
    EXPECT_EQ(r.filename.str(), "a.json");
    ASSERT_TRUE(*r.text);
  }
  EXPECT_EQ(rendered[0].text, rendered[1].text);  // the same bytes: one text
  EXPECT_NE(**rendered[2].text, **rendered[1].text);
  // Not only the last text of the name: two definitions that alternate share theirs.
  EXPECT_EQ(rendered[3].text, rendered[1].text);
  render(kOther, rendered, state);
  EXPECT_EQ(rendered[4].text, rendered[2].text);
  // A bounded number of texts per name is kept: after four others, the first is new again.
  auto withType = [](std::string_view type) {
    return R"({"kind":"CustomResourceDefinition","spec":{"names":{"kind":"A"},"version":"v1",
        "validation":{"openAPIV3Schema":{"type":")" +
           std::string(type) + R"("}}}})";
  };
  // None of these types was used before, so each call adds a new text under a.json, as elements 5
  // to 8.
  for (std::string_view type : {"integer", "number", "boolean", "array"}) {
    render(withType(type), rendered, state);
  }
  render(kA, rendered, state);
  ASSERT_EQ(rendered.size(), 10u);
  // Element 9 has the bytes of element 0 in a text of its own: once a text is no longer kept, only
  // the sharing is lost, not the content.
  EXPECT_NE(rendered[9].text, rendered[0].text);
  EXPECT_EQ(**rendered[9].text, **rendered[0].text);
}

// The first document gives its item A before itself, B, although "spec" follows "items" in the
// text; A counts as an item without any kind. The second item is collected too but has no spec and
// so no file. C comes last because its document is collected last.
TEST(PlanSchemaFiles, DefinitionsInCollectedOrder) {
  std::vector<MapPtr> defs;
  collectDefinitions(tree(R"({"kind":"CustomResourceDefinition","items":[
      {"spec":{"names":{"kind":"A"},"version":"v1","validation":{"openAPIV3Schema":1}}},
      {"kind":"CustomResourceDefinition"}],
      "spec":{"names":{"kind":"B"},"version":"v1","validation":{"openAPIV3Schema":2}}})"),
                     defs);
  collectDefinitions(tree(R"({"kind":"CustomResourceDefinition",
      "spec":{"names":{"kind":"C"},"version":"v1","validation":{"openAPIV3Schema":3}}})"),
                     defs);
  std::vector<std::string> names;
  for (const SchemaTarget& t : planSchemaFiles(defs, "{kind}_{version}")) {
    names.push_back(t.filename.str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a_v1.json", "b_v1.json", "c_v1.json"}));
}

}  // namespace
}  // namespace crdforge
