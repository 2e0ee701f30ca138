/*
 * Checks the rewrite that turns a Kubernetes schema into a draft-07 JSON Schema with the same
 * meaning for nullable, exclusive bounds, int-or-string, embedded resources and unknown fields.
 * One table compares whole printed results, so the position of added entries matters. Further
 * tests cover a root that is no mapping, which parts of the input the result shares, the optional
 * counts, and nesting of great depth. The input tree stays unchanged, unlike with a rewrite that
 * works in place.
 */
#include "schema/kubernetes_rewrite.hpp"

#include <gtest/gtest.h>

#include "data/ordered_map.hpp"
#include "tree_support.hpp"

namespace crdforge {
namespace {

using testing::show;
using testing::tree;

// The expected root: "$schema" first, then `rest` (the entries of an object, without braces).
std::string root(std::string_view rest) {
  std::string out = R"({"$schema":"http://json-schema.org/draft-07/schema#")";
  // The text so far ends inside an open object. With no further entries the comma has to be left
  // out, or the result would not be JSON.
  if (!rest.empty()) out.append(",").append(rest);
  return out + "}";
}

constexpr std::string_view kChoice = R"({"oneOf":[{"type":"string"},{"type":"integer"}]})";
// The entries a closed root or a closed embedded resource gains in "properties" unless it declares
// them itself. They carry no braces so that they can follow other entries, and their order is the
// order in which they are added.
constexpr std::string_view kFields =
    R"("apiVersion":{"type":"string"},"kind":{"type":"string"},"metadata":{"type":"object"})";

// Both marks are six letters long, which the fixed 6 relies on; a mark of another length would
// leave letters behind or eat into the text. Neither replacement contains a mark, so the loops
// end.
std::string expand(std::string text) {
  for (auto [mark, by] : {std::pair{"CHOICE", kChoice}, std::pair{"FIELDS", kFields}}) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 6, by);
  }
  return text;
}

struct Case {
  std::string_view name;
  std::string_view input;
  // True asks for a closed root, which then also declares FIELDS. A root that preserves unknown
  // fields stays open even so.
  bool closeRoot;
  std::string_view want;  // the root's entries after "$schema"; CHOICE and FIELDS expand
};

// What happens to an entry depends on where it stands. Below "properties" each key is a name and
// each value a schema, so a property called "properties" is not taken for the keyword. Only schema
// positions are walked, such as "items", "not" and "allOf"; "default", "example", "enum" and
// extension values are data and stay as they are even when they look like schemas.
TEST(KubernetesRewrite, Rules) {
  // Some results traced: "maximum" 65536 with a true exclusiveMaximum becomes exclusiveMaximum
  // 65536, while a false flag just goes and leaves "minimum" 0. A nullable "string" becomes
  // ["string","null"], and an enum gains null as well, since both must accept it. Combinators
  // beside nullable move into an anyOf next to {"type":"null"}, or they would still reject null.
  // In "^(?i)a$" the case flag becomes the class [Aa] and the end mark a lookahead that no
  // character follows.
  const Case cases[] = {
      {"root left open, nested object closed",
       R"({"type":"object","properties":{"spec":{"type":"object","properties":{"a":{"type":"string"}}}}})",
       false,
       R"("type":"object","properties":{"spec":{"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":false}})"},
      {"closed root declares the fields every resource carries",
       R"({"type":"object","properties":{"spec":{"type":"object"}}})", true,
       R"("type":"object","properties":{"spec":{"type":"object"},FIELDS},"additionalProperties":false)"},
      {"closed root keeps its own declarations of them",
       R"({"properties":{"kind":{"type":"string","enum":["A"]},"apiVersion":{},"metadata":{}}})",
       true,
       R"("properties":{"kind":{"type":"string","enum":["A"]},"apiVersion":{},"metadata":{}},"additionalProperties":false)"},
      {"a property named properties is a schema, not a property map",
       R"({"properties":{"properties":{"type":"object","properties":{"x":{}}}}})", false,
       R"("properties":{"properties":{"type":"object","properties":{"x":{}},"additionalProperties":false}})"},
      {"preserve-unknown-fields stays open, a declared sub-object is still closed",
       R"({"properties":{"m":{"type":"object","x-kubernetes-preserve-unknown-fields":true,"properties":{"labels":{"type":"object","properties":{}}}}}})",
       false,
       R"("properties":{"m":{"type":"object","x-kubernetes-preserve-unknown-fields":true,"properties":{"labels":{"type":"object","properties":{},"additionalProperties":false}}}})"},
      {"preserve-unknown-fields at the root wins over the root flag",
       R"({"x-kubernetes-preserve-unknown-fields":true,"properties":{}})", true,
       R"("x-kubernetes-preserve-unknown-fields":true,"properties":{})"},
      {"an existing additionalProperties is kept and walked",
       R"({"properties":{"m":{"additionalProperties":{"properties":{}},"properties":{}}}})", false,
       R"("properties":{"m":{"additionalProperties":{"properties":{},"additionalProperties":false},"properties":{}}})"},
      {"nullable with a type", R"({"properties":{"a":{"type":"string","nullable":true}}})", false,
       R"("properties":{"a":{"type":["string","null"]}})"},
      {"nullable with an enum",
       R"({"properties":{"a":{"type":"string","enum":["x","y"],"nullable":true}}})", false,
       R"("properties":{"a":{"type":["string","null"],"enum":["x","y",null]}})"},
      {"nullable without a type already accepts null",
       R"({"properties":{"a":{"nullable":true,"x-kubernetes-preserve-unknown-fields":true}}})",
       false, R"("properties":{"a":{"x-kubernetes-preserve-unknown-fields":true}})"},
      {"nullable with combinators: null bypasses them",
       R"({"properties":{"a":{"type":"object","nullable":true,"oneOf":[{"required":["x"]},{"required":["y"]}],"not":{"required":["z"]},"properties":{"x":{}}}}})",
       false,
       R"("properties":{"a":{"type":["object","null"],"anyOf":[{"type":"null"},{"oneOf":[{"required":["x"]},{"required":["y"]}],"not":{"required":["z"]}}],"properties":{"x":{}},"additionalProperties":false}})"},
      {"nullable false only goes", R"({"properties":{"a":{"type":"string","nullable":false}}})",
       false, R"("properties":{"a":{"type":"string"}})"},
      {"exclusive bounds, true and false",
       R"({"properties":{"p":{"type":"integer","maximum":65536,"exclusiveMaximum":true,"minimum":0,"exclusiveMinimum":false}}})",
       false, R"("properties":{"p":{"type":"integer","exclusiveMaximum":65536,"minimum":0}})"},
      {"exclusive bound without its bound", R"({"properties":{"p":{"exclusiveMinimum":true}}})",
       false, R"("properties":{"p":{}})"},
      {"int-or-string marker",
       R"({"properties":{"p":{"x-kubernetes-int-or-string":true,"description":"d"}}})", false,
       R"("properties":{"p":{"x-kubernetes-int-or-string":true,"description":"d","oneOf":[{"type":"string"},{"type":"integer"}]}})"},
      {"int-or-string marker with its own anyOf",
       R"({"properties":{"p":{"anyOf":[{"type":"integer"},{"type":"string"}],"x-kubernetes-int-or-string":true}}})",
       false,
       R"("properties":{"p":{"anyOf":[{"type":"integer"},{"type":"string"}],"x-kubernetes-int-or-string":true}})"},
      {"nullable int-or-string marker",
       R"({"properties":{"p":{"x-kubernetes-int-or-string":true,"nullable":true}}})", false,
       R"("properties":{"p":{"x-kubernetes-int-or-string":true,"anyOf":[{"type":"null"},CHOICE]}})"},
      {"legacy format, in a list of schemas too",
       R"({"properties":{"p":{"type":"string","format":"int-or-string","properties":{}}},"items":[{"format":"int-or-string"}]})",
       false, R"("properties":{"p":CHOICE},"items":[CHOICE])"},
      {"nullable legacy format",
       R"({"properties":{"p":{"format":"int-or-string","nullable":true}}})", false,
       R"("properties":{"p":{"anyOf":[{"type":"null"},CHOICE]}})"},
      {"embedded resource",
       R"({"properties":{"t":{"type":"object","x-kubernetes-embedded-resource":true,"properties":{"spec":{}}}}})",
       false,
       R"("properties":{"t":{"type":"object","x-kubernetes-embedded-resource":true,"properties":{"spec":{},FIELDS},"additionalProperties":false}})"},
      {"open embedded resource",
       R"({"properties":{"t":{"x-kubernetes-embedded-resource":true,"x-kubernetes-preserve-unknown-fields":true,"properties":{}}}})",
       false,
       R"("properties":{"t":{"x-kubernetes-embedded-resource":true,"x-kubernetes-preserve-unknown-fields":true,"properties":{}}})"},
      {"every schema position is walked",
       R"({"items":{"properties":{}},"allOf":[{"properties":{}}],"anyOf":[{"properties":{}}],"oneOf":[{"properties":{}}],"not":{"properties":{}},"additionalProperties":{"properties":{}}})",
       false,
       R"("items":{"properties":{},"additionalProperties":false},"allOf":[{"properties":{},"additionalProperties":false}],"anyOf":[{"properties":{},"additionalProperties":false}],"oneOf":[{"properties":{},"additionalProperties":false}],"not":{"properties":{},"additionalProperties":false},"additionalProperties":{"properties":{},"additionalProperties":false})"},
      {"data is never changed",
       R"({"properties":{"a":{"default":{"properties":{},"nullable":true,"format":"int-or-string"},"example":{"properties":{}},"enum":[{"properties":{}}],"x-kubernetes-validations":[{"rule":"r","properties":{}}],"x-other":{"properties":{}}}}})",
       false,
       R"("properties":{"a":{"default":{"properties":{},"nullable":true,"format":"int-or-string"},"example":{"properties":{}},"enum":[{"properties":{}}],"x-kubernetes-validations":[{"rule":"r","properties":{}}],"x-other":{"properties":{}}}})"},
      {"patterns respelled", R"({"properties":{"a":{"type":"string","pattern":"^(?i)a$"}}})", false,
       R"j("properties":{"a":{"type":"string","pattern":"^[Aa](?![\\s\\S])"}})j"},
      {"pattern without an exact respelling kept", R"({"properties":{"a":{"pattern":"^\\pL$"}}})",
       false, R"("properties":{"a":{"pattern":"^\\pL$"}})"},
      {"an existing $schema gives way", R"({"type":"object","$schema":"x"})", false,
       R"("type":"object")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(kubernetesRewrite(tree(c.input), c.closeRoot)), expand(root(c.want)));
  }
}

// Without a mapping there is no place for "$schema", and nothing is walked either: the mapping
// inside the list keeps its "properties" unclosed although closeRoot is true.
TEST(KubernetesRewrite, RootThatIsNoMappingStays) {
  for (std::string_view text : {"true", "null", R"([{"properties":{}}])"}) {
    EXPECT_EQ(show(kubernetesRewrite(tree(text), true)), text);
  }
}

TEST(KubernetesRewrite, InputUnchangedAndUnchangedSchemasShared) {
  DataValue in = tree(
      R"({"properties":{"spec":{"properties":{"leaf":{"type":"string","description":"long enough to own its text"}}},"n":{"nullable":true,"type":"string"}}})");
  std::string before = show(in);
  DataValue out = kubernetesRewrite(in, true);
  EXPECT_EQ(show(in), before);
  // Steps into one declared property. The DataValue is returned by value but still refers to the
  // same map, which the pointer comparisons below depend on.
  auto child = [](const DataValue& v, std::string_view key) {
    return *v.asMap()->find("properties")->asMap()->find(key);
  };
  // "spec" is closed, so it is new; its leaf needs nothing and is the input's own.
  EXPECT_NE(child(out, "spec").asMap(), child(in, "spec").asMap());
  EXPECT_EQ(child(child(out, "spec"), "leaf").asMap(), child(child(in, "spec"), "leaf").asMap());
}

TEST(KubernetesRewrite, Counts) {
  // One property for each kind of count. "c" counts as nullable although only the keyword is
  // removed, "d" and "e" are the marker and the legacy format, and "f" counts twice, for its true
  // and its false flag. Of the patterns, "g" is respelled, "h" has no exact respelling and is
  // kept, "j" is refused, and "i" needs no change and appears in no count.
  DataValue in = tree(
      R"({"properties":{"a":{"properties":{}},"b":{"x-kubernetes-preserve-unknown-fields":true,"properties":{}},"c":{"nullable":true},"d":{"x-kubernetes-int-or-string":true},"e":{"format":"int-or-string"},"f":{"maximum":1,"exclusiveMaximum":true,"minimum":0,"exclusiveMinimum":false},"g":{"pattern":"^a$"},"h":{"pattern":"\\pL"},"i":{"pattern":"a"},"j":{"pattern":"x{1001}"}}})");
  KubernetesRewriteCounts n;
  DataValue out = kubernetesRewrite(in, true, &n);
  EXPECT_EQ(n.closed, 2u);  // "a" and the root
  EXPECT_EQ(n.leftOpen, 1u);
  EXPECT_EQ(n.nullable, 1u);
  EXPECT_EQ(n.intOrString, 2u);
  EXPECT_EQ(n.bounds, 2u);
  EXPECT_EQ(n.embedded, 1u);  // the root
  EXPECT_EQ(n.patternsTranslated, 1u);
  EXPECT_EQ(n.patternsKept, 1u);
  // RE2 refuses it, and so the API server the definition: no value can pass.
  EXPECT_EQ(n.patternsRefused, 1u);
  // The new class leaves out both whitespace and everything that is not whitespace, so no
  // character fits it and no string matches.
  EXPECT_NE(show(out).find(R"("j":{"pattern":"[^\\s\\S]"})"), std::string::npos) << show(out);
}

// Schemas nested far deeper than any call stack allows: each level is closed.
TEST(KubernetesRewrite, VeryDeepSchemas) {
  constexpr size_t kLevels = 100000;
  DataValue in = tree(R"({"type":"string","nullable":true})");
  // Builds from the inside out: each round makes the schema so far the property "a" of a new one,
  // so the nullable string ends up at the bottom.
  for (size_t i = 0; i < kLevels; ++i) {
    MapPtr props = NewOrderedMap();
    props->Set("a", in);
    MapPtr schema = NewOrderedMap();
    schema->Set("properties", DataValue::map(std::move(props)));
    in = DataValue::map(std::move(schema));
  }
  DataValue out = kubernetesRewrite(in, false);
  // Starts one level below the root, which stays open because closeRoot is false. That is why the
  // count expected below is kLevels - 1: 100,000 wrappers less the root.
  const DataValue* at = out.asMap()->find("properties")->asMap()->find("a");
  size_t closed = 0;
  // Ends at the innermost schema, the only one without "properties".
  while (at->asMap()->find("properties")) {
    closed += at->asMap()->find("additionalProperties") != nullptr;
    at = at->asMap()->find("properties")->asMap()->find("a");
  }
  EXPECT_EQ(closed, kLevels - 1);
  // The walk has to reach the bottom and rewrite there too, not just close the levels above.
  EXPECT_EQ(show(*at), R"({"type":["string","null"]})");
}

}  // namespace
}  // namespace crdforge
