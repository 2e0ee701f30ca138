// Conversion of node trees: key texts, repeated keys, "<<", alias copies and their
// independence, anchors across documents, and the bounds on alias expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/ordered_map.hpp"
#include "support/string_stream.hpp"
#include "support/yaml_reading.hpp"
#include "yaml/document_reader.hpp"

namespace crdforge {
namespace {

using testing::readAll;
using Docs = std::vector<std::string>;

// One table row: input goes through readAll, and the texts that come back must equal want entry by
// entry, so a missing or extra document fails the row too.
struct Case {
  const char* name;
  std::string input;
  // One entry per document, in stream order. Strings are quoted, integers carry i:, floats f:, and
  // null is ~; a failure is an entry starting with "error: ".
  Docs want;
};

// Keys are compared as text after conversion, so 1 and '1' collide and the later value b wins. A
// null key and a sequence key both become the empty text. Typing failures differ by position:
// !!int x is accepted as a key and gives "x", but as a value it ends the conversion with an error.
TEST(YamlToData, KeysAndValues) {
  const std::vector<Case> cases = {
      {"plain and quoted 1 are one key", "1: a\n'1': b\n", {"{\"1\": \"b\"}"}},
      {"null key", "~: a\n", {"{\"\": \"a\"}"}},
      {"~ and an empty key are the same", "~: a\n: b\n", {"{\"\": \"b\"}"}},
      {"typed keys keep their text",
       "true: a\n1.0: b\n0x1F: c\n2001-12-14: d\n",
       {"{\"true\": \"a\", \"1.0\": \"b\", \"0x1F\": \"c\", \"2001-12-14\": \"d\"}"}},
      {"binary key", "!!binary aGVsbG8=: a\n", {"{\"hello\": \"a\"}"}},
      {"binary keys around a nested mapping",
       "!!binary aGVsbG8=:\n  !!binary YSBsb25nIGRlY29kZWQga2V5IG9mIG92ZXIgMTYgYnl0ZXM=: 1\n"
       "  b: 2\n!!binary d29ybGQ=: 3\n",
       {"{\"hello\": {\"a long decoded key of over 16 bytes\": i:1, \"b\": i:2}, "
        "\"world\": i:3}"}},
      {"key whose typing fails takes its text", "!!int x: a\n", {"{\"x\": \"a\"}"}},
      {"complex key", "? [a, b]\n: v\n", {"{\"\": \"v\"}"}},
      {"alias key of a scalar", "a: &k name\n*k : v\n", {"{\"a\": \"name\", \"name\": \"v\"}"}},
      {"alias key of a mapping", "a: &m {x: 1}\n*m : v\n", {"{\"a\": {\"x\": i:1}, \"m\": \"v\"}"}},
      {"repeated key keeps its first place", "b: 1\na: 2\nb: 3\n", {"{\"b\": i:3, \"a\": i:2}"}},
      {"<< is an ordinary key",
       "base: &b {x: 1}\nm:\n  <<: *b\n  y: 2\n",
       {"{\"base\": {\"x\": i:1}, \"m\": {\"<<\": {\"x\": i:1}, \"y\": i:2}}"}},
      {"tag on a collection is ignored", "!!set {a: 1}\n", {"{\"a\": i:1}"}},
      {"scalar values are typed",
       "[1, '1', true, ~, 1.5, !!str 2]\n",
       {"[i:1, \"1\", true, ~, f:1.5, \"2\"]"}},
      {"value whose typing fails ends the conversion",
       "a: !!int x\n",
       {"error: yaml: cannot decode !!str `x` as a !!int"}},
      {"empty value", "a:\nb: \n", {"{\"a\": ~, \"b\": ~}"}},
      {"anchor in an earlier document",
       "a: &x {k: 1}\n---\nb: *x\n",
       {"{\"a\": {\"k\": i:1}}", "{\"b\": {\"k\": i:1}}"}},
      {"anchor two documents back, then redefined",
       "a: &x [1]\n---\nb: &y 2\n---\nc: *x\n---\nd: &x 3\n---\ne: *x\n",
       {"{\"a\": [i:1]}", "{\"b\": i:2}", "{\"c\": [i:1]}", "{\"d\": i:3}", "{\"e\": i:3}"}},
      {"anchor redefined", "- &x 1\n- *x\n- &x 2\n- *x\n", {"[i:1, i:1, i:2, i:2]"}},
      {"alias before its anchor",
       "a: *x\nb: &x 1\n",
       {"error: yaml: unknown anchor 'x' referenced"}},
  };
  for (const auto& c : cases) {
    // The result must not depend on how the input is cut up. Size 1 is the smallest possible
    // piece, 3 cuts at places unrelated to the tokens, and 65536 is longer than any input in this
    // table.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{65536}}) {
      // All rows share one EXPECT_EQ line, so the trace is what tells which row and chunk size
      // failed.
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(readAll(c.input, chunk), c.want);
    }
  }
}

// Merge keys as kubectl's YAML 1.1 reading applies them: at the place of the key, each
// merged entry replaces what its key held; later keys replace merged ones in turn; of a
// list, earlier mappings win. The key keeps the place it was first given.
TEST(YamlToData, MergeKeysWhenAsked) {
  // Ends in a newline so that a row can append its next root entry, or a "---" separator,
  // directly.
  const std::string base = "b: &b {type: string, maxLength: 3}\n";
  // Both mappings hold a with different values, which shows who wins, while c and b exist in only
  // one each. The expected order a, b, c also fixes the order of work: y is applied first and
  // gives a: 2, b: 2, then x replaces a in place and appends c. Applying x first would give a, c,
  // b.
  const std::string two = "x: &x {a: 1, c: 1}\ny: &y {a: 2, b: 2}\n";
  // The expected text of base, with a trailing comma and space so that "m" can follow. The row for
  // the root mapping has nothing after it and cuts those two characters off with substr.
  const std::string b = "\"b\": {\"type\": \"string\", \"maxLength\": i:3}, ";
  const std::string xy = "\"x\": {\"a\": i:1, \"c\": i:1}, \"y\": {\"a\": i:2, \"b\": i:2}, ";
  // Shared by the rows whose merge value is neither a mapping nor a list made up only of mappings.
  // An alias of a list belongs here as well: a list is accepted only when written in place,
  // although its items may be aliases.
  const std::string mapOnly =
      "error: yaml: map merge requires map or sequence of maps as the value";
  const std::vector<Case> cases = {
      {"an alias of a mapping",
       base + "m: {<<: *b}\n",
       {"{" + b + "\"m\": {\"type\": \"string\", \"maxLength\": i:3}}"}},
      {"a key after the merge key wins",
       base + "m: {<<: *b, type: integer}\n",
       {"{" + b + "\"m\": {\"type\": \"integer\", \"maxLength\": i:3}}"}},
      {"a key before the merge key is replaced",
       base + "m: {type: integer, <<: *b}\n",
       {"{" + b + "\"m\": {\"type\": \"string\", \"maxLength\": i:3}}"}},
      {"a list: earlier mappings win",
       two + "m: {<<: [*x, *y]}\n",
       {"{" + xy + "\"m\": {\"a\": i:1, \"b\": i:2, \"c\": i:1}}"}},
      {"a list and keys around it",
       two + "m: {a: 0, <<: [*x, *y], c: 3}\n",
       {"{" + xy + "\"m\": {\"a\": i:1, \"b\": i:2, \"c\": i:3}}"}},
      {"a mapping written in place, in block style",
       "m:\n  <<:\n    a: 1\n  b: 2\n",
       {"{\"m\": {\"a\": i:1, \"b\": i:2}}"}},
      {"merges within merged mappings",
       "x: &x {a: 1}\ny: &y {<<: *x, b: 2}\nm: {<<: [*y, {c: 3}]}\n",
       {"{\"x\": {\"a\": i:1}, \"y\": {\"a\": i:1, \"b\": i:2}, "
        "\"m\": {\"c\": i:3, \"a\": i:1, \"b\": i:2}}"}},
      {"a merge key tagged !!merge",
       base + "m: {!!merge <<: *b}\n",
       {"{" + b + "\"m\": {\"type\": \"string\", \"maxLength\": i:3}}"}},
      {"an empty list merges nothing", "m: {<<: [], a: 1}\n", {"{\"m\": {\"a\": i:1}}"}},
      {"the root mapping merges too",
       base + "---\n<<: *b\nk: v\n",
       {"{" + b.substr(0, b.size() - 2) + "}",
        "{\"type\": \"string\", \"maxLength\": i:3, \"k\": \"v\"}"}},
      {"a quoted << is an ordinary key",
       base + "m: {'<<': *b}\n",
       {"{" + b + "\"m\": {\"<<\": {\"type\": \"string\", \"maxLength\": i:3}}}"}},
      {"an alias of the scalar << is an ordinary key",
       "k: &k <<\nm: {*k : 1}\n",
       {"{\"k\": \"<<\", \"m\": {\"<<\": i:1}}"}},
      {"a scalar", "m: {<<: 1}\n", {mapOnly}},
      {"nothing", "m: {<<: }\n", {mapOnly}},
      {"an alias of a list", "l: &l [{a: 1}]\nm: {<<: *l}\n", {mapOnly}},
      {"a list holding a scalar after a mapping", base + "m: {<<: [*b, 1]}\n", {mapOnly}},
      {"a list of lists", "m: {<<: [[{a: 1}]]}\n", {mapOnly}},
      {"the mapping itself",
       "m: &m {<<: *m}\n",
       {"error: yaml: anchor 'm' refers to a collection that contains it"}},
      {"the mapping itself in a list",
       "m: &m {<<: [{a: 1}, *m]}\n",
       {"error: yaml: anchor 'm' refers to a collection that contains it"}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{65536}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      // The expected key order is part of the comparison. For [*y, {c: 3}] the last item is merged
      // first, so c comes before the a and b that y brings.
      EXPECT_EQ(readAll(c.input, chunk, ReadOptions{.mergeKeys = true}), c.want);
    }
  }
  // Without the option, << stays an ordinary key, and what it holds is never looked at.
  EXPECT_EQ(readAll(base + "m: {type: integer, <<: *b}\n"),
            Docs{"{" + b +
                 "\"m\": {\"type\": \"integer\", \"<<\": {\"type\": \"string\", "
                 "\"maxLength\": i:3}}}"});
  // The same input fails in the table above, where merging is on; here the scalar is simply the
  // value of the key.
  EXPECT_EQ(readAll("m: {<<: 1}\n"), Docs{"{\"m\": {\"<<\": i:1}}"});
}

// Anchors last from one document to the next within a stream, as the first table shows, but must
// end with it. If they were kept in state that outlives a single readAll call, the second input
// would find x and give 1 instead of the error.
TEST(YamlToData, AnchorsDoNotCrossInputs) {
  EXPECT_EQ(readAll("a: &x 1\n"), Docs{"{\"a\": i:1}"});
  EXPECT_EQ(readAll("b: *x\n"), Docs{"error: yaml: unknown anchor 'x' referenced"});
}

TEST(YamlToData, EveryAliasIsAnIndependentCopy) {
  testing::StringStream in("a: &m {x: 1}\nb: *m\nc: *m\n");
  DocumentReader reader(in);
  auto doc = reader.nextDocument();
  // Two checks in one: the outer result must hold no error, and the inner one must hold a
  // document, since an empty inner value means the end of the stream. ASSERT stops the test here,
  // because the lines below dereference both.
  ASSERT_TRUE(doc && *doc);
  auto value = yamlToData(**doc);
  ASSERT_TRUE(value);
  const MapPtr& root = value->asMap();
  // These copy the pointer and not the mapping, so a change made through b is visible in the tree
  // under value.
  const MapPtr a = root->find("a")->asMap();
  const MapPtr b = root->find("b")->asMap();
  const MapPtr c = root->find("c")->asMap();
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(b.get(), c.get());
  // Changes one copy after the conversion. The key must appear under "b" alone; if the aliases
  // shared the anchored mapping, it would show up under "a" and "c" too.
  b->Set("added", DataValue::integer(2));
  EXPECT_EQ(testing::canonical(*value),
            "{\"a\": {\"x\": i:1}, \"b\": {\"x\": i:1, \"added\": i:2}, \"c\": {\"x\": i:1}}");
}

// Small inputs that expand enormously must end in an error instead of using up time or memory,
// while a single large copy must still pass.
TEST(YamlToData, AliasExpansionIsBounded) {
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level lists ten aliases of the level before it. With ten scalars in a, b stands for 100
  // and i, eight levels up, for 10^9, from an input of only a few hundred bytes.
  for (char level = 'b'; level <= 'i'; ++level) {
    // level - 1 is an int after promotion, so the cast turns it back into the one-character name
    // of the previous anchor.
    std::string prev(1, static_cast<char>(level - 1));
    laughs += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  // Few values, but the indented text of each copy grows with the square of the depth.
  const std::string tree = std::string(3000, '[') + std::string(3000, ']');
  std::string copies = "a: &a " + tree + "\nb: [*a";
  // Starts at 1 because the first *a is already in the text, which makes fifty copies. They hold
  // only 50 * 3000 = 150,000 sequences, so this row depends on the depth being charged and not
  // just the number of values.
  for (int i = 1; i < 50; ++i) copies += ", *a";
  copies += "]\n";
  // The row with one copy of the deep tree is the counterpart of the fifty: it must convert in
  // full, which shows that depth alone is not refused.
  const std::vector<Case> cases = {
      {"billion laughs", laughs, {"error: yaml: document is too large after expanding aliases"}},
      {"fifty copies of a deep tree",
       copies,
       {"error: yaml: document is too large after expanding aliases"}},
      {"one copy of a deep tree",
       "a: &a " + tree + "\nb: *a\n",
       {"{\"a\": " + tree + ", \"b\": " + tree + "}"}},
      {"sequence containing its own alias",
       "&a [*a]\n",
       {"error: yaml: anchor 'a' refers to a collection that contains it"}},
      {"mapping containing its own alias",
       "k: &m\n  x: *m\n",
       {"error: yaml: anchor 'm' refers to a collection that contains it"}},
      // As a key the alias only gives its name, so nothing is expanded.
      {"own alias as a key", "&m {*m : 1}\n", {"{\"m\": i:1}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(c.input), c.want);
  }
  // Merging makes no value for the mappings it merges, but each is charged: ten levels
  // that each merge ten of the level below into an empty mapping would take 10^10 steps.
  std::string merges = "a: &a {}\n";
  // Ten levels, b to k, above an empty mapping. The result of every merge is empty, so a bound
  // that counted only the values produced would never trigger.
  for (char level = 'b'; level <= 'k'; ++level) {
    std::string prev(1, static_cast<char>(level - 1));
    merges += std::string(1, level) + ": &" + level + " {<<: [";
    for (int i = 0; i < 10; ++i) merges += (i ? ", *" : "*") + prev;
    merges += "]}\n";
  }
  EXPECT_EQ(readAll(merges, 65536, ReadOptions{.mergeKeys = true}),
            Docs{"error: yaml: document is too large after expanding aliases"});
}

// The outcome of a whole stream, every document converted or every one only checked:
// "ok", or the first error.
std::string firstError(const std::string& input, bool build, ReadOptions options = {}) {
  // Each call has its own stream and reader, so anchors and the expansion already used up start
  // afresh, and a checking run cannot influence the converting run it is compared with.
  testing::StringStream in(input);
  DocumentReader reader(in, options);
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc) return doc.error().text;
    // An empty inner value is the end of the stream, reached only if no document before it failed.
    if (!*doc) return "ok";
    // The converted value is dropped at once; only success or the error text matters. Both
    // branches use the same reader loop, so a difference in outcome can come only from the
    // conversion or the check.
    if (build) {
      if (auto v = yamlToData(**doc); !v) return v.error().text;
    } else {
      if (auto r = checkYamlToData(**doc); !r) return r.error().text;
    }
  }
}

// Runs each input once in each mode and compares the outcomes, so checking must stop with the same
// message as converting and must also accept what converting accepts. Equality alone would hold if
// both wrongly returned "ok", so some outcomes are spelled out at the end.
TEST(YamlToData, CheckingFailsExactlyWhereConvertingFails) {
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Stops at e, low enough for the document to fit. Counting the sequences too, a is 11 values, b
  // is 1 + 10 * 11 = 111, and e is 111,111.
  for (char level = 'b'; level <= 'e'; ++level) {
    std::string prev(1, static_cast<char>(level - 1));
    laughs += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) laughs += (i ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  // *e stands for 111,111 values: each document alone fits, six of them do not.
  std::string sixCopies = laughs;
  // Each added document refers to e in the first one. Six copies come to more than 666,666 values,
  // so the error appears only if the amount used is carried from document to document, in checking
  // as in converting.
  for (int i = 0; i < 6; ++i) sixCopies += "---\n[*e]\n";
  // The last lines of the test refer to rows 0, 6 and 7 by index, so a row inserted or moved here
  // means changing those indexes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a value whose typing fails", "a: 1\nb: [!!int x]\n"},
      {"a bad !!binary value", "a: !!binary '@@'\n"},
      {"a key whose typing fails is no error", "!!int x: 1\n"},
      {"an alias of a key anchored on a failing scalar", "? &k !!int x\n: 1\nb: *k\n"},
      {"a collection holding its own alias", "a: &s [1, *s]\n"},
      {"expansion within one document", laughs + "f: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"},
      {"expansion shared across documents", sixCopies},
      {"nothing wrong", "a: &x {k: [1, 2]}\n---\nb: *x\n"},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(firstError(input, false), firstError(input, true));
  }
  const ReadOptions merging{.mergeKeys = true};
  // Row 0 is also used by index below. In the row of multiplying merges, h reaches a along 10^7
  // paths although each mapping ends up with the single key k, so both modes have to charge for
  // the merging itself in the same way.
  const std::vector<std::pair<const char*, std::string>> merged = {
      {"a merge of a scalar", "a: {<<: 1}\n"},
      {"a merge of a list holding a scalar", "a: &a {k: 1}\nb: {<<: [*a, x]}\n"},
      {"a merge of the mapping itself", "a: &a {<<: *a}\n"},
      {"a merged value whose typing fails", "a: {<<: {k: !!int x}}\n"},
      {"merges within one document", laughs + "f: {<<: [*e, *e]}\n"},
      {"merges that multiply",
       "a: &a {k: 1}\nb: &b {<<: [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]}\n"
       "c: &c {<<: [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]}\n"
       "d: &d {<<: [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]}\n"
       "e: &e {<<: [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]}\n"
       "f: &f {<<: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]}\n"
       "g: &g {<<: [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]}\n"
       "h: &h {<<: [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]}\n"},
      {"nothing wrong", "a: &a {k: 1}\n---\nb: {<<: [*a, {j: 2}]}\n"},
  };
  for (const auto& [name, input] : merged) {
    SCOPED_TRACE(name);
    EXPECT_EQ(firstError(input, false, merging), firstError(input, true, merging));
  }
  // From here on, exact outcomes of the checking mode are pinned: a merge error, a typing error,
  // the shared expansion bound and a clean pass. With the comparisons above, they hold for
  // converting too.
  EXPECT_EQ(firstError(merged[0].second, false, merging),
            "yaml: map merge requires map or sequence of maps as the value");
  EXPECT_EQ(firstError(cases[0].second, false), "yaml: cannot decode !!str `x` as a !!int");
  EXPECT_EQ(firstError(cases[6].second, false),
            "yaml: document is too large after expanding aliases");
  EXPECT_EQ(firstError(cases[7].second, false), "ok");
}

}  // namespace
}  // namespace crdforge
