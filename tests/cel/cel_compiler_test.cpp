/*
 * Pins down which CEL validation rules turn into JSON Schema keywords, with the exact schema text,
 * and which are refused, with the exact reason. Most tests are tables run through compiled(),
 * which folds schema and refusal into one string to compare. The entry test gives compileCelRule
 * whole validation entries, where fields beside the rule text can change the outcome. The census
 * then runs a corpus directory through corpusRules and checks statuses and minimum counts instead
 * of texts. The tests share no state, so they can run alone or in any order.
 */
#include "cel/cel_compiler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>

#include "cel_census_support.hpp"
#include "support/run_binary.hpp"
#include "support/tree_support.hpp"

namespace crdforge {
namespace {

using testing::show;
using testing::tree;

// A compiled rule gives its schema as JSON text, a refused one "status: reason", so a table needs
// one expected string per row: a wanted text that starts with a brace means success. The node text
// must be a mapping, because the result of asMap() is dereferenced unchecked.
std::string compiled(std::string_view rule, std::string_view node) {
  DataValue n = tree(node);
  CelCompiled c = compileCelText(rule, *n.asMap());
  if (c.status != CelStatus::Compiled) return std::string(celStatusName(c.status)) + ": " + c.why;
  return show(c.schema);
}

// A node with fields of every kind the rules read.
constexpr std::string_view kObject = R"({"type":"object","properties":{
  "a":{"type":"string"},"b":{"type":"string"},"n":{"type":"integer"},"d":{"type":"number"},
  "on":{"type":"boolean"},"type":{"type":"string"},"x":{"type":"object","properties":{}},
  "tags":{"type":"array","items":{"type":"string"}},
  "labels":{"type":"object","additionalProperties":{"type":"string"}},
  "kind":{"type":"string","default":"Service"},"port":{"type":"integer","default":80},
  "opt":{"type":"string","nullable":true},"any":{"x-kubernetes-int-or-string":true},
  "foo-bar":{"type":"string"},"namespace":{"type":"string"},"a__b":{"type":"string"}}})";

// Each shape the compiler takes, and the refusals, on one node. The keywords' exactness
// is the differential test's business (tests/differential); these fix the forms.
TEST(CelCompiler, CompilesTheExpressibleShapesAndNamesWhatItRefuses) {
  // `want` is compared character for character, so the order of keywords and the nesting of allOf
  // and anyOf count too. A change that yields an equivalent schema in another spelling still fails
  // here and needs the table updated.
  struct Case {
    const char* rule;
    const char* want;
  };
  const Case
      cases
          [] =
              {
                  {"0 < self.n && self.n <= 65535",
                   R"j({"allOf":[{"required":["n"],"properties":{"n":{"exclusiveMinimum":0,"not":{"type":"null"}}}},{"required":["n"],"properties":{"n":{"maximum":65535,"not":{"type":"null"}}}}]})j"},
                  {"!self.a.contains('*')",
                   R"j({"required":["a"],"properties":{"a":{"not":{"anyOf":[{"type":"null"},{"pattern":"\\*"}]}}}})j"},
                  {"self.a.size() == 0",
                   R"j({"required":["a"],"properties":{"a":{"maxLength":0,"not":{"type":"null"}}}})j"},
                  {"self.tags.size() == 0",
                   R"j({"required":["tags"],"properties":{"tags":{"maxItems":0,"not":{"type":"null"}}}})j"},
                  {"self.labels.size() == 0",
                   R"j({"required":["labels"],"properties":{"labels":{"additionalProperties":{"type":"null"},"not":{"type":"null"}}}})j"},
                  {"self.labels.all(key, key.size() != 0)",
                   R"j({"required":["labels"],"properties":{"labels":{"patternProperties":{"^(?![\\s\\S]{1})":{"type":"null"}},"not":{"type":"null"}}}})j"},
                  {"self.tags.all(t, !t.contains('*'))",
                   R"j({"required":["tags"],"properties":{"tags":{"items":{"not":{"pattern":"\\*"}},"not":{"type":"null"}}}})j"},
                  {"!('*' in self.tags && self.tags.size() > 1)",
                   R"j({"anyOf":[{"required":["tags"],"properties":{"tags":{"not":{"anyOf":[{"type":"null"},{"contains":{"const":"*"}}]}}}},{"required":["tags"],"properties":{"tags":{"not":{"anyOf":[{"type":"null"},{"minItems":2}]}}}}]})j"},
                  {"self.labels.all(key, size(key) < 63 && key.matches('^[a-z]+$'))",
                   R"j({"required":["labels"],"properties":{"labels":{"patternProperties":{"^(?!(?![\\s\\S]{63})(?=[\\s\\S]*?(?:^[a-z]+(?![\\s\\S]))))":{"type":"null"}},"not":{"type":"null"}}}})j"},
                  {"has(self.a) == has(self.b)",
                   R"j({"anyOf":[{"allOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}]},{"allOf":[{"not":{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}}},{"not":{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}}]}]})j"},
                  {"has(self.a) != has(self.b)",
                   R"j({"anyOf":[{"allOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"not":{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}}]},{"allOf":[{"not":{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}}},{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}]}]})j"},
                  {"has(self.a) || has(self.b)",
                   R"j({"anyOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}]})j"},
                  {"(has(self.a) ? 1 : 0) + (has(self.b) ? 1 : 0) + (has(self.x) ? 1 : 0) <= 1", R"j({"allOf":[{"not":{"allOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}]}},{"not":{"allOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["x"],"properties":{"x":{"not":{"type":"null"}}}}]}},{"not":{"allOf":[{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}},{"required":["x"],"properties":{"x":{"not":{"type":"null"}}}}]}}]})j"},
                  {"(has(self.a) ? 1 : 0) + (has(self.b) ? 1 : 0) == 1",
                   R"j({"allOf":[{"not":{"allOf":[{"not":{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}}},{"not":{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}}]}},{"not":{"allOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}]}}]})j"},
                  {"self.type == 'X' ? has(self.x) : !has(self.x)",
                   R"j({"anyOf":[{"allOf":[{"required":["type"],"properties":{"type":{"const":"X","not":{"type":"null"}}}},{"required":["x"],"properties":{"x":{"not":{"type":"null"}}}}]},{"allOf":[{"required":["type"],"properties":{"type":{"not":{"anyOf":[{"type":"null"},{"const":"X"}]}}}},{"not":{"required":["x"],"properties":{"x":{"not":{"type":"null"}}}}}]}]})j"},
                  {"self.a.startsWith('unix://') ? (self.a.substring(7, 8) == '/') : true",
                   R"j({"anyOf":[{"allOf":[{"required":["a"],"properties":{"a":{"pattern":"^unix:\\/\\/","not":{"type":"null"}}}},{"required":["a"],"properties":{"a":{"pattern":"^(?:[\\s\\S]){7}\\/","not":{"type":"null"}}}}]},{"required":["a"],"properties":{"a":{"not":{"anyOf":[{"type":"null"},{"pattern":"^unix:\\/\\/"}]}}}}]})j"},
                  {"self.kind == 'Service'",
                   R"j({"anyOf":[{"allOf":[{"required":["kind"],"properties":{"kind":{"not":{"type":"null"}}}},{"required":["kind"],"properties":{"kind":{"const":"Service","not":{"type":"null"}}}}]},{"not":{"required":["kind"],"properties":{"kind":{"not":{"type":"null"}}}}}]})j"},
                  {"has(self.kind)", R"j({})j"},
                  {"self.port > 1000",
                   R"j({"allOf":[{"required":["port"],"properties":{"port":{"not":{"type":"null"}}}},{"required":["port"],"properties":{"port":{"exclusiveMinimum":1000,"not":{"type":"null"}}}}]})j"},
                  {"self.foo__dash__bar == 'q' && self.__namespace__ == 'n' && "
                   "self.a__underscores__b == 'u'",
                   R"j({"allOf":[{"required":["foo-bar"],"properties":{"foo-bar":{"const":"q","not":{"type":"null"}}}},{"required":["namespace"],"properties":{"namespace":{"const":"n","not":{"type":"null"}}}},{"required":["a__b"],"properties":{"a__b":{"const":"u","not":{"type":"null"}}}}]})j"},
                  {"self.on",
                   R"j({"required":["on"],"properties":{"on":{"const":true,"not":{"type":"null"}}}})j"},
                  {"self.a in ['p', 'q']",
                   R"j({"required":["a"],"properties":{"a":{"enum":["p","q"],"not":{"type":"null"}}}})j"},
                  {"self.n in [1, 2]",
                   R"j({"anyOf":[{"required":["n"],"properties":{"n":{"minimum":1,"maximum":1,"not":{"type":"null"}}}},{"required":["n"],"properties":{"n":{"minimum":2,"maximum":2,"not":{"type":"null"}}}}]})j"},
                  {"(has(self.a) ? self.a : 'p') in ['p', 'q']",
                   R"j({"anyOf":[{"allOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["a"],"properties":{"a":{"const":"p","not":{"type":"null"}}}}]},{"not":{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}}},{"allOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["a"],"properties":{"a":{"const":"q","not":{"type":"null"}}}}]}]})j"},
                  {"'k' in self.labels",
                   R"j({"required":["labels"],"properties":{"labels":{"required":["k"],"properties":{"k":{"not":{"type":"null"}}},"not":{"type":"null"}}}})j"},
                  {"[has(self.a), has(self.b)].filter(x, x == true).size() <= 1",
                   R"j({"not":{"allOf":[{"required":["a"],"properties":{"a":{"not":{"type":"null"}}}},{"required":["b"],"properties":{"b":{"not":{"type":"null"}}}}]}})j"},
                  {"self.a.endsWith('/..')",
                   R"j({"required":["a"],"properties":{"a":{"pattern":"\\/\\.\\.(?![\\s\\S])","not":{"type":"null"}}}})j"},
                  {"self.a.size() < 0",
                   R"j({"required":["a"],"properties":{"a":{"not":{"anyOf":[{"type":"null"},{}]}}}})j"},
                  {"self.opt == 'x'",
                   R"j({"required":["opt"],"properties":{"opt":{"const":"x","not":{"type":"null"}}}})j"},
                  {"self.any == 1", "field: field any is int-or-string"},
                  {"self.a == self.b", "shape: compares two values"},
                  {"self.n == 'x'", "shape: compares values of different types or kinds"},
                  {"duration(self.a) > duration('1s')", "function: calls duration()"},
                  {"self == oldSelf", "transition: reads oldSelf"},
                  {"self.a.matches('[')", "shape: pattern without an exact spelling: ["},
                  {"self.nope == 1", "shape: no property nope"},
                  {"self.x.y == 1", "shape: no property y"},
                  {"self.n + 1 > 2", "shape: arithmetic"},
                  {"self.a +", "unreadable: cel: 1:9: unexpected end of the expression"},
              };
  // The rule is printed with a mismatch because the rows have no names of their own. EXPECT,
  // unlike ASSERT, goes on to the next row, so one run shows every row a change affects.
  for (const Case& c : cases) EXPECT_EQ(compiled(c.rule, kObject), c.want) << c.rule;
}

// Here `self` is the value the schema describes, not a field of it, so the keywords stand at the
// top without the `required` and `properties` wrapper of the previous table. The same rule text
// can give different keywords by the node's type: `self.size() > 0` becomes minLength for a
// string, minItems for a list, and for a map depends on what happens to null values.
TEST(CelCompiler, TheNodeItselfDecidesTheKeywords) {
  struct Case {
    const char* rule;
    const char* node;
    const char* want;
  };
  // Conditions on map keys are written as a pattern for the keys that break them, whose values may
  // then only be null, since such entries are pruned. For `self.all(k, k == 'x' || k.size() > 3)`
  // the pattern matches "abc", which is neither "x" nor four characters long, but not "x" or
  // "abcd". `exists` turns this round: the pattern matches the wanted keys, and `not` demands that
  // one of them holds something other than null. The default in the `self >= 1` row adds no
  // branch, unlike a field's default in the previous table.
  const Case cases[] = {
      // The server never hands null to a rule, so a nullable node's keywords let it pass.
      {"self.size() > 0", R"({"type":"string","nullable":true})",
       R"j({"anyOf":[{"type":"null"},{"minLength":1}]})j"},
      {"self.size() > 0", R"({"type":"array","items":{"type":"integer"}})", R"({"minItems":1})"},
      {"self.size() > 0", R"({"type":"object","additionalProperties":{"type":"integer"}})",
       R"j({"not":{"additionalProperties":{"type":"null"}}})j"},
      {"self != '*'", R"({"type":"string"})", R"({"not":{"const":"*"}})"},
      {"self >= 1 && self < 3", R"({"type":"integer","default":1})",
       R"j({"allOf":[{"minimum":1},{"exclusiveMaximum":3}]})j"},
      {"1 in self", R"({"type":"array","items":{"type":"integer"}})",
       R"j({"contains":{"minimum":1,"maximum":1}})j"},
      {"self.exists(x, x > 3)", R"({"type":"array","items":{"type":"integer"}})",
       R"j({"contains":{"exclusiveMinimum":3}})j"},
      {"!self.exists(k, k.startsWith('x'))", R"({"type":"object","additionalProperties":{}})",
       R"j({"patternProperties":{"^(?=[\\s\\S]*?(?:^x))":{"type":"null"}}})j"},
      {"self.size() >= 0", R"({"type":"string"})", "{}"},
      // A type the server hands over loosely, or no type at all: kept.
      {"self == 1", R"({"x-kubernetes-int-or-string":true})", "field: the node is int-or-string"},
      {"self == 1", R"({"description":"no type"})", "field: the node has no type"},
      {"has(self.a)", R"({"type":"object","x-kubernetes-preserve-unknown-fields":true})",
       "field: the node keeps unknown fields"},
      {"self.all(x, self.size() > 1)", R"({"type":"array","items":{"type":"string"}})",
       "shape: reads self"},
      // The server prunes a null map value the values' schema neither allows nor
      // replaces, so the macros and size() see only the other keys; where it keeps or
      // replaces nulls, every key counts.
      {"self.size() > 0",
       R"({"type":"object","additionalProperties":{"type":"integer","nullable":true}})",
       R"j({"minProperties":1})j"},
      {"self.size() <= 2", R"({"type":"object","additionalProperties":{"type":"integer"}})",
       "field: the size of a map whose null values are pruned"},
      {"self.all(k, k == 'x' || k.size() > 3)",
       R"({"type":"object","additionalProperties":{"type":"string"}})",
       R"j({"patternProperties":{"^(?!(?:(?=x(?![\\s\\S]))|(?=[\\s\\S]{4})))":{"type":"null"}}})j"},
      {"self.exists(k, k in ['a.b', 'c'])",
       R"({"type":"object","additionalProperties":{"type":"string"}})",
       R"j({"not":{"patternProperties":{"^(?=(?:a\\.b|c)(?![\\s\\S]))":{"type":"null"}}}})j"},
      {"self.all(k, k != 'x')",
       R"({"type":"object","additionalProperties":{"type":"string","default":"d"}})",
       R"j({"propertyNames":{"not":{"const":"x"}}})j"},
      {"'k' in self", R"({"type":"object","additionalProperties":{"type":"string","default":"d"}})",
       R"j({"required":["k"]})j"},
      {"self.k == 'x'",
       R"({"type":"object","additionalProperties":{"type":"string","default":"d"}})",
       "field: the values of the map have a default"},
      // A default replaces a null item, which the validators see as null.
      {"self.all(x, x > 0)", R"({"type":"array","items":{"type":"integer","default":1}})",
       "field: the items of the list have a default"},
  };
  // Rule texts repeat across the rows with other nodes, so the message needs the node as well to
  // tell which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(compiled(c.rule, c.node), c.want) << c.rule << " on " << c.node;
}

// The server's CEL reads a null in an object with declared properties as an absent
// field, for has(), reads and "in"; a nullable field with a default keeps its null. In a
// map a null value the server keeps (nullable values) is there.
TEST(CelCompiler, NullsAsTheServersRulesReadThem) {
  // The fields separate the ways a null can be read: `opt` may be null and has no default, `od`
  // may be null and has one, `o` is a nullable object with a field to read through, and the maps
  // `m` and `pm` differ only in whether their values may be null.
  constexpr std::string_view kNode = R"({"type":"object","properties":{
    "opt":{"type":"string","nullable":true},"od":{"type":"string","nullable":true,"default":"d"},
    "o":{"type":"object","nullable":true,"properties":{"z":{"type":"string"}}},
    "m":{"type":"object","additionalProperties":{"type":"string","nullable":true}},
    "pm":{"type":"object","additionalProperties":{"type":"string"}}}})";
  // `od` shows a kept null beside a filled default. An absent `od` becomes "d" and passes `self.od
  // == 'd'`, but a written null stays null and fails, so the second branch asks for the key to be
  // absent; for the non-nullable `kind` of the first table that branch lets null through too.
  // `self.o.z == null` can hold for no value, because a missing or null `z` cannot be read and any
  // other is not null; `{"not":{}}` rejects everything. `'k' in self.m` needs just the key,
  // whereas `pm` also needs a value that is not null.
  const std::pair<const char*, const char*> cases[] = {
      {"has(self.opt)", R"j({"required":["opt"],"properties":{"opt":{"not":{"type":"null"}}}})j"},
      {"'opt' in self", R"j({"required":["opt"],"properties":{"opt":{"not":{"type":"null"}}}})j"},
      {"has(self.od)", R"j({"not":{"required":["od"],"properties":{"od":{"type":"null"}}}})j"},
      {"self.od == 'd'",
       R"j({"anyOf":[{"allOf":[{"required":["od"],"properties":{"od":{"not":{"type":"null"}}}},{"required":["od"],"properties":{"od":{"const":"d","not":{"type":"null"}}}}]},{"not":{"required":["od"]}}]})j"},
      {"self.o.z == 'x'",
       R"j({"required":["o"],"properties":{"o":{"required":["z"],"properties":{"z":{"const":"x","not":{"type":"null"}}},"not":{"type":"null"}}}})j"},
      {"self.o != null", R"j({"required":["o"],"properties":{"o":{"not":{"type":"null"}}}})j"},
      {"self.o.z == null", R"j({"not":{}})j"},
      {"'k' in self.m",
       R"j({"required":["m"],"properties":{"m":{"required":["k"],"not":{"type":"null"}}}})j"},
      {"'k' in self.pm",
       R"j({"required":["pm"],"properties":{"pm":{"required":["k"],"properties":{"k":{"not":{"type":"null"}}},"not":{"type":"null"}}}})j"},
      {"self.m.k == 'x'", "field: field k is nullable"},
      {"self.m.k != null", "field: the values of the map are nullable"},
  };
  // The node is the same for all rows, so the rule alone identifies a failing one.
  for (auto [rule, want] : cases) EXPECT_EQ(compiled(rule, kNode), want) << rule;
}

// Calls, indexes, conditionals between a list and [], and filtered or mapped lists: the
// keywords each comes to.
TEST(CelCompiler, ReadsThroughCallsIndexesAndListMacros) {
  // `tags` carries a maxItems because a count of filtered items is spelled out position by
  // position; `ps` has none, so that the same count on it is refused. `on` defaults to true, which
  // lets an absent field satisfy the plain `self.on`.
  constexpr std::string_view kNode = R"({"type":"object","properties":{
    "a":{"type":"string"},"on":{"type":"boolean","default":true},
    "tags":{"type":"array","maxItems":3,"items":{"type":"string"}},
    "ps":{"type":"array","items":{"type":"object","properties":{"p":{"type":"integer"}}}},
    "pm":{"type":"object","additionalProperties":{"type":"string"}}}})";
  // At most one filtered item is written as one clause per split of the list: either this item
  // fails the predicate or all later ones do. With maxItems 3 that takes two clauses;
  // ["x1","b","x2"] breaks the first, as item 0 matches and so does a later one. A `map` reads its
  // field on every item, so `5 in self.ps.map(x, x.p)` demands `p` in all items besides one that
  // equals 5. `self.a.lowerAscii() == 'X'` can never hold, and `not` over an empty schema says so.
  // `int(self.a) == 7` also accepts "+007".
  const std::pair<const char*, const char*> cases[] = {
      {"self.a == self.a.lowerAscii()",
       R"j({"required":["a"],"properties":{"a":{"not":{"anyOf":[{"type":"null"},{"pattern":"[A-Z]"}]}}}})j"},
      {"self.a.upperAscii() == self.a",
       R"j({"required":["a"],"properties":{"a":{"not":{"anyOf":[{"type":"null"},{"pattern":"[a-z]"}]}}}})j"},
      {"self.a.lowerAscii() == 'x-1'",
       R"j({"required":["a"],"properties":{"a":{"pattern":"^[xX]-1(?![\\s\\S])","not":{"type":"null"}}}})j"},
      {"self.a.lowerAscii() == 'X'",
       R"j({"required":["a"],"properties":{"a":{"not":{"anyOf":[{"type":"null"},{}]}}}})j"},
      {"self.a.lowerAscii().contains('q')",
       R"j({"required":["a"],"properties":{"a":{"pattern":"[qQ]","not":{"type":"null"}}}})j"},
      {"int(self.a) == 7",
       R"j({"required":["a"],"properties":{"a":{"pattern":"^(?:\\+?0*7)(?![\\s\\S])","not":{"type":"null"}}}})j"},
      {"self.on",
       R"j({"anyOf":[{"allOf":[{"required":["on"],"properties":{"on":{"not":{"type":"null"}}}},{"required":["on"],"properties":{"on":{"const":true,"not":{"type":"null"}}}}]},{"not":{"required":["on"],"properties":{"on":{"not":{"type":"null"}}}}}]})j"},
      {"self.tags[1] == 'x'",
       R"j({"required":["tags"],"properties":{"tags":{"minItems":2,"items":[{},{"const":"x","not":{"type":"null"}}],"not":{"type":"null"}}}})j"},
      {"self.pm['k'] == 'v'",
       R"j({"required":["pm"],"properties":{"pm":{"required":["k"],"properties":{"k":{"const":"v","not":{"type":"null"}}},"not":{"type":"null"}}}})j"},
      {"(has(self.tags) ? self.tags : []).exists(t, t == 'x')",
       R"j({"allOf":[{"required":["tags"],"properties":{"tags":{"not":{"type":"null"}}}},{"required":["tags"],"properties":{"tags":{"contains":{"const":"x"},"not":{"type":"null"}}}}]})j"},
      {"(has(self.pm) ? self.pm : {}).size() > 0",
       R"j({"allOf":[{"required":["pm"],"properties":{"pm":{"not":{"type":"null"}}}},{"required":["pm"],"properties":{"pm":{"not":{"anyOf":[{"type":"null"},{"additionalProperties":{"type":"null"}}]}}}}]})j"},
      {"self.tags.filter(t, t.startsWith('x')).size() == 0",
       R"j({"required":["tags"],"properties":{"tags":{"items":{"not":{"pattern":"^x"}},"not":{"type":"null"}}}})j"},
      {"self.tags.filter(t, t.startsWith('x')).size() > 0",
       R"j({"required":["tags"],"properties":{"tags":{"contains":{"pattern":"^x"},"not":{"type":"null"}}}})j"},
      {"self.tags.filter(t, t.startsWith('x')).size() <= 1",
       R"j({"required":["tags"],"properties":{"tags":{"allOf":[{"anyOf":[{"items":[{"not":{"pattern":"^x"}}]},{"items":[{}],"additionalItems":{"not":{"pattern":"^x"}}}]},{"anyOf":[{"items":[{},{"not":{"pattern":"^x"}}]},{"items":[{},{}],"additionalItems":{"not":{"pattern":"^x"}}}]}],"not":{"type":"null"}}}})j"},
      {"self.ps.filter(x, x.p > 1).size() <= 1",
       "shape: at most one filtered item of a list without a small maxItems"},
      {"self.tags.filter(t, t.startsWith('x')).size() == 2",
       "shape: counts filtered items past one"},
      {"self.ps.filter(x, x.p > 1).all(x, x.p < 5)",
       R"j({"required":["ps"],"properties":{"ps":{"items":{"anyOf":[{"required":["p"],"properties":{"p":{"not":{"anyOf":[{"type":"null"},{"exclusiveMinimum":1}]}}}},{"allOf":[{"required":["p"],"properties":{"p":{"exclusiveMinimum":1,"not":{"type":"null"}}}},{"required":["p"],"properties":{"p":{"exclusiveMaximum":5,"not":{"type":"null"}}}}]}]},"not":{"type":"null"}}}})j"},
      {"self.ps.map(x, x.p).all(p, p < 5)",
       R"j({"required":["ps"],"properties":{"ps":{"items":{"allOf":[{"required":["p"],"properties":{"p":{"not":{"type":"null"}}}},{"required":["p"],"properties":{"p":{"exclusiveMaximum":5,"not":{"type":"null"}}}}]},"not":{"type":"null"}}}})j"},
      {"5 in self.ps.map(x, x.p)",
       R"j({"required":["ps"],"properties":{"ps":{"allOf":[{"items":{"required":["p"],"properties":{"p":{"not":{"type":"null"}}}}},{"contains":{"required":["p"],"properties":{"p":{"minimum":5,"maximum":5,"not":{"type":"null"}}}}}],"not":{"type":"null"}}}})j"},
      {"self.ps.map(x, x.p + 1).all(p, p < 5)", "shape: arithmetic"},
      {"self.tags[-1] == 'x'", "shape: index past the items read"},
      {"self.tags[33] == 'x'", "shape: index past the items read"},
      {"self.a.lowerAscii().matches('x')", "shape: matches() of a non-string"},
  };
  // Compiled and refused rows share this one comparison, so a shape that starts to compile shows
  // up here as a mismatch as well.
  for (auto [rule, want] : cases) EXPECT_EQ(compiled(rule, kNode), want) << rule;
}

// "At most one filtered item" writes not P twice for each position of the list: the
// rule's budget pays for every copy, so a predicate that fits under a short list does not
// fit under a long one.
TEST(CelCompiler, EveryCopyOfAFilteredPredicateIsPaidFor) {
  // Builds the same node for any list limit, so that the limit is the one thing that differs
  // between the cases. The items nest objects three deep to make the schema of a single predicate
  // long.
  auto node = [](int maxItems) {
    return R"({"type":"object","properties":{"tags":{"type":"array","maxItems":)" +
           std::to_string(maxItems) +
           R"(,"items":{"type":"object","properties":{"a":{"type":"object","properties":{
           "a":{"type":"object","properties":{"a":{"type":"string"}}}}}}}}}})";
  };
  // Each step of `t.a.a.a` adds its own `required` and `properties` level to the predicate, and
  // the `<= 1` count then repeats the whole of it.
  constexpr std::string_view kRule = "self.tags.filter(t, t.a.a.a == 'x').size() <= 1";
  // A limit of 3 in the previous test gives two clauses with two copies of the predicate each, so
  // four copies, and the number grows with the limit. The budget is crossed somewhere between 8
  // and 16 items. A change to the budget, or to the size of the keywords for a field read, can
  // move that point and fail this test though no rule is misread.
  const std::pair<int, bool> cases[] = {{2, true}, {8, true}, {16, false}};
  for (auto [maxItems, fits] : cases) {
    std::string got = compiled(kRule, node(maxItems));
    if (fits) {
      // The 20 characters are exactly the length of the expected prefix. It is enough to show that
      // the rule compiled and reads `tags`; the form itself is checked in the previous test.
      EXPECT_EQ(got.substr(0, 20), R"({"required":["tags"])") << maxItems;
    } else {
      // The expected message has 39 characters, fewer than the 60 kept, so this still compares the
      // whole result when the rule is refused. The cut keeps a long schema out of the output if
      // the rule compiles after all.
      EXPECT_EQ(got.substr(0, 60), "shape: compiles to more than its budget");
    }
  }
}

TEST(CelCompiler, EntriesWithOptionalOldSelfOrWithoutRuleAreKept) {
  DataValue node = tree(R"({"type":"integer"})");
  // Gives the status name alone, since these rows are about the fields of an entry and not about
  // the wording of a reason. compileCelRule takes the whole entry where compiled() passes just the
  // rule text.
  auto status = [&](std::string_view entry) {
    return std::string(celStatusName(compileCelRule(tree(entry), *node.asMap()).status));
  };
  // A rule that reads `oldSelf` compares with the stored value, which one document cannot show, so
  // it gets a status of its own and is not counted as a gap in the compiler.
  EXPECT_EQ(status(R"({"rule":"self >= oldSelf","message":"only grows"})"), "transition");
  // With optionalOldSelf the server also runs the rule when there is no old value, so it is no
  // longer a pure transition rule. The same rule text therefore has to come out under another
  // status, and the compiler must look at this field and not only at the text.
  EXPECT_EQ(status(R"({"rule":"self >= oldSelf","optionalOldSelf":true})"), "shape");
  // An entry without rule text is reported like one that does not parse; it must not pass as a
  // rule that compiled to nothing.
  EXPECT_EQ(status(R"({"message":"no rule"})"), "unreadable");
  // The message and reason fields only shape what the server reports, so they must not keep a rule
  // from compiling.
  EXPECT_EQ(
      status(R"({"rule":"self > 0","messageExpression":"'bad'","reason":"FieldValueForbidden"})"),
      "compiled");
}

// This is the direction from property name to CEL name; the first table covers the way back, where
// `self.foo__dash__bar` has to find the property `foo-bar`.
TEST(CelCompiler, PropertyNamesAsKubernetesEscapesThem) {
  // A reserved word is wrapped only when it is the entire name: "in" becomes `__in__`, but "x-in"
  // just has its dash replaced. Two underscores are escaped since they would otherwise read as the
  // start of an escape, while the single one in "a_b" stays. The empty result means that the
  // property has no CEL name and no rule can read it by one, as for a leading digit, a space, a
  // letter outside ASCII or an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"foo-bar", "foo__dash__bar"},
      {"a.b", "a__dot__b"},
      {"a/b", "a__slash__b"},
      {"a__b", "a__underscores__b"},
      {"a_b", "a_b"},
      {"namespace", "__namespace__"},
      {"in", "__in__"},
      {"x-in", "x__dash__in"},
      {"1abc", ""},
      {"a b", ""},
      {"é", ""},
      {"", ""},
  };
  for (auto [name, cel] : cases) EXPECT_EQ(celPropertyName(name), cel) << name;
}

// The corpus's rules: every one is read, every occurrence of the commonest expressible
// shapes compiles, and the transition rules are known as such. The figures go to the
// test's output.
TEST(CelCompiler, CorpusCensus) {
  std::string corpus = testing::sharedDir() + "/corpus/crds";
  // A missing corpus skips the test and does not fail it, so a run without the shared data stays
  // green but says nothing about the corpus.
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  // These are matched against the whole rule text, so a pattern for a fragment of a longer rule
  // needs `.*` around it. In the lowerAscii pattern `\2` refers back to the field name, group 1
  // being the optional has() guard: `self.a == self.a.lowerAscii()` matches, but the same rule
  // with two different fields does not. Adding a pattern is a promise that every corpus rule of
  // that shape compiles.
  const std::regex expressible[] = {
      std::regex(R"(0 < self && self <= 65535)"),
      std::regex(R"(!self\.contains\("\*"\))"),
      std::regex(R"(self\.size\(\) == 0)"),
      std::regex(R"(self\.all\(key, (key\.size\(\) != 0|!key\.contains\("\*"\))\))"),
      std::regex(R"(!\('\*' in self && self\.size\(\) > 1\))"),
      std::regex(R"(self\.all\(key, size\(key\) < 63 && key\.matches\("[^"]*"\)\))"),
      std::regex(R"(has\(self\.\w+\) (==|!=|\|\|) has\(self\.\w+\))"),
      std::regex(R"(\(has\(self\.\w+\) \? 1 : 0\)( \+ \(has\(self\.\w+\) \? 1 : 0\))+ (<=|==) 1)"),
      std::regex(R"(self\.\w+ == '[^']*' \? has\(self\.\w+\) : !has\(self\.\w+\))"),
      std::regex(R"((!has\(self\.\w+\) \|\| )?self\.(\w+) == self\.\2\.lowerAscii\(\))"),
      std::regex(R"(self\.all\(key, 0 < int\(key\) && int\(key\) <= 65535\))"),
      std::regex(R"(.*\(has\(self\.\w+\) \? self\.\w+ : \[\]\)\.exists\(.*)"),
      std::regex(R"(.* \? self\.selector\.matchLabels : \{\}\)\.size\(\) > 0.*)"),
      std::regex(R"(.*size\(self\.(stretchCluster\.zones|zone\.name|selectors)\) > 0.*)"),
      std::regex(R"(!has\(self\.hostNetwork\) \|\| self\.hostNetwork == false .*)"),
      std::regex(R"(self\.filter\(f, f\.type == '\w+'\)\.size\(\) <= 1)"),
  };
  // Covers just the two plain forms; longer rules that read `oldSelf` are still counted by their
  // status but not checked for it.
  const std::regex transition(R"(self (==|>=) oldSelf)");
  auto rules = testing::corpusRules(corpus);
  // An ordered map, so that the summary line lists the statuses in the same order on each run.
  std::map<std::string, size_t> byStatus;
  size_t shapes = 0;
  for (const auto& r : rules) {
    ++byStatus[std::string(celStatusName(r.result.status))];
    // An entry without a rule text also has this status, so the check demands that each corpus
    // entry has a rule and that its text parses.
    EXPECT_NE(r.result.status, CelStatus::Unreadable) << r.rule << ": " << r.result.why;
    for (const std::regex& e : expressible) {
      // Counts pairs of rule and pattern, not rules: one that matched two patterns would be
      // counted, and checked, twice.
      if (!std::regex_match(r.rule, e)) continue;
      ++shapes;
      EXPECT_EQ(r.result.status, CelStatus::Compiled)
          << r.file << ": " << r.rule << ": " << r.result.why;
    }
    if (std::regex_match(r.rule, transition)) {
      // The entry test shows that optionalOldSelf turns `self >= oldSelf` into another status, so
      // a corpus entry of this form with that field set would fail here.
      EXPECT_EQ(r.result.status, CelStatus::Transition) << r.rule;
    }
  }
  // The checks in the loop pass when there is nothing to loop over, and corpusRules passes over
  // files it cannot open or read to the end. These minimums make a corpus that shrank or stopped
  // being read fail the test. They are lower bounds, so new corpus files do not disturb them.
  EXPECT_GE(shapes, 230u);
  EXPECT_GE(byStatus["compiled"], 500u);
  // Indexing the map adds a missing status with a count of zero, so "compiled" and "transition"
  // appear in the summary even when no rule has them.
  size_t transitions = byStatus["transition"];
  // CEL_CENSUS=1 lists the rules left, by status and reason.
  if (std::getenv("CEL_CENSUS")) {
    // Transition rules are left out along with the compiled ones, so the list holds what the
    // compiler might still learn. Tabs separate the columns, with the rule last because its text
    // contains spaces.
    for (const auto& r : rules) {
      if (r.result.status == CelStatus::Compiled || r.result.status == CelStatus::Transition)
        continue;
      std::cout << celStatusName(r.result.status) << "\t" << r.result.why << "\t" << r.file << "\t"
                << r.rule << "\n";
    }
  }
  std::cout << "rules " << rules.size() << ":";
  for (const auto& [name, n] : byStatus) std::cout << " " << name << " " << n;
  // Transition rules are taken out of the total because they cannot compile; leaving them in would
  // understate the share covered. Each was counted from `rules`, so the subtraction cannot go
  // below zero.
  std::cout << "; compiled " << byStatus["compiled"] << " of the " << rules.size() - transitions
            << " that are not transition rules\n";
}

}  // namespace
}  // namespace crdforge
