/*
 * Rewrites schemas of custom resources for a draft-07 validator and checks the result, as exact
 * text or by looking up single places in it. Most cases go through rewrittenSpec, which wraps a
 * schema as a required field, runs kubernetesRewrite and prints that field again. A
 * ResourceVersion carries the settings that change the outcome, such as the status subresource,
 * and a ServerChecks supplies the fixed schemas that files refer to under definitions. The last
 * two tests tie kubernetesSchema to the rewrite followed by consumerKeywords, so a change to
 * either pass has to be made in the joint walk too.
 */
#include "kubernetes/kubernetes_rewrite.hpp"

#include <gtest/gtest.h>

#include <string>

#include "data/ordered_map.hpp"
#include "kubernetes/consumer_keywords.hpp"
#include "support/tree_support.hpp"

namespace crdforge {
namespace {

using testing::show;
using testing::tree;

// Sets the two names and leaves the other settings at their defaults. Tests take a copy and switch
// on what they need.
ResourceVersion widget() {
  ResourceVersion r;
  r.apiVersion = "shop.example.com/v1";
  r.kind = "Widget";
  return r;
}

// Makes new checks for each call, so no schema is shared between two results. patterns is declared
// first because checks is built on it and must not outlive it.
DataValue rewritten(const DataValue& schema, const ResourceVersion& resource) {
  PatternMemo patterns;
  ServerChecks checks(patterns);
  return kubernetesRewrite(schema, resource, checks);
}

// Gives a reference into v, so v must outlive it. A missing key, or a v that is no map, gives a
// marker string instead of a null pointer, so lookups can be chained without a test at each step.
const DataValue& at(const DataValue& v, std::string_view key) {
  const DataValue* found = v.isMap() ? v.asMap()->find(key) : nullptr;
  // Static, so the reference returned for a missing key stays valid after the call. Printed by
  // show it carries its quotes, which is the form the expectations compare with.
  static const DataValue kMissing = DataValue::string("(missing)");
  return found ? *found : kMissing;
}

// When v has no properties, the inner lookup gives the marker string, which is no map, and so the
// outer one gives the marker as well.
const DataValue& property(const DataValue& v, std::string_view name) {
  return at(at(v, "properties"), name);
}

// What `schema` is in the file `root`: the shared schema it refers to, or itself.
const DataValue& resolved(const DataValue& root, const DataValue& schema) {
  // Without a $ref this is the marker string. It is a string too, but lacks the prefix, so the
  // next test hands back the schema itself.
  const DataValue& ref = at(schema, "$ref");
  constexpr std::string_view kPrefix = "#/definitions/";
  if (!ref.isString() || !ref.asString().starts_with(kPrefix)) return schema;
  // Cuts off the prefix: "#/definitions/objectMeta" looks up objectMeta. A name that definitions
  // does not hold gives the marker string.
  return at(at(root, "definitions"), ref.asString().substr(kPrefix.size()));
}

// The rewritten "spec" of a root whose required "spec" is `spec` (so that the rules on
// spec's own null are out of the way).
DataValue specOf(std::string_view spec, const ResourceVersion& resource = widget()) {
  std::string root = R"({"type":"object","required":["spec"],"properties":{"spec":)";
  root.append(spec).append("}}");
  // Returned by value on purpose: property refers into the temporary result of rewritten, which is
  // gone once this statement ends.
  return property(rewritten(tree(root), resource), "spec");
}

std::string rewrittenSpec(std::string_view spec, const ResourceVersion& resource = widget()) {
  return show(specOf(spec, resource));
}

constexpr std::string_view kChoice = R"({"oneOf":[{"type":"string"},{"type":"integer"}]})";
// Two members without braces, so a case can put them among other members of an object. They are
// the limits of a signed 64-bit integer.
constexpr std::string_view kInt64 =
    R"("maximum":9223372036854775807,"minimum":-9223372036854775808)";

// Works on its own copy of the text, so the tables can stay constant.
std::string expand(std::string text) {
  for (auto [mark, by] : {std::pair{"CHOICE", kChoice}, std::pair{"INT64", kInt64}}) {
    // Searches from the start after each replacement and ends because no expansion contains a
    // mark.
    for (size_t i; (i = text.find(mark)) != std::string::npos;) {
      text.replace(i, std::string_view(mark).size(), by);
    }
  }
  return text;
}

// Both texts are the schema of the field spec, before and after the rewrite; the root around it is
// added by specOf and does not appear.
struct Case {
  std::string_view name;
  std::string_view spec;
  std::string_view want;  // CHOICE and INT64 expand
};

// Many rows turn on what becomes of a null. In a plain field it is pruned, so the type gains null.
// In a required field, pruning leaves the field missing, so the type stays as it is and null is
// refused. With the default "x" the null is replaced, so the field leaves the required list and
// its type gains null after all.
TEST(KubernetesRewrite, Rules) {
  // In the row on counts, o allows exactly one field. A null in a is pruned and does not count,
  // while b is nullable and counts once its key is there. The oneOf lists no field, a set, and b
  // present: with both set, two branches match and the value is refused. In d, the default keeps c
  // present, so at least one field is certain, and two declared fields cannot exceed the maximum
  // 2; both counts drop out.
  const Case cases[] =
      {
          {"an object is closed; a null in a plain field is pruned, so it passes",
           R"({"type":"object","properties":{"a":{"type":"string"}}})",
           R"({"type":"object","properties":{"a":{"type":["string","null"]}},"additionalProperties":false})"},
          {"a null in a required field is pruned, so required refuses it",
           R"({"type":"object","required":["a","b"],"properties":{"a":{"type":"string"},"b":{"x-kubernetes-preserve-unknown-fields":true}}})",
           R"({"type":"object","required":["a","b"],"properties":{"a":{"type":"string"},"b":{"x-kubernetes-preserve-unknown-fields":true,"allOf":[{"not":{"type":"null"}}]}},"additionalProperties":false})"},
          {"a required field with a default may be missing or null",
           R"({"type":"object","required":["a","b"],"properties":{"a":{"type":"string","default":"x"},"b":{"type":"string"}}})",
           R"({"type":"object","required":["b"],"properties":{"a":{"type":["string","null"],"default":"x"},"b":{"type":"string"}},"additionalProperties":false})"},
          {"a null default is no default",
           R"({"type":"object","required":["a"],"properties":{"a":{"type":"string","default":null}}})",
           R"({"type":"object","required":["a"],"properties":{"a":{"type":"string","default":null}},"additionalProperties":false})"},
          {"nullable: type and combinators let null through, an enum still judges it",
           R"({"type":"object","required":["a"],"properties":{"a":{"type":"object","nullable":true,"enum":[{}],"oneOf":[{"required":["x"]}],"properties":{"x":{"type":"string"}}}}})",
           R"({"type":"object","required":["a"],"properties":{"a":{"type":["object","null"],"enum":[{}],"anyOf":[{"type":"null"},{"oneOf":[{"required":["x"],"allOf":[{"properties":{"x":{"not":{"type":"null"}}}}]}]}],"properties":{"x":{"type":["string","null"]}},"additionalProperties":false}},"additionalProperties":false})"},
          {"an object with nothing declared is emptied by pruning: closed",
           R"({"type":"object","required":["a"],"properties":{"a":{"type":"object"}}})",
           R"({"type":"object","required":["a"],"properties":{"a":{"type":"object","additionalProperties":false}},"additionalProperties":false})"},
          {"preserve-unknown-fields stays open, a declared sub-object is still closed",
           R"({"type":"object","x-kubernetes-preserve-unknown-fields":true,"required":["m"],"properties":{"m":{"type":"object","properties":{}}}})",
           R"({"type":"object","x-kubernetes-preserve-unknown-fields":true,"required":["m"],"properties":{"m":{"type":"object","properties":{},"additionalProperties":false}}})"},
          {"junctor branches are only checked, not closed",
           R"({"type":"object","required":["d"],"properties":{"d":{"type":"object","oneOf":[{"properties":{"p":{}},"required":["f"]}],"properties":{"f":{"type":"string"},"p":{"type":"integer","format":"int32"}}}}})",
           R"({"type":"object","required":["d"],"properties":{"d":{"type":"object","oneOf":[{"properties":{"p":{}},"required":["f"],"allOf":[{"properties":{"f":{"not":{"type":"null"}}}}]}],"properties":{"f":{"type":["string","null"]},"p":{"type":["integer","null"],INT64}},"additionalProperties":false}},"additionalProperties":false})"},
          {"in a branch, a field's null is what the structural schema makes of it",
           R"({"type":"object","anyOf":[{"required":["a"],"properties":{"a":{"minLength":1}}},{"properties":{"b":{"enum":["x"]}}}],"properties":{"a":{"type":"string"},"b":{"type":"string"}}})",
           R"({"type":"object","anyOf":[{"required":["a"],"properties":{"a":{"minLength":1,"allOf":[{"not":{"type":"null"}}]}}},{"properties":{"b":{"enum":["x",null]}}}],"properties":{"a":{"type":["string","null"]},"b":{"type":["string","null"]}},"additionalProperties":false})"},
          {"a null map value is pruned; a null list item is kept unless a default replaces it",
           R"({"type":"object","properties":{"m":{"type":"object","additionalProperties":{"type":"string"}},"l":{"type":"array","items":{"type":"string"}},"d":{"type":"array","items":{"type":"string","default":"x"}}}})", R"({"type":"object","properties":{"m":{"type":["object","null"],"additionalProperties":{"type":["string","null"]}},"l":{"type":["array","null"],"items":{"type":"string"}},"d":{"type":["array","null"],"items":{"type":["string","null"],"default":"x"}}},"additionalProperties":false})"},
          {"a field of an object with compiled rules takes the null the server prunes, which the "
           "rule reads as absent",
           R"j({"type":"object","properties":{"a":{"type":"string"}},"x-kubernetes-validations":[{"rule":"has(self.a)"}]})j",
           R"j({"type":"object","properties":{"a":{"type":["string","null"]}},"x-kubernetes-validations":[{"rule":"has(self.a)"}],"allOf":[{"$comment":"x-kubernetes-validations[0]: has(self.a)","title":"failed rule: has(self.a)","required":["a"],"properties":{"a":{"not":{"type":"null"}}}}],"additionalProperties":false})j"},
          {"set and map lists hold no item twice",
           R"({"type":"object","properties":{"s":{"type":"array","items":{"type":"string"},"x-kubernetes-list-type":"set","uniqueItems":false},"m":{"type":"array","items":{"type":"string"},"x-kubernetes-list-type":"map"}}})",
           R"({"type":"object","properties":{"s":{"type":["array","null"],"items":{"type":"string"},"x-kubernetes-list-type":"set","uniqueItems":true},"m":{"type":["array","null"],"items":{"type":"string"},"x-kubernetes-list-type":"map","uniqueItems":true}},"additionalProperties":false})"},
          {"minProperties and maxProperties count the fields the server keeps, defaults included",
           R"({"type":"object","properties":{"o":{"type":"object","minProperties":1,"maxProperties":1,"properties":{"a":{"type":"string"},"b":{"type":"string","nullable":true}}},"d":{"type":"object","minProperties":1,"maxProperties":2,"properties":{"a":{"type":"string"},"c":{"type":"string","default":"x"}}}}})", R"j({"type":"object","properties":{"o":{"type":["object","null"],"properties":{"a":{"type":["string","null"]},"b":{"type":["string","null"]}},"allOf":[{"anyOf":[{"type":"null"},{"not":{"properties":{"a":{"type":"null"},"b":false}}}]},{"if":{"type":"object"},"then":{"oneOf":[{"properties":{"a":{"type":"null"},"b":false}},{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["b"]}]}}],"additionalProperties":false},"d":{"type":["object","null"],"properties":{"a":{"type":["string","null"]},"c":{"type":["string","null"],"default":"x"}},"additionalProperties":false}},"additionalProperties":false})j"},
          {"a null that reaches validation meets only the type and the enum: an untyped item's "
           "combinators let it through",
           R"({"type":"object","properties":{"l":{"type":"array","items":{"oneOf":[{"type":"string"},{"type":"integer"}]}}}})",
           R"j({"type":"object","properties":{"l":{"type":["array","null"],"items":{"anyOf":[{"type":"null"},{"oneOf":[{"type":"string"},{"type":"integer",INT64}]}],"additionalProperties":false}}},"additionalProperties":false})j"},
          {"a null that reaches a branch meets only the type and the enum there too, even "
           "where nothing else in the branch changes",
           R"({"type":"object","properties":{"l":{"type":"array","items":{"type":"string","nullable":true}}},"anyOf":[{"properties":{"l":{"items":{"oneOf":[{"minLength":1},{"maxLength":0}]}}}}]})",
           R"j({"type":"object","properties":{"l":{"type":["array","null"],"items":{"type":["string","null"]}}},"anyOf":[{"properties":{"l":{"items":{"anyOf":[{"type":"null"},{"oneOf":[{"minLength":1},{"maxLength":0}]}]}}}}],"additionalProperties":false})j"},
          {"the items of a preserved list keep undeclared fields; their own fields are closed",
           R"({"type":"object","properties":{"l":{"type":"array","x-kubernetes-preserve-unknown-fields":true,"items":{"type":"array","items":{"type":"object","properties":{"a":{"type":"object","properties":{}}}}}}}})",
           R"j({"type":"object","properties":{"l":{"type":["array","null"],"x-kubernetes-preserve-unknown-fields":true,"items":{"type":"array","items":{"type":"object","properties":{"a":{"type":["object","null"],"properties":{},"additionalProperties":false}}}}}},"additionalProperties":false})j"},
          {"int-or-string marker, and with its own anyOf",
           R"({"type":"object","required":["p","q"],"properties":{"p":{"x-kubernetes-int-or-string":true},"q":{"anyOf":[{"type":"integer"},{"type":"string"}],"x-kubernetes-int-or-string":true}}})",
           R"({"type":"object","required":["p","q"],"properties":{"p":{"x-kubernetes-int-or-string":true,"oneOf":[{"type":"string"},{"type":"integer"}],INT64},"q":{"anyOf":[{"type":"integer",INT64},{"type":"string"}],"x-kubernetes-int-or-string":true,INT64}},"additionalProperties":false})"},
          {"the legacy int-or-string format is a format the server drops: a string stays a string",
           R"({"type":"object","required":["p"],"properties":{"p":{"type":"string","format":"int-or-string"}}})",
           R"({"type":"object","required":["p"],"properties":{"p":{"type":"string"}},"additionalProperties":false})"},
          {"a checked format is its check, and lets lists through; an ignored one goes",
           R"({"type":"object","required":["a","b","c"],"properties":{"a":{"type":"string","format":"bson-objectid"},"b":{"type":"number","format":"double"},"c":{"format":"hexcolor"}}})", R"j({"type":"object","required":["a","b","c"],"properties":{"a":{"type":["string","array"],"allOf":[{"pattern":"^[0-9a-fA-F]{24}(?![\\s\\S])"}]},"b":{"type":"number"},"c":{"type":["string","array"],"allOf":[{"pattern":"^#?(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})(?![\\s\\S])"}]}},"additionalProperties":false})j"},
          {"integers are bounded to an int64 unless bounded already",
           R"({"type":"object","required":["a","b"],"properties":{"a":{"type":"integer"},"b":{"type":"integer","maximum":10,"exclusiveMaximum":true}}})",
           R"({"type":"object","required":["a","b"],"properties":{"a":{"type":"integer",INT64},"b":{"type":"integer","exclusiveMaximum":10,"minimum":-9223372036854775808}},"additionalProperties":false})"},
          {"boolean exclusive bounds, true and false",
           R"({"type":"object","required":["p"],"properties":{"p":{"type":"number","maximum":2,"exclusiveMaximum":true,"minimum":0,"exclusiveMinimum":false}}})",
           R"({"type":"object","required":["p"],"properties":{"p":{"type":"number","exclusiveMaximum":2,"minimum":0}},"additionalProperties":false})"},
          {"patterns respelled, one without an exact respelling kept, one RE2 refuses (and so "
           "the API server the definition) made to match nothing",
           R"({"type":"object","required":["a","b","c"],"properties":{"a":{"type":"string","pattern":"^(?i)a$"},"b":{"type":"string","pattern":"^\\pL$"},"c":{"type":"string","pattern":"x{1001}"}}})",
           R"j({"type":"object","required":["a","b","c"],"properties":{"a":{"type":"string","pattern":"^[Aa](?![\\s\\S])"},"b":{"type":"string","pattern":"^\\pL$"},"c":{"type":"string","pattern":"[^\\s\\S]"}},"additionalProperties":false})j"},
          {"data is never changed (and the default lets spec be missing or null)",
           R"({"type":"object","default":{"properties":{},"nullable":true,"format":"date"},"example":{"properties":{}},"x-kubernetes-validations":[{"rule":"r","properties":{}}]})",
           R"({"type":["object","null"],"default":{"properties":{},"nullable":true,"format":"date"},"example":{"properties":{}},"x-kubernetes-validations":[{"rule":"r","properties":{}}],"additionalProperties":false})"},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the printed form, so the place of a new keyword among the old ones is fixed too:
    // additionalProperties, for one, comes after the keywords that were there.
    EXPECT_EQ(rewrittenSpec(c.spec), expand(std::string(c.want)));
  }
}

TEST(KubernetesRewrite, DefinitionsThatKeepUnknownFieldsStayOpenAndKeepTheirNulls) {
  ResourceVersion keeps = widget();
  // Unknown fields are kept instead of pruned, so objects must not be closed.
  keeps.keepsUnknownFields = true;
  // The schema comes back unchanged. Without pruning a null in a stays in the object and meets the
  // type, so the type does not gain null as it would in the Rules table.
  EXPECT_EQ(rewrittenSpec(R"({"type":"object","properties":{"a":{"type":"object"}}})", keeps),
            R"({"type":"object","properties":{"a":{"type":"object"}}})");
  DataValue root = rewritten(tree(R"({"type":"object","properties":{}})"), keeps);
  // The marker string says that the keyword is absent. The raw string needs its own delimiter
  // because the text contains a closing parenthesis followed by a quote.
  EXPECT_EQ(show(at(root, "additionalProperties")), R"x("(missing)")x");
  // metadata is decoded strictly all the same.
  EXPECT_EQ(show(at(resolved(root, property(root, "metadata")), "additionalProperties")), "false");
}

TEST(KubernetesRewrite, TheRootDeclaresTheResourceFieldsAndRefusesTheRest) {
  // The input sets $schema, apiVersion and metadata itself but no kind and no required, to show
  // both what is replaced and what is added.
  DataValue in = tree(
      R"({"$schema":"x","type":"object","properties":{"apiVersion":{"type":"string","description":"d"},"metadata":{"type":"object","properties":{"name":{"maxLength":10}}}}})");
  DataValue out = rewritten(in, widget());
  // The keyword keeps the first place, although its value is replaced.
  EXPECT_EQ(out.asMap()->entries().front().key, "$schema");
  EXPECT_EQ(show(at(out, "$schema")), R"("http://json-schema.org/draft-07/schema#")");
  // The declared property is replaced as a whole: the description d is gone and the type comes
  // with the one value the resource can have.
  EXPECT_EQ(show(property(out, "apiVersion")),
            R"({"type":"string","const":"shop.example.com/v1"})");
  // The input declares no kind, so this one is added.
  EXPECT_EQ(show(property(out, "kind")), R"({"type":"string","const":"Widget"})");
  // The definition's own metadata schema holds beside ObjectMeta.
  const DataValue& metadata = property(out, "metadata");
  // metadata becomes an allOf of two schemas. The second is the declared one, so the limit of 10
  // on the name still applies.
  EXPECT_EQ(show(at(at(metadata, "allOf").asList()->items[1], "properties")),
            R"({"name":{"maxLength":10}})");
  // The first entry is a bare reference. It needs an entry of its own, as draft-07 ignores
  // keywords beside a $ref.
  const DataValue& ref = at(metadata, "allOf").asList()->items[0];
  EXPECT_EQ(show(ref), R"({"$ref":"#/definitions/objectMeta"})");
  const DataValue& meta = resolved(out, ref);
  EXPECT_EQ(show(at(meta, "additionalProperties")), "false");
  EXPECT_EQ(show(at(meta, "required")), R"x("(missing)")x");  // name or generateName: anyOf
  // The input has no required list; the rewrite writes it, because a resource without these three
  // fields is refused.
  EXPECT_EQ(show(at(out, "required")), R"(["apiVersion","kind","metadata"])");
  EXPECT_EQ(show(at(out, "additionalProperties")), "false");

  // A root that preserves unknown fields is not closed, but the fields of the resource are still
  // declared, as the lookup of kind shows.
  DataValue open = rewritten(tree(R"({"x-kubernetes-preserve-unknown-fields":true})"), widget());
  EXPECT_EQ(show(at(open, "additionalProperties")), R"x("(missing)")x");
  EXPECT_EQ(show(property(open, "kind")), R"({"type":"string","const":"Widget"})");
}

// An embedded resource is an object in a field that has a type and metadata of its own. Here it
// declares none of its fields, so what the lookups find was added by the rewrite.
TEST(KubernetesRewrite, EmbeddedResourcesNeedTheirTypeFields) {
  DataValue root = rewritten(
      tree(
          R"({"type":"object","required":["t"],"properties":{"t":{"type":"object","x-kubernetes-embedded-resource":true,"x-kubernetes-preserve-unknown-fields":true}}})"),
      widget());
  const DataValue& t = property(root, "t");
  // metadata is not in the list, unlike at the root of a file.
  EXPECT_EQ(show(at(t, "required")), R"(["apiVersion","kind"])");
  // The type of an embedded resource is not known in advance, so the fields are bounded in length
  // instead of being fixed to one value.
  EXPECT_EQ(show(at(resolved(root, property(t, "apiVersion")), "minLength")), "1");
  EXPECT_EQ(show(at(resolved(root, property(t, "kind")), "maxLength")), "63");
  // Preserving unknown fields applies to the resource t and does not open its metadata.
  EXPECT_EQ(show(at(resolved(root, property(t, "metadata")), "additionalProperties")), "false");
  EXPECT_EQ(show(at(t, "additionalProperties")), R"x("(missing)")x");  // preserved
}

// Each "$ref" stands alone in its schema (draft-07 ignores its siblings), and each names a
// shared schema of the file.
void expectReferencesAlone(const DataValue& root, const DataValue& v) {
  // A stack of its own instead of recursion, so the depth of the schema does not matter.
  // References are checked but not followed, so schemas that refer to each other cannot make the
  // walk endless; the shared ones are reached through definitions when the walk starts at the
  // root.
  std::vector<const DataValue*> stack = {&v};
  while (!stack.empty()) {
    // The pointer is copied out before the pop, and it points into the tree, not into the stack,
    // so the pushes below cannot invalidate it.
    const DataValue* n = stack.back();
    stack.pop_back();
    if (n->isList()) {
      for (const DataValue& item : n->asList()->items) stack.push_back(&item);
    } else if (n->isMap()) {
      if (n->asMap()->find("$ref")) {
        // One member means that nothing stands beside the reference.
        EXPECT_EQ(n->asMap()->Len(), 1u) << show(*n);
        // resolved hands back its argument when the reference does not have the expected prefix,
        // so getting the same address means a reference to somewhere else.
        EXPECT_NE(&resolved(root, *n), n) << show(*n);
        // A name that definitions lacks resolves to the marker string, which is no map.
        EXPECT_TRUE(resolved(root, *n).isMap()) << show(*n);
      }
      // The text of the $ref is pushed too; being neither list nor map, it is dropped when its
      // turn comes.
      for (const auto& e : n->asMap()->entries()) stack.push_back(&e.value);
    }
  }
}

TEST(KubernetesRewrite, SharedSchemasAreWrittenOnceInTheRoot) {
  ResourceVersion r = widget();
  // Makes the status follow rules of its own, so its embedded resource refers to another metadata
  // schema than those under spec.
  r.statusSubresource = true;
  constexpr std::string_view kEmbedded =
      R"({"type":"object","x-kubernetes-embedded-resource":true,"properties":{"spec":{"type":"object"}}})";
  std::string spec = R"({"type":"object","properties":{)";
  // Fifty equal embedded resources, named e0 to e49. If the schemas were copied in place, the file
  // would hold each of them fifty times.
  for (int i = 0; i < 50; ++i) {
    spec += (i ? ",\"e" : "\"e") + std::to_string(i) + "\":" + std::string(kEmbedded);
  }
  spec += "}}";
  // The input has definitions of its own, one of them with the name of a shared schema,
  // objectMeta. This tests both keeping and replacing.
  DataValue out = rewritten(
      tree(
          R"({"type":"object","definitions":{"mine":{"type":"string"},"objectMeta":{}},"properties":{"spec":)" +
          spec + R"(,"status":{"type":"object","properties":{"e":)" + std::string(kEmbedded) +
          "}}}}"),
      r);
  const DataValue& definitions = at(out, "definitions");
  EXPECT_EQ(show(at(definitions, "mine")), R"({"type":"string"})");  // the definition's own
  std::vector<std::string> names;
  // Collects the keys in the order of the map, since the comparison below fixes the order as well.
  for (const auto& e : definitions.asMap()->entries()) names.emplace_back(e.key);
  // The two names of the input keep their places and the shared ones follow. Each appears once,
  // whatever the number of references to it.
  EXPECT_EQ(names,
            (std::vector<std::string>{"mine", "objectMeta", "embeddedObjectMeta", "objectMetaTypes",
                                      "embeddedApiVersion", "embeddedKind"}));
  // Each embedded resource refers to the shared schemas, under status too.
  EXPECT_EQ(show(property(property(property(out, "spec"), "e7"), "metadata")),
            R"({"$ref":"#/definitions/embeddedObjectMeta"})");
  // Under the status the reference goes to objectMetaTypes, where the one under spec goes to
  // embeddedObjectMeta.
  EXPECT_EQ(show(property(property(property(out, "status"), "e"), "metadata")),
            R"({"$ref":"#/definitions/objectMetaTypes"})");
  // The input had an empty schema under this name. The type shows that the shared schema took its
  // place, which the references to it rely on.
  EXPECT_EQ(show(at(at(definitions, "objectMeta"), "type")), R"("object")");
  // Starts at the root, so it covers definitions as well as the properties.
  expectReferencesAlone(out, out);
}

// The versions of one document share one ServerChecks: each file holds the fixed schemas
// it refers to, made once for all of them (16,000 versions held 425 MB before, 135 MB
// since).
TEST(KubernetesRewrite, TheVersionsOfADocumentShareTheFixedSchemas) {
  PatternMemo patterns;
  // One object for the three rewrites below; with a new one for each, the comparison of addresses
  // would fail.
  ServerChecks checks(patterns);
  ResourceVersion clusterWide = widget();
  clusterWide.namespaced = false;
  DataValue a = kubernetesRewrite(tree(R"({"type":"object"})"), widget(), checks);
  // The schema differs from the one before, so what the two results share cannot come from the
  // input.
  DataValue b = kubernetesRewrite(tree(R"({"type":"string"})"), widget(), checks);
  DataValue c = kubernetesRewrite(tree(R"({"type":"object"})"), clusterWide, checks);
  const DataValue& meta = at(at(a, "definitions"), "objectMeta");
  // Compares the map pointers, so equal content in two copies would not be enough.
  EXPECT_EQ(meta.asMap(), at(at(b, "definitions"), "objectMeta").asMap());
  // A resource outside namespaces has no namespace rule of its own.
  const DataValue& clusterMeta = at(at(c, "definitions"), "objectMeta");
  // The metadata schema depends on whether the resource is namespaced, so the shared one must be
  // kept apart for the two settings. A single one would apply the rule on namespaces to the wrong
  // resources.
  EXPECT_NE(meta.asMap(), clusterMeta.asMap());
  // Any string passes, and a null counts as absent.
  EXPECT_EQ(show(property(clusterMeta, "namespace")), R"({"type":["string","null"]})");
  EXPECT_NE(show(property(meta, "namespace")), R"({"type":["string","null"]})");
}

TEST(KubernetesRewrite, UnderTheStatusSubresourceOnlyFieldsAreChecked) {
  ResourceVersion r = widget();
  r.statusSubresource = true;
  // The status has one of each kind of thing: checks on values (type, required, oneOf, enum), a
  // description, an object that preserves unknown fields, and a list.
  DataValue in = tree(
      R"({"type":"object","properties":{"status":{"type":"object","description":"d","required":["a"],"oneOf":[{"required":["a"]}],"properties":{"a":{"type":"integer","enum":[1]},"m":{"type":"object","x-kubernetes-preserve-unknown-fields":true},"l":{"type":"array","items":{"type":"string"}}}}}})");
  // The checks on values are gone, so a value such as a string in a would pass. What stays is the
  // description and the closing of objects, which still refuses undeclared fields; m stays open
  // because it preserves them.
  EXPECT_EQ(
      show(property(rewritten(in, r), "status")),
      R"({"description":"d","properties":{"a":{"additionalProperties":false},"m":{"x-kubernetes-preserve-unknown-fields":true},"l":{"items":{"additionalProperties":false},"additionalProperties":false}},"additionalProperties":false})");
  // Without the subresource the status is judged like the rest.
  r.statusSubresource = false;
  // The same input with the setting off keeps its enum, so the loss above comes from the
  // subresource and not from the place called status.
  EXPECT_EQ(show(at(property(property(rewritten(in, r), "status"), "a"), "enum")), "[1]");
}

TEST(KubernetesRewrite, TheScaleSubresourceChecksItsReplicas) {
  ResourceVersion r = widget();
  // The paths name the fields that hold the counts. The check is written along the path, one
  // properties level for each step.
  r.specReplicasPath = ".spec.replicas";
  r.statusReplicasPath = ".status.replicas";
  r.statusSubresource = true;
  DataValue out = rewritten(
      tree(
          R"({"type":"object","properties":{"spec":{"type":"object","properties":{"replicas":{"type":"integer"}}}}})"),
      r);
  // The status count goes with the status; a null count is pruned before the check.
  EXPECT_EQ(
      show(at(out, "allOf")),
      R"([{"properties":{"spec":{"properties":{"replicas":{"type":["integer","null"],"minimum":0,"maximum":2147483647}}}}}])");
  // A null replaced by a default is the default: null passes where the default does, a
  // nullable count's null reaches the check.
  struct Count {
    // The schema of the field replicas, as JSON text, and the type expected in the check written
    // for it.
    const char* replicas;
    const char* type;
  };
  // The default 1 lies in the range, so a null that it replaces passes. The default -1 lies below
  // the minimum 0, so letting null pass would accept a value that ends up refused. For the
  // nullable count no default steps in, and null is no integer.
  for (const Count& c : {Count{R"({"type":"integer","default":1})", R"(["integer","null"])"},
                         Count{R"({"type":"integer","default":-1})", R"("integer")"},
                         Count{R"({"type":"integer","nullable":true})", R"("integer")"}}) {
    // Builds the same root as above around the given field schema. r still names both paths and
    // has the status subresource, so the check on spec is the first entry of allOf.
    DataValue o = rewritten(
        tree(R"({"type":"object","properties":{"spec":{"type":"object","properties":{"replicas":)" +
             std::string(c.replicas) + "}}}}"),
        r);
    // Follows the check down to the field: first entry of allOf, then spec, then replicas.
    EXPECT_EQ(
        show(at(property(property(at(o, "allOf").asList()->items[0], "spec"), "replicas"), "type")),
        c.type)
        << c.replicas;
  }
}

TEST(KubernetesRewrite, RootThatIsNoMappingStays) {
  // The list holds a mapping with properties, which would be closed if the rewrite went into it.
  // The texts are written the way show prints them, so each serves as input and expectation at
  // once.
  for (std::string_view text : {"true", "null", R"([{"properties":{}}])"}) {
    EXPECT_EQ(show(rewritten(tree(text), widget())), text);
  }
}

TEST(KubernetesRewrite, InputUnchangedAndUnchangedSchemasShared) {
  DataValue in = tree(
      R"({"properties":{"spec":{"type":"object","required":["leaf"],"properties":{"leaf":{"type":"string","description":"long enough to own its text"}}}}})");
  // The content is printed before the call, as a comparison of in with itself afterwards could not
  // show a change.
  std::string before = show(in);
  // The leaf is required, so its type does not gain null, and it is a string, so there is nothing
  // to close.
  DataValue out = rewritten(in, widget());
  EXPECT_EQ(show(in), before);
  // "spec" is closed, so it is new; its required leaf needs nothing and is the input's own.
  EXPECT_NE(property(out, "spec").asMap(), property(in, "spec").asMap());
  // The same map in both trees, even though its parent was made anew: the sharing goes down to the
  // schema that needs no change.
  EXPECT_EQ(property(property(out, "spec"), "leaf").asMap(),
            property(property(in, "spec"), "leaf").asMap());
}

// Schemas nested far deeper than any call stack allows: each level is closed.
TEST(KubernetesRewrite, VeryDeepSchemas) {
  constexpr size_t kLevels = 100000;
  // The innermost schema is nullable, so the rewrite has work to do at the very bottom as well.
  DataValue in = tree(R"({"type":"string","nullable":true})");
  for (size_t i = 0; i < kLevels; ++i) {
    MapPtr props = NewOrderedMap();
    // The schema of the round before becomes field a of the new one, so the nesting grows from the
    // inside out without recursion.
    props->Set("a", in);
    MapPtr schema = NewOrderedMap();
    schema->Set("properties", DataValue::map(std::move(props)));
    in = DataValue::map(std::move(schema));
  }
  DataValue out = rewritten(in, widget());
  // Starts one level below the root, whose own fields are declared by other rules.
  const DataValue* level = &property(out, "a");
  size_t closed = 0;
  while (level->asMap()->find("properties")) {
    // Adds 1 for a level that is closed and 0 otherwise; a level left open would show in the
    // total.
    closed += level->asMap()->find("additionalProperties") != nullptr;
    level = &property(*level, "a");
  }
  // One less than the number of rounds, because the outermost schema is the root and the walk
  // began at its field a.
  EXPECT_EQ(closed, kLevels - 1);
  // The walk ends at the schema without properties. Its nullable is now spelled as a type beside
  // null.
  EXPECT_EQ(show(*level), R"({"type":["string","null"]})");
}

// kubernetesSchema makes the rewrite and the consumer keywords in one walk: each case
// holds it to the two passes one after the other, where the positions of the two differ
// (schemas only consumers walk, schemas the rules write, nodes the rules move).
TEST(KubernetesSchema, IsTheRewriteFinishedForConsumers) {
  // Each schema runs with each of the three resources below, so the five make fifteen comparisons.
  // Results are not written down here: the two separate passes supply them.
  const std::string_view schemas[] = {
      // The definition's own definitions, beside and in place of shared ones, and schemas
      // only a draft-07 validator walks, each with keywords of the server's own.
      R"j({"type":"object","definitions":{"mine":{"type":"string","nullable":true,"x-kubernetes-list-type":"set"},"objectMeta":{"example":1}},"properties":{"spec":{"type":"object","patternProperties":{"^a":{"format":"date","not":{"required":["x"]}}},"dependencies":{"a":{"x-kubernetes-int-or-string":true},"b":["c"]},"if":{"example":{"k":1}},"then":{"anyOf":[{"type":"null"},{"required":["y"]}]},"else":{"propertyNames":{"x-kubernetes-map-type":"atomic"},"contains":{"nullable":true},"additionalItems":{"id":"x"}}}}})j",
      // Nullable combinators moved beside null, negations inside them, int-or-string.
      R"j({"type":"object","properties":{"a":{"type":"object","nullable":true,"not":{"not":{"required":["x"]}},"oneOf":[{"required":["x"]},{"not":{"anyOf":[{"required":["x"]},{"required":["y"]}]}}],"properties":{"x":{"type":"string"},"y":{"type":"string"}}},"b":{"x-kubernetes-int-or-string":true,"anyOf":[{"type":"integer"},{"type":"string"}]},"c":{"items":[{"format":"uuid","nullable":true},{"x-kubernetes-embedded-resource":true,"type":"object"}]}}})j",
      // Rules compiled and left, on the node and on a branch of its own allOf, which marks
      // none of its own; a map list; an example; an embedded resource's declared fields.
      R"j({"type":"object","x-kubernetes-validations":[{"rule":"self == oldSelf","message":"fixed"},{"rule":"has(self.spec)"},{"rule":"self.spec == oldSelf.spec"}],"allOf":[{"x-kubernetes-validations":[{"rule":"self.spec == oldSelf.spec"}]},{"$comment":"x-kubernetes-validations[2]: mine"}],"properties":{"spec":{"type":"object","nullable":true,"x-kubernetes-validations":[{"rule":"has(self.a) || has(self.b)"}],"properties":{"a":{"type":"string"},"b":{"type":"string"},"l":{"type":"array","x-kubernetes-list-type":"map","x-kubernetes-list-map-keys":["name"],"items":{"type":"object","example":{"name":"n"},"properties":{"name":{"type":"string"}}}},"e":{"type":"object","x-kubernetes-embedded-resource":true,"properties":{"kind":{"type":"string","enum":["A"]},"metadata":{"type":"object","properties":{"name":{"type":"string","x-kubernetes-validations":[{"rule":"self.size() > 1"}]}}}}}}},"status":{"type":"object","not":{"required":["z"]},"x-kubernetes-validations":[{"rule":"has(self.z)"}],"properties":{"z":{"type":"integer","format":"int32","example":1},"e":{"x-kubernetes-embedded-resource":true,"properties":{"kind":{"enum":["B"]}}}}}}})j",
      // Counts, bounds and formats that write checks; a root that is no mapping.
      R"j({"type":"object","properties":{"o":{"type":"object","nullable":true,"minProperties":1,"maxProperties":1,"properties":{"a":{"type":"string"},"b":{"type":"string","format":"duration"}}},"n":{"type":"number","maximum":3,"exclusiveMaximum":true,"format":"date-time"}}})j",
      R"j([{"x-kubernetes-embedded-resource":true}])j",
  };
  ResourceVersion plain = widget();
  ResourceVersion withStatus = widget();
  withStatus.statusSubresource = true;
  // A path to a field that some of the schemas declare and others do not, so the check on the
  // count is written in both situations.
  withStatus.specReplicasPath = ".spec.a";
  ResourceVersion keeps = widget();
  keeps.keepsUnknownFields = true;
  // Outside namespaces the file holds another metadata schema, so this resource covers that form
  // together with unknown fields being kept.
  keeps.namespaced = false;
  for (std::string_view schema : schemas) {
    // Pointers to the three resources, so the trace below can tell by address which one is in use.
    for (const ResourceVersion* r : {&plain, &withStatus, &keeps}) {
      SCOPED_TRACE(std::string(schema) + (r == &plain   ? ""
                                          : r == &keeps ? " (keeps)"
                                                        : " (status)"));
      PatternMemo patterns;
      // New for each pair, but shared by both ways of making the result, so they work from the
      // same fixed schemas.
      ServerChecks checks(patterns);
      DataValue in = tree(schema);
      std::string before = show(in);
      // The order matters: the rewrite reads extensions such as the list type, which
      // consumerKeywords takes out.
      std::string twoPasses = show(consumerKeywords(kubernetesRewrite(in, *r, checks)));
      // The printed texts must be equal, so a keyword in another place fails as well as a
      // different one.
      EXPECT_EQ(show(kubernetesSchema(in, *r, checks)), twoPasses);
      // Checked after both ways have run, so a change of the input by either would show.
      EXPECT_EQ(show(in), before);
    }
  }
}

// The fixed schemas and the format checks go into the files as they are made: they are
// written in the form the consumer keywords leave.
TEST(KubernetesSchema, TheFixedSchemasAreMadeForConsumersAlready) {
  PatternMemo patterns;
  ServerChecks checks(patterns);
  // Goes through the schemas by number, so one added to the enumeration is covered once
  // kSharedSchemas counts it.
  for (size_t i = 0; i < kSharedSchemas; ++i) {
    // Some schemas differ between the two settings, metadata for one, so both forms are looked at.
    for (bool namespaced : {true, false}) {
      const DataValue& schema = checks.shared(static_cast<SharedSchema>(i), namespaced);
      // Applying the consumer keywords must change nothing. A fixed schema with, say, a not around
      // a required would come out respelled here, and the single walk would then differ from the
      // two passes.
      EXPECT_EQ(show(consumerKeywords(schema)), show(schema))
          << sharedSchemaName(static_cast<SharedSchema>(i));
    }
  }
  for (std::string_view format :
       {"bsonobjectid", "uuid", "uuid3", "uuid4", "uuid5", "ssn", "hexcolor", "rgbcolor", "byte",
        "date", "date-time", "duration", "mac", "ipv4", "uri", "password"}) {
    // The result is a pointer, null for a name that has no check.
    const ServerFormat* f = checks.format(format);
    // Ends the test before the next line would follow a null pointer, and names the format.
    ASSERT_NE(f, nullptr) << format;
    // The same condition as for the shared schemas: the check must already have the form that
    // consumerKeywords would give it.
    EXPECT_EQ(show(consumerKeywords(f->check)), show(f->check)) << format;
  }
}

}  // namespace
}  // namespace crdforge
