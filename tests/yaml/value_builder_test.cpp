// Values built straight from the parser's events: the same values, errors and budget as
// the conversion of node trees, where the building hands a document over to the tree
// in its middle, and for the inputs whose size it treats apart (long texts kept with
// the document, containers too large to be held twice). readAll reads each stream both
// ways and fails where they differ; the expectations pin what both give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/string_stream.hpp"
#include "support/yaml_reading.hpp"
#include "yaml/document_reader.hpp"
#include "yaml/yaml_to_data.hpp"

namespace crdforge {
namespace {

using testing::readAll;
using Docs = std::vector<std::string>;

struct Case {
  const char* name;
  std::string input;
  Docs want;
};

TEST(ValueBuilder, HandsOverWhereTheBuilderCannotGoOn) {
  const std::vector<Case> cases = {
      {"an anchor three mappings deep, its key waiting",
       "a:\n  b:\n    c: &x 1\n    d: *x\n  e: 2\nf: 3\n",
       {"{\"a\": {\"b\": {\"c\": i:1, \"d\": i:1}, \"e\": i:2}, \"f\": i:3}"}},
      {"an anchored mapping in a list in a mapping",
       "l:\n- x\n- &y {k: v}\n- *y\nm: 1\n",
       {"{\"l\": [\"x\", {\"k\": \"v\"}, {\"k\": \"v\"}], \"m\": i:1}"}},
      {"a quoted key that reads as null waits for an anchored value",
       "\"null\": &a 1\n~: 2\n",
       {"{\"null\": i:1, \"\": i:2}"}},
      {"a key that typing changes waits for an anchored value",
       "!!binary aGk=: &a 1\n!!int x: *a\n",
       {"{\"hi\": i:1, \"x\": i:1}"}},
      {"an anchored key", "a: 1\n&k b: 2\nc: *k\n", {"{\"a\": i:1, \"b\": i:2, \"c\": \"b\"}"}},
      {"a collection as a key",
       "a: 1\n? [x, y]\n: v\nb: 2\n",
       {"{\"a\": i:1, \"\": \"v\", \"b\": i:2}"}},
      {"a repeated key on both sides of the handover",
       "a: 1\nb: &x 2\na: *x\n",
       {"{\"a\": i:2, \"b\": i:2}"}},
      {"an alias of an earlier document, nothing anchored here",
       "a: &x [1]\n---\nb:\n  c: 1\n  d: *x\n",
       {"{\"a\": [i:1]}", "{\"b\": {\"c\": i:1, \"d\": [i:1]}}"}},
      {"an anchored root", "&r {a: 1}\n---\nb: 2\n", {"{\"a\": i:1}", "{\"b\": i:2}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {size_t{1}, size_t{65536}}) EXPECT_EQ(readAll(c.input, chunk), c.want);
  }
}

TEST(ValueBuilder, TheFirstErrorInDocumentOrderParseErrorsFirst) {
  const std::vector<Case> cases = {
      {"a typing error, then an alias",
       "a: !!int x\nb: &y 1\nc: *y\n",
       {"error: yaml: cannot decode !!str `x` as a !!int"}},
      {"a typing error before a parse error of the same document",
       "a: !!int x\nb: [1\n",
       {"error: yaml: line 1: did not find expected ',' or ']'"}},
      {"a typing error before a parse error of the next document",
       "a: !!int x\n---\nb: [1\n",
       {"error: yaml: cannot decode !!str `x` as a !!int"}},
      {"a typing error after the handover",
       "a: &y 1\nb: !!int x\n",
       {"error: yaml: cannot decode !!str `x` as a !!int"}},
      {"an unknown anchor after a typing error",
       "a: !!int x\nb: *nowhere\n",
       {"error: yaml: unknown anchor 'nowhere' referenced"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(c.input), c.want);
  }
}

// The outcome of a stream read into trees or into values: "ok" or the first error.
std::string outcome(const std::string& input, bool values) {
  testing::StringStream in(input);
  DocumentReader reader(in, ReadOptions{.values = values});
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc) return doc.error().text;
    if (!*doc) return "ok";
    if (auto r = checkYamlToData(**doc); !r) return r.error().text;
  }
}

// A first document of `n` bytes of padding beside `shape`, then one that copies an
// anchored list of 1,000 items 600 times: what the first one adds to the allowance
// decides whether the second fits.
std::string budgetStream(const std::string& shape, size_t n) {
  std::string out = shape + "pad: " + std::string(n, 'x') + "\n---\nl: &l [";
  for (int i = 0; i < 1000; ++i) out += i ? ",1" : "1";
  out += "]\nc: [";
  for (int i = 0; i < 600; ++i) out += i ? ",*l" : "*l";
  return out + "]\n";
}

TEST(ValueBuilder, ADocumentAddsToTheBudgetWhatItsTreeWouldToTheByte) {
  const char* tooLarge = "yaml: document is too large after expanding aliases";
  const std::vector<std::pair<const char*, std::string>> shapes = {
      {"plain", "a: 1\n"},
      {"tags, which a tree stores", "a: !!str 1\nb: !!int 2\nc: !!map {d: e}\n"},
      {"handed over with a key waiting", "a:\n  b: &z 1\n  c: *z\n"},
      {"a text long enough to be kept", "long: " + std::string(70000, 'y') + "\n"},
  };
  for (const auto& [name, shape] : shapes) {
    SCOPED_TRACE(name);
    // The least padding with which the second document fits, as trees count it.
    size_t low = 0;
    size_t high = size_t{8} << 20;
    ASSERT_EQ(outcome(budgetStream(shape, low), false), tooLarge);
    ASSERT_EQ(outcome(budgetStream(shape, high), false), "ok");
    while (high - low > 1) {
      size_t mid = (low + high) / 2;
      bool fits = outcome(budgetStream(shape, mid), false) == "ok";
      (fits ? high : low) = mid;
    }
    EXPECT_EQ(outcome(budgetStream(shape, low), true), tooLarge);
    EXPECT_EQ(outcome(budgetStream(shape, high), true), "ok");
  }
}

TEST(ValueBuilder, RepeatedKeysOfAWideMapping) {
  // Past 16 entries repeats are found by a table of hashes of its own: a repeat keeps
  // the first one's place and takes the last value, as in a tree's mapping.
  std::string input;
  std::string want = "{";
  for (int i = 0; i < 40; ++i) input += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  input += "k5: five\nk0: zero\nk5: again\n";
  for (int i = 0; i < 40; ++i) {
    std::string value = i == 0 ? "\"zero\"" : i == 5 ? "\"again\"" : "i:" + std::to_string(i);
    want += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + value;
  }
  EXPECT_EQ(readAll(input), Docs{want + "}"});
}

TEST(ValueBuilder, LongTextsAndLargeContainers) {
  // Texts long enough to be kept with the document rather than copied, among short ones
  // and across documents; a list and a mapping whose staged items are given back as
  // they move into the container.
  std::string a(70000, 'a');
  std::string b(200000, 'b');
  EXPECT_EQ(
      readAll("x: " + a + "\ny: short\nz: " + b + "\n---\n- " + a + "\n"),
      (Docs{"{\"x\": \"" + a + "\", \"y\": \"short\", \"z\": \"" + b + "\"}", "[\"" + a + "\"]"}));
  // Past 16 MiB of staged values: over a million, at 16 bytes a value.
  std::string list = "[";
  std::string want = "[";
  for (int i = 0; i < 1100000; ++i) {
    list += i ? ",7" : "7";
    want += i ? ", i:7" : "i:7";
  }
  EXPECT_EQ(readAll("a: " + list + "]\n"), Docs{"{\"a\": " + want + "]}"});
  std::string map;
  std::string wantMap = "{";
  for (int i = 0; i < 750000; ++i) {
    map += "k" + std::to_string(i) + ": " + std::to_string(i % 10) + "\n";
    wantMap += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": i:" + std::to_string(i % 10);
  }
  EXPECT_EQ(readAll(map), Docs{wantMap + "}"});
}

}  // namespace
}  // namespace crdforge
