/*
 * Runs consumerKeywords on schemas written as JSON text and compares what show prints for the
 * result, character by character. Two tables hold the expected forms: one for extensions, examples
 * and comments, the other for negations and choices that are respelled. The tests after them look
 * at what a printed text cannot tell: that the input keeps its content, that a subtree without
 * changes comes back as the same map object, and that 100,000 nested levels pass. The tests share
 * no state, so their order does not matter.
 */
#include "kubernetes/consumer_keywords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "data/ordered_map.hpp"
#include "support/tree_support.hpp"

namespace crdforge {
namespace {

using testing::show;
using testing::tree;

// One table row: in is parsed by tree, want is the exact text show must print for the result. The
// views point at string literals, so they stay valid for the whole run.
struct Case {
  std::string_view name;
  std::string_view in;
  std::string_view want;
};

// The position of a key decides what it is. Under properties, x-kubernetes-validations is the name
// of a field and stays; in a schema the same key is a keyword and goes. What default and enum hold
// is data, so an x-a in there is left alone.
TEST(ConsumerKeywords, KeywordsOutsideDraft07GoAndWhatAReaderNeedsStays) {
  // The fourth row shows how rules are numbered. Entry 0 has no marker in allOf and goes into the
  // comment; entry 1 is left out, since allOf has a $comment starting with
  // x-kubernetes-validations[1]; entry 2 goes in with its messageExpression; entry 3 has no rule
  // and adds nothing. An entry keeps its index in the list, hence 0 and 2 with a gap between them,
  // and the two are joined by a line feed.
  const Case cases[] = {
      {"extensions whose meaning is written already go, at every schema position",
       R"j({"type":"object","x-kubernetes-preserve-unknown-fields":true,"properties":{"p":{"x-kubernetes-int-or-string":true,"oneOf":[{"type":"string"}]}},"patternProperties":{"^a":{"x-kubernetes-map-type":"atomic"}},"definitions":{"d":{"x-kubernetes-embedded-resource":true}},"items":[{"x-kubernetes-patch-merge-key":"k","x-kubernetes-patch-strategy":"merge"}],"if":{"nullable":true},"then":{"format":"date"},"else":{"id":"x","$id":"y","externalDocs":{"url":"u"}}})j",
       R"j({"type":"object","properties":{"p":{"oneOf":[{"type":"string"}]}},"patternProperties":{"^a":{}},"definitions":{"d":{}},"items":[{}],"if":{},"then":{},"else":{}})j"},
      {"the names of properties are no keywords, and data is left as it is",
       R"j({"properties":{"x-kubernetes-validations":{"type":"string"},"format":{"default":{"x-a":1,"format":"d"},"enum":[{"nullable":true}]}}})j",
       R"j({"properties":{"x-kubernetes-validations":{"type":"string"},"format":{"default":{"x-a":1,"format":"d"},"enum":[{"nullable":true}]}}})j"},
      {"an example becomes the one entry of examples, unless there are examples",
       R"j({"properties":{"a":{"example":{"k":[1]}},"b":{"example":1,"examples":[2]}}})j",
       R"j({"properties":{"a":{"examples":[{"k":[1]}]},"b":{"examples":[2]}}})j"},
      {"the rules the allOf does not hold are named in the comment, with their messages",
       R"j({"type":"object","x-kubernetes-validations":[{"rule":"self.a > 1","message":"a is small"},{"rule":"has(self.b)"},{"rule":"self.c == oldSelf.c","messageExpression":"'c is ' + self.c"},{"message":"no rule"}],"allOf":[{"$comment":"x-kubernetes-validations[1]: has(self.b)","required":["b"]}]})j",
       R"j({"type":"object","$comment":"x-kubernetes-validations[0], left to the cluster: self.a > 1; message: a is small)j"
       "\n"
       R"j(x-kubernetes-validations[2], left to the cluster: self.c == oldSelf.c; messageExpression: 'c is ' + self.c","allOf":[{"$comment":"x-kubernetes-validations[1]: has(self.b)","required":["b"]}]})j"},
      {"every rule compiled: no comment",
       R"j({"x-kubernetes-validations":[{"rule":"has(self.b)"}],"allOf":[{"$comment":"x-kubernetes-validations[0]: has(self.b)","required":["b"]}]})j",
       R"j({"allOf":[{"$comment":"x-kubernetes-validations[0]: has(self.b)","required":["b"]}]})j"},
      {"a comment of the schema's own comes first",
       R"j({"x-kubernetes-validations":[{"rule":"r"}],"$comment":"mine"})j",
       R"j({"$comment":"mine)j"
       "\n"
       R"j(x-kubernetes-validations[0], left to the cluster: r"})j"},
      {"a map list names its keys; other list types say nothing more",
       R"j({"properties":{"m":{"type":"array","x-kubernetes-list-type":"map","x-kubernetes-list-map-keys":["name","protocol"],"uniqueItems":true},"s":{"type":"array","x-kubernetes-list-type":"set"}}})j",
       R"j({"properties":{"m":{"type":"array","$comment":"x-kubernetes-list-type map, keyed by name, protocol: the cluster refuses two items with the same keys","uniqueItems":true},"s":{"type":"array"}}})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(consumerKeywords(tree(c.in))), c.want);
  }
}

// Each respelling holds on every value exactly where the schema it replaces does; the
// differential test holds the compiled rules to a CEL evaluator through both validators
// on generated values, these fix the forms.
TEST(ConsumerKeywords, EncodingsThatNameTheFieldAtFault) {
  // A field being set where a null counts as unset, and its negation.
  auto with = [](std::string text) {
    // UNSET_A must stand before SET_A because it ends in the same five characters. The other way
    // round, the search for SET_A would hit the tail of UNSET_A and leave a stray UN before the
    // expansion.
    constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
        {"UNSET_A", R"j({"type":"object","properties":{"a":{"type":"null"}}})j"},
        {"SET_A", R"j({"required":["a"],"properties":{"a":{"not":{"type":"null"}}}})j"},
    };
    for (auto [mark, by] : kMarks) {
      // Each pass replaces the first mark left and searches again from the start. This ends
      // because neither expansion contains a mark.
      for (size_t i; (i = text.find(mark)) != std::string::npos;) text.replace(i, mark.size(), by);
    }
    return text;
  };
  // In the "not both" row, a set and b present must not hold together. The result asks for a set
  // in if and forbids b in then: with a unset the then is skipped and the value passes, with a set
  // the refusal lands on b itself instead of on the whole object.
  const Case cases[] = {
      {"null or X: X reports what it refuses",
       R"j({"properties":{"o":{"type":["object","null"],"anyOf":[{"type":"null"},{"required":["a"]}]}}})j",
       R"j({"properties":{"o":{"type":["object","null"],"if":{"type":"null"},"else":{"required":["a"]}}}})j"},
      {"not with if, then or else of its own stays",
       R"j({"anyOf":[{"type":"null"},{"required":["a"]}],"if":{}})j",
       R"j({"anyOf":[{"type":"null"},{"required":["a"]}],"if":{}})j"},
      {"a field that must not be set, where a null counts as unset and where it does not",
       R"j({"allOf":[{"not":SET_A},{"not":{"required":["b"]}}]})j",
       R"j({"allOf":[UNSET_A,{"type":"object","properties":{"b":false}}]})j"},
      {"and back: a field unset must not be", R"j({"not":UNSET_A})j", R"j(SET_A)j"},
      {"not both: where the others hold, the last one must not",
       R"j({"title":"t","not":{"allOf":[SET_A,{"required":["b"]}]}})j",
       R"j({"title":"t","if":SET_A,"then":{"type":"object","properties":{"b":false}}})j"},
      {"not any: each one negated, the one without a better form keeping its not",
       R"j({"not":{"anyOf":[SET_A,{"enum":[1]}]}})j",
       R"j({"allOf":[UNSET_A,{"not":{"enum":[1]}}]})j"},
      {"a double negation is its inside", R"j({"not":{"not":{"enum":[1]}}})j", R"j({"enum":[1]})j"},
      {"beside other keywords the negation goes into an allOf of its own",
       R"j({"type":"object","not":{"required":["b"]}})j",
       R"j({"type":"object","allOf":[{"type":"object","properties":{"b":false}}]})j"},
      {"what has no better form stays", R"j({"not":{"enum":[1]},"allOf":[{}]})j",
       R"j({"not":{"enum":[1]},"allOf":[{}]})j"},
      {"exactly one of a and b: a choice on a",
       R"j({"anyOf":[{"allOf":[SET_A,{"type":"object","properties":{"b":{"type":"null"}}}]},{"allOf":[UNSET_A,{"required":["b"]}]}]})j",
       R"j({"if":SET_A,"then":{"type":"object","properties":{"b":{"type":"null"}}},"else":{"required":["b"]}})j"},
      {"two branches that do not choose on one field stay an anyOf",
       R"j({"anyOf":[{"allOf":[SET_A,{"required":["b"]}]},{"allOf":[SET_A,{"required":["c"]}]}]})j",
       R"j({"anyOf":[{"allOf":[SET_A,{"required":["b"]}]},{"allOf":[SET_A,{"required":["c"]}]}]})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides go through the same expansion, so a row may use a mark in its input, its result
    // or both.
    EXPECT_EQ(show(consumerKeywords(tree(with(std::string(c.in))))), with(std::string(c.want)));
  }
}

TEST(ConsumerKeywords, InputUnchangedAndUnchangedSchemasShared) {
  // Nothing in a needs a change, while c, one schema below b, has an example that must become
  // examples. So b has to be made anew on the way to c.
  DataValue in = tree(
      R"j({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"object","properties":{"c":{"example":1}}}}})j");
  std::string before = show(in);
  DataValue out = consumerKeywords(in);
  EXPECT_EQ(show(in), before);
  const OrderedMap& inProps = *in.asMap()->find("properties")->asMap();
  const OrderedMap& outProps = *out.asMap()->find("properties")->asMap();
  // Compares addresses, not contents: a copy with equal content would fail here.
  EXPECT_EQ(inProps.find("a")->asMap().get(), outProps.find("a")->asMap().get());
  EXPECT_NE(inProps.find("b")->asMap().get(), outProps.find("b")->asMap().get());

  // With nothing to change anywhere, the root itself must come back as the same map.
  DataValue clean = tree(R"j({"type":"object","properties":{"a":{"type":"string"}}})j");
  EXPECT_EQ(consumerKeywords(clean).asMap().get(), clean.asMap().get());
}

TEST(ConsumerKeywords, VeryDeepSchemas) {
  // Must stay even. An odd count would leave one not around the required, and the last expectation
  // would meet the form for a forbidden field instead.
  constexpr size_t kLevels = 100000;
  // The extension here has to go, so a change at the very bottom must be carried up through each
  // level; a leaf without one would let the input be handed back as it is.
  DataValue leaf = tree(R"j({"type":"string","x-kubernetes-int-or-string":true})j");
  DataValue nested = leaf;
  DataValue negations = tree(R"j({"required":["a"]})j");
  for (size_t i = 0; i < kLevels; ++i) {
    MapPtr props = NewOrderedMap();
    props->Set("a", nested);
    MapPtr schema = NewOrderedMap();
    schema->Set("properties", DataValue::map(std::move(props)));
    nested = DataValue::map(std::move(schema));
    MapPtr negation = NewOrderedMap();
    negation->Set("not", negations);
    negations = DataValue::map(std::move(negation));
  }
  DataValue out = consumerKeywords(nested);
  const DataValue* level = &out;
  size_t depth = 0;
  // Goes down by pointer in a loop, as a recursive walk of this depth could exhaust the stack. The
  // leaf has no properties, which ends it.
  while (const DataValue* props = level->asMap()->find("properties")) {
    level = props->asMap()->find("a");
    ++depth;
  }
  EXPECT_EQ(depth, kLevels);
  EXPECT_EQ(show(*level), R"j({"type":"string"})j");
  // Each negation is undone by the next: an even number of them is the inside again.
  EXPECT_EQ(show(consumerKeywords(negations)), R"j({"required":["a"]})j");
}

}  // namespace
}  // namespace crdforge
