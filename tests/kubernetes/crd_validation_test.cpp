/*
 * Feeds definitions written as YAML to validateCustomResourceDefinition and compares the refusals,
 * texts and order both, with the expected ones. The helpers build on each other: spec wraps field
 * schemas into a root schema, gadget wraps that into a whole definition, and refusals parses the
 * text and runs the validation with a fresh PatternMemo. Cases then bend one good definition by
 * replacing or appending text, so each shows the effect of one change. The last test checks
 * goFloat, the number form that appears in the refusals of defaults.
 */
#include "kubernetes/crd_validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kubernetes/crd_field_errors.hpp"
#include "support/string_stream.hpp"
#include "yaml/document_reader.hpp"
#include "yaml/yaml_to_data.hpp"

namespace crdforge {
namespace {

// Reads the first document of the text. The checks are EXPECT because gtest's ASSERT forms return
// without a value and so cannot stand in a function that returns one; the text must therefore hold
// a document that parses.
DataValue readYaml(const std::string& text) {
  testing::StringStream in(text);
  DocumentReader reader(in);
  auto doc = reader.nextDocument();
  EXPECT_TRUE(doc && *doc);
  auto value = yamlToData(**doc);
  EXPECT_TRUE(value);
  return *value;
}

// The value from readYaml is a temporary that lives until the end of the whole return expression,
// so the map taken from it stays valid during the validation. Whether refusals were cut at the
// limit is not passed on; a test that needs to know calls the validation itself.
std::vector<std::string> refusals(const std::string& yaml, size_t limit = 20) {
  PatternMemo patterns;
  return validateCustomResourceDefinition(*readYaml(yaml).asMap(), limit, patterns).texts;
}

// A definition of Gadget in shop.io whose only version v1 has the schema SCHEMA (a YAML
// flow mapping), after APIVERSION.
std::string gadget(const std::string& schema,
                   const std::string& apiVersion = "apiextensions.k8s.io/v1") {
  // The list of versions comes last and the text ends in a line feed, so a test can add a version
  // by appending another "  - {...}" line. The version is a flow mapping, which is why the schema
  // must be one too.
  return "apiVersion: " + apiVersion +
         "\nkind: CustomResourceDefinition\nmetadata: {name: gadgets.shop.io}\n"
         "spec:\n  group: shop.io\n  names: {kind: Gadget, plural: gadgets}\n"
         "  scope: Namespaced\n  versions:\n"
         "  - {name: v1, served: true, storage: true, schema: {openAPIV3Schema: " +
         schema + "}}\n";
}

// Places the given field schemas under the field spec of an object root. Refusals about them then
// start with kSpec.
std::string spec(const std::string& properties) {
  return gadget("{type: object, properties: {spec: {type: object, properties: " + properties +
                "}}}");
}

// The path names spec.validation although the YAML puts the schema under versions, because a
// single version's schema is reported there.
const std::string kSpec = "spec.validation.openAPIV3Schema.properties[spec]";

// Each field comes close to a rule and keeps it: the default 3 is not below the minimum 1, port
// may name types under anyOf because it is int-or-string, any needs no type because it preserves
// unknown fields, and gold is in its enum.
TEST(CrdValidation, AGoodDefinitionPasses) {
  EXPECT_EQ(refusals(spec("{size: {type: integer, default: 3, minimum: 1}, "
                          "port: {x-kubernetes-int-or-string: true, anyOf: [{type: integer}, "
                          "{type: string}]}, any: {x-kubernetes-preserve-unknown-fields: true}, "
                          "tier: {type: string, enum: [gold], default: gold}}")),
            std::vector<std::string>{});
}

TEST(CrdValidation, NamesAndVersions) {
  // Here yaml is an owning string, as the cases are put together at run time.
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> want;
  };
  const std::string good = gadget("{type: object}");
  // Replaces the first occurrence in a copy, so good stays the same for the next case. The text in
  // from must occur: with find returning npos, replace would throw std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string yaml = good;
    yaml.replace(yaml.find(from), from.size(), to);
    return yaml;
  };
  // Compared character by character, so the two spaces before "or" belong to the text.
  const std::string dns1035 =
      "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an "
      "alphabetic character, and end with an alphanumeric character (e.g. 'my-name',  or "
      "'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')";
  // One edit can bring several refusals. With the kind Gad.get, the singular becomes gad.get and
  // the list kind Gad.getList, so the dot is refused in three places. In the list of short names,
  // gd is fine and the upper-case G is not, so the path carries index 1.
  const Case cases[] = {
      {"no scope", with("  scope: Namespaced\n", ""), {"spec.scope: Required value"}},
      {"an unknown scope",
       with("Namespaced", "Global"),
       {"spec.scope: Unsupported value: \"Global\": supported values: \"Cluster\", "
        "\"Namespaced\""}},
      // The singular and the list kind are defaulted from the kind.
      {"a kind with a dot",
       with("kind: Gadget, plural", "kind: Gad.get, plural"),
       {"spec.names.singular: Invalid value: \"gad.get\": " + dns1035,
        "spec.names.kind: Invalid value: \"Gad.get\": may have mixed case, but should otherwise "
        "match: " +
            dns1035,
        "spec.names.listKind: Invalid value: \"Gad.getList\": may have mixed case, but should "
        "otherwise match: " +
            dns1035}},
      {"a list kind that is the kind",
       with("plural: gadgets", "plural: gadgets, listKind: Gadget"),
       {"spec.names.listKind: Invalid value: \"Gadget\": kind and listKind may not be the same"}},
      {"short names and categories",
       with("plural: gadgets", "plural: gadgets, shortNames: [gd, G], categories: [all, 'x y']"),
       {"spec.names.shortNames[1]: Invalid value: \"G\": " + dns1035,
        "spec.names.categories[1]: Invalid value: \"x y\": " + dns1035}},
      {"two versions of one name",
       good + "  - {name: v1, served: true, storage: false, schema: {openAPIV3Schema: {type: "
              "object}}}\n",
       {"spec.versions: Invalid value: must contain unique version names"}},
      // v1 has no schemaless versions; the old form did.
      {"a version without a schema",
       with("schema: {openAPIV3Schema: {type: object}}", "x: 1"),
       {"spec.versions[0].schema.openAPIV3Schema: Required value: schemas are required"}},
      {"preserveUnknownFields in v1",
       with("  scope:", "  preserveUnknownFields: true\n  scope:"),
       {"spec.preserveUnknownFields: Invalid value: true: cannot set to true, set "
        "x-preserve-unknown-fields to true in spec.versions[*].schema instead"}},
      // A field of the wrong type is as far as the server's decoder goes.
      {"a served flag that is a string",
       with("served: true", "served: 'yes'"),
       {"CustomResourceDefinition in version \"v1\" cannot be handled as a "
        "CustomResourceDefinition: json: cannot unmarshal string into Go struct field "
        "CustomResourceDefinitionVersion.spec.versions.served of type bool"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vectors are compared in order, so a case fixes the sequence of the refusals as well as
    // their texts.
    EXPECT_EQ(refusals(c.yaml), c.want);
  }
  // Past 253 bytes a name is no subdomain, and the value shown is cut.
  std::string longName = good;
  // The closing brace helps to find the place but is kept: 15 is the length of gadgets.shop.io
  // without it.
  longName.replace(longName.find("gadgets.shop.io}"), 15, std::string(300, 'a'));
  std::vector<std::string> got = refusals(longName);
  // Stops the test when the count is off, since got[0] would not exist in an empty list. The
  // second refusal is counted, but its text is not fixed here.
  ASSERT_EQ(got.size(), 2u);
  // Of the 300 letters 256 are shown, and the dots that mark the cut stand after the closing
  // quote, where they cannot be taken for part of the name.
  EXPECT_EQ(got[0], "metadata.name: Invalid value: \"" + std::string(256, 'a') +
                        "\"...: must be no more than 253 characters");
}

TEST(CrdValidation, SchemasOfVersionsAreNamedWhereTheServerKeepsThem) {
  // Versions with the same schema share spec.validation, as the server stores them.
  std::string yaml = gadget("{type: object, properties: {a: {}}}");
  // With one version there is nothing to differ from, so the path is the shared one.
  EXPECT_EQ(refusals(yaml),
            std::vector<std::string>{"spec.validation.openAPIV3Schema.properties[a].type: Required "
                                     "value: must not be empty for specified object fields"});
  // The schema of v2 differs from that of v1: it has b in place of a. That moves the refusals of
  // both versions to paths under spec.versions, including the one for a that was under
  // spec.validation before.
  yaml +=
      "  - {name: v2, served: true, storage: false, schema: {openAPIV3Schema: {type: object, "
      "properties: {b: {type: array}}}}}\n";
  EXPECT_EQ(refusals(yaml), (std::vector<std::string>{
                                "spec.versions[0].schema.openAPIV3Schema.properties[a].type: "
                                "Required value: must not be empty for specified object fields",
                                "spec.versions[1].schema.openAPIV3Schema.properties[b].items: "
                                "Required value: must be specified"}));
}

// Each case is a set of field schemas that spec wraps, so the expected paths differ after kSpec
// alone. An empty want means that the definition passes.
TEST(CrdValidation, StructuralRules) {
  struct Case {
    const char* name;
    std::string properties;
    std::vector<std::string> want;
  };
  // In the int-or-string case a and b spell the same choice of types. For a, the extension makes
  // the spelling allowed, even one level further down in allOf. For b, without the extension, both
  // branches are refused for naming a type, and b itself is refused for having none.
  const Case cases[] = {
      {"a type under anyOf",
       "{a: {type: string, anyOf: [{type: string}, {pattern: x}]}}",
       {kSpec + ".properties[a].anyOf[0].type: Forbidden: must be empty to be structural"}},
      {"what a value validation may not hold",
       "{a: {type: object, allOf: [{description: d, nullable: true, default: 1, properties: "
       "{metadata: {}}}]}}",
       {kSpec + ".properties[a].allOf[0].default: Forbidden: must be undefined to be structural",
        kSpec + ".properties[a].allOf[0].description: Forbidden: must be empty to be structural",
        kSpec + ".properties[a].allOf[0].nullable: Forbidden: must be false to be structural",
        kSpec + ".properties[a].allOf[0].properties[metadata]: Forbidden: must not be specified "
                "in a nested context"}},
      // The int-or-string spelling is the one type a value validation may name.
      {"int-or-string spelled out",
       "{a: {x-kubernetes-int-or-string: true, allOf: [{anyOf: [{type: integer}, {type: "
       "string}]}]}, b: {anyOf: [{type: integer}, {type: string}]}}",
       {kSpec + ".properties[b].anyOf[0].type: Forbidden: must be empty to be structural",
        kSpec + ".properties[b].anyOf[1].type: Forbidden: must be empty to be structural",
        kSpec + ".properties[b].type: Required value: must not be empty for specified object "
                "fields"}},
      {"an embedded resource",
       "{a: {x-kubernetes-embedded-resource: true, type: string}, b: {type: object, "
       "x-kubernetes-embedded-resource: true}}",
       {kSpec + ".properties[a].properties: Required value: must not be empty if "
                "x-kubernetes-embedded-resource is true without "
                "x-kubernetes-preserve-unknown-fields",
        kSpec + ".properties[a].type: Invalid value: \"string\": must be object if "
                "x-kubernetes-embedded-resource is true",
        kSpec + ".properties[b].properties: Required value: must not be empty if "
                "x-kubernetes-embedded-resource is true without "
                "x-kubernetes-preserve-unknown-fields"}},
      {"the generic rules",
       "{a: {type: 'null'}, b: {type: array, items: [{type: string}]}}",
       {kSpec + ".properties[a].type: Unsupported value: \"null\": supported values: \"array\", "
                "\"boolean\", \"integer\", \"number\", \"object\", \"string\"",
        kSpec + ".properties[a].type: Forbidden: type cannot be set to null, use nullable as an "
                "alternative",
        kSpec + ".properties[b].items: Forbidden: items must be a schema object and not an array"}},
      {"uniqueItems and a false preserve",
       "{a: {type: array, items: {type: string}, uniqueItems: true}, b: {type: object, "
       "x-kubernetes-preserve-unknown-fields: false}}",
       {kSpec + ".properties[a].uniqueItems: Forbidden: uniqueItems cannot be set to true since "
                "the runtime complexity becomes quadratic",
        kSpec + ".properties[b].x-kubernetes-preserve-unknown-fields: Invalid value: false: must "
                "be true or undefined"}},
      // additionalProperties: true beside properties is allowed.
      {"additionalProperties: true",
       "{a: {type: object, properties: {x: {type: string}}, "
       "additionalProperties: true}}",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusals(spec(c.properties)), c.want);
  }
}

TEST(CrdValidation, TheRootAndItsMetadata) {
  // The root must be an object, as a resource carries apiVersion, kind and metadata as fields.
  EXPECT_EQ(refusals(gadget("{type: string}")),
            std::vector<std::string>{"spec.validation.openAPIV3Schema.type: Invalid value: "
                                     "\"string\": must be object at the root"});
  // Bounding the name is a restriction that metadata may carry, and its own type: object does not
  // count against it.
  EXPECT_EQ(refusals(gadget("{type: object, properties: {metadata: {type: object, properties: "
                            "{name: {type: string, maxLength: 5}}}}}")),
            std::vector<std::string>{});
  // The description is enough to have metadata refused, whereas the previous definition passed
  // with a name. The kind may be declared too, but as a string.
  EXPECT_EQ(refusals(gadget("{type: object, properties: {metadata: {type: object, description: "
                            "d}, kind: {type: integer}}}")),
            (std::vector<std::string>{
                "spec.validation.openAPIV3Schema.properties[kind].type: Invalid value: "
                "\"integer\": must be string",
                "spec.validation.openAPIV3Schema.properties[metadata]: Forbidden: must not specify "
                "anything other than name and generateName, but metadata is implicitly "
                "specified"}));
  // Both keywords are fine on a field and refused at the root. Two independent refusals also show
  // that the first does not end the check.
  EXPECT_EQ(refusals(gadget("{type: object, nullable: true, additionalProperties: {type: "
                            "string}}")),
            (std::vector<std::string>{
                "spec.validation.openAPIV3Schema.nullable: Forbidden: nullable cannot be true at "
                "the root",
                "spec.validation.openAPIV3Schema.additionalProperties: Forbidden: must not be used "
                "at the root"}));
}

TEST(CrdValidation, DefaultsAgainstTheirOwnNode) {
  struct Case {
    const char* name;
    std::string properties;
    std::vector<std::string> want;
  };
  // The part shared by the expected texts; each case adds the reason.
  const std::string at = kSpec + ".properties[a].default: ";
  // The short string is a single character that takes two bytes in UTF-8. With minLength 2 it
  // would pass if bytes were counted, so its refusal shows that characters are. In the case on
  // bounds, 2000000.5 is above the exclusive maximum 1000000, and both numbers are printed with an
  // exponent, as goFloat writes them.
  const Case cases[] = {
      {"a float for an integer",
       "{a: {type: integer, default: 1.5}}",
       {at + "Invalid value: \"number\":  in body must be of type integer: \"number\""}},
      {"an integral float for an integer", "{a: {type: integer, default: 2.0}}", {}},
      {"an integer for a number", "{a: {type: number, default: 2}}", {}},
      {"a list for int-or-string",
       "{a: {x-kubernetes-int-or-string: true, default: [1]}}",
       {at + "Invalid value: \"array\":  in body must be of type integer,string: \"array\""}},
      {"bounds in Go's number form",
       "{a: {type: number, maximum: 1000000, exclusiveMaximum: true, default: 2000000.5}}",
       {at + "Invalid value: 2.0000005e+06:  in body should be less than 1e+06"}},
      {"a short string",
       "{a: {type: string, minLength: 2, default: \"\\u00e9\"}}",
       {at + "Invalid value: \"\u00e9\":  in body should be at least 2 chars long"}},
      {"an enum of numbers",
       "{a: {type: integer, enum: [1, 2.5], default: 3}}",
       {at + "Unsupported value: 3: supported values: \"1\", \"2.5\""}},
      {"a number that an enum of numbers holds", "{a: {type: number, enum: [1], default: 1}}", {}},
      // Where only Go's conversions would tell, nothing is said.
      {"an enum of mixed kinds", "{a: {type: string, enum: [1, x], default: y}}", {}},
      {"a default under metadata", "{}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each default sits on field a under spec, which is where the prefix in at points.
    EXPECT_EQ(refusals(spec(c.properties)), c.want);
  }
  // An old definition's defaults are not looked at, nor need its schema be structural.
  EXPECT_EQ(refusals(gadget("{type: object, properties: {a: {default: 1}}}",
                            "apiextensions.k8s.io/v1beta1")),
            std::vector<std::string>{});
}

TEST(CrdValidation, OldDefinitionsAreJudgedAsTheServersThatTookThem) {
  const std::string v1beta1 = "apiextensions.k8s.io/v1beta1";
  // Under v1 the same missing type on a is refused, as the test on versions shows; the older API
  // version lets it pass.
  EXPECT_EQ(refusals(gadget("{properties: {a: {}}}", v1beta1)), std::vector<std::string>{});
  // An extension, or pruning, asks for a structural schema.
  EXPECT_EQ(refusals(gadget("{properties: {a: {x-kubernetes-int-or-string: true}}}", v1beta1)),
            std::vector<std::string>{"spec.versions[0].schema.openAPIV3Schema.type: Required "
                                     "value: must not be empty at the root"});
  // The root has no type, which is harmless here until pruning is asked for by the next line.
  std::string pruning = gadget("{properties: {a: {type: string}}}", v1beta1);
  // Puts a line before the scope. The 8 characters of "  scope:" are taken out and written back at
  // the end of the replacement, so the scope line stays whole.
  pruning.replace(pruning.find("  scope:"), 8, "  preserveUnknownFields: false\n  scope:");
  EXPECT_EQ(refusals(pruning),
            std::vector<std::string>{"spec.versions[0].schema.openAPIV3Schema.type: Required "
                                     "value: must not be empty at the root"});
  // The single-version form, and a version that is not the first.
  std::string old =
      "apiVersion: apiextensions.k8s.io/v1beta1\nkind: CustomResourceDefinition\n"
      "metadata: {name: gadgets.shop.io}\nspec: {group: shop.io, names: {kind: Gadget, plural: "
      "gadgets}, version: v1}\n";
  EXPECT_EQ(refusals(old), std::vector<std::string>{});
  // Replaces the 11 characters of "version: v1" with a version v2 beside a list whose first entry
  // is v1. The search is case-sensitive and so passes over apiVersion.
  old.replace(old.find("version: v1"), 11,
              "version: v2, versions: [{name: v1, served: true, "
              "storage: true}]");
  EXPECT_EQ(refusals(old), std::vector<std::string>{"spec.version: Invalid value: \"v2\": must "
                                                    "match the first version in spec.versions"});
}

TEST(CrdValidation, HostileSchemasAreWalkedWithinBounds) {
  // Nine thousand levels without a type: walked without recursion, within the limit.
  std::string deep = "{type: object, properties: {spec: ";
  // Each round opens two mappings, the schema and its properties, so 4500 rounds need the 9000
  // closing braces of the next line.
  for (int i = 0; i < 4500; ++i) deep += "{properties: {a: ";
  // The empty mapping is the innermost schema. The last two braces close the properties and the
  // root opened at the start.
  deep += "{}" + std::string(9000, '}') + "}}";
  PatternMemo patterns;
  // Called directly instead of through refusals, because the flag for further refusals is needed
  // as well. The limit is 3, far below the number of levels without a type.
  CrdRefusals r = validateCustomResourceDefinition(*readYaml(gadget(deep)).asMap(), 3, patterns);
  EXPECT_EQ(r.texts.size(), 3u);
  // Tells a list cut at the limit from one that happens to hold exactly three.
  EXPECT_TRUE(r.more);
  // A name holding a line feed and a bidirectional override shows neither raw.
  std::string name = gadget("{type: object}");
  // The replacement is a double-quoted YAML string, so the reader decodes its escapes and the name
  // really holds a line feed and U+202E. The 15 characters replaced are again the name without its
  // brace.
  name.replace(name.find("gadgets.shop.io}"), 15, "\"a\\nb\\u202e\"");
  std::vector<std::string> got = refusals(name);
  ASSERT_FALSE(got.empty());
  // The first 44 characters run up to the space after the quoted value. They hold both characters
  // as escapes; the reason that follows is not fixed.
  EXPECT_EQ(got[0].substr(0, 44), "metadata.name: Invalid value: \"a\\nb\\u202e\": ");
}

TEST(CrdFieldErrors, GoFloatForm) {
  // The pairs sit on both sides of the switches in form: 999999.5 is written out and 1e6 gets an
  // exponent, 0.0001 is written out and 1.234e-5 gets one. The exponent has a sign and at least
  // two digits, so 6 becomes +06. The largest double and the smallest one above zero show that the
  // shortest digits are used at the ends of the range too.
  const std::pair<double, const char*> cases[] = {
      {1e6, "1e+06"},
      {100000, "100000"},
      {1234567, "1.234567e+06"},
      {999999.5, "999999.5"},
      {0.0001, "0.0001"},
      {1.234e-5, "1.234e-05"},
      {-0.5, "-0.5"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0, "0"},
      {2.5, "2.5"}};
  // Prints the number on failure, since the loop has no trace of its own.
  for (auto [value, want] : cases) EXPECT_EQ(goFloat(value), want) << value;
}

}  // namespace
}  // namespace crdforge
