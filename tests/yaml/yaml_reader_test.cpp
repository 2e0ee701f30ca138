// The reader as its callers see it: documents, directives, encodings, limits and the
// exact error texts with their line parts, over every chunk size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/string_stream.hpp"
#include "support/yaml_reading.hpp"
#include "yaml/document_reader.hpp"

namespace crdforge {
namespace {

using testing::readAll;
using Docs = std::vector<std::string>;
using namespace std::string_literals;

// The small sizes cut tokens, line ends and multi-byte characters at many places; a size of 1 cuts
// each of them everywhere. With the two large ones, most inputs here arrive in a single chunk.
constexpr size_t kChunks[] = {1, 2, 3, 7, 4096, 65536};

// One stream and what reading it gives: an entry for each document in order and, if the stream
// fails, a last entry with the error. Documents before the failure are thus part of the
// expectation. The name is a bare pointer, so it should be a literal that outlives the table.
struct Case {
  const char* name;
  std::string input;
  Docs want;
};

// Reads each input once for every chunk size and wants the same list each time. A mismatch doesn't
// stop the loops, so the trace shows whether a case fails at one size or at all of them.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    for (size_t chunk : kChunks) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(readAll(c.input, chunk), c.want);
    }
  }
}

// "---" opens a document even when nothing follows, and an empty document reads as null, written
// "~". Blank lines and comments alone open none, so their list is empty.
TEST(YamlReader, DocumentBoundaries) {
  runCases({
      {"empty input", "", {}},
      {"only blank lines and comments", "\n# a comment\n\n   # another\n", {}},
      {"only ---", "---", {"~"}},
      {"a document and a last ---", "a: 1\n---\n", {"{\"a\": i:1}", "~"}},
      {"--- then ---", "---\n---\n", {"~", "~"}},
      {"separated by ... and ---", "a\n...\n---\nb\n...\n---\nc\n", {"\"a\"", "\"b\"", "\"c\""}},
      {"repeated ... between documents", "a\n...\n...\n---\nb\n", {"\"a\"", "\"b\""}},
      {"content after ... without ---",
       "a\n...\nb\n",
       {"\"a\"", "error: yaml: line 2: did not find expected <document start>"}},
      {"directive without ---",
       "%YAML 1.1\na: 1\n",
       {"error: yaml: line 1: did not find expected <document start>"}},
      {"%YAML 1.1 accepted", "%YAML 1.1\n---\na: 1\n", {"{\"a\": i:1}"}},
      {"%YAML 1.2 rejected",
       "%YAML 1.2\n---\na: 1\n",
       {"error: yaml: found incompatible YAML document"}},
      {"%YAML 1.2 before the second document",
       "a\n...\n%YAML 1.2\n---\nb\n",
       {"\"a\"", "error: yaml: line 2: found incompatible YAML document"}},
      {"duplicate %YAML",
       "%YAML 1.1\n%YAML 1.1\n---\na\n",
       {"error: yaml: line 1: found duplicate %YAML directive"}},
      {"duplicate %TAG",
       "%TAG !e! tag:e.com:\n%TAG !e! tag:f.com:\n---\na\n",
       {"error: yaml: line 1: found duplicate %TAG directive"}},
      {"unknown directive", "%FOO bar\n---\na\n", {"error: yaml: found unknown directive name"}},
      {"%TAG handle expanded", "%TAG !e! tag:yaml.org,2002:\n---\n!e!int \"12\"\n", {"i:12"}},
      {"undefined tag handle", "!e!int 12\n", {"error: yaml: found undefined tag handle"}},
      {"verbatim standard tag", "!<tag:yaml.org,2002:int> \"7\"\n", {"i:7"}},
      {"non-specific tag counts as none", "! 12\n", {"i:12"}},
      {"directives right after a document",
       "k: 'a'\n%YAML 1.1\n---\nb\n",
       {"{\"k\": \"a\"}", "\"b\""}},
      // The directive is scanned before the document ends, so its texts must survive the
      // hand-over of the document's texts.
      {"%TAG right after a document",
       "k: 'a'\n%TAG !x! tag:yaml.org,2002:\n---\n!x!int \"12\"\n",
       {"{\"k\": \"a\"}", "i:12"}},
      // A top-level plain scalar goes on over a line that starts with '%'.
      {"'%' continuing a plain scalar", "a\n%YAML 1.1\n---\nb\n", {"\"a %YAML 1.1\"", "\"b\""}},
      {"a later document with its own %TAG",
       "a\n...\n%TAG !x! tag:yaml.org,2002:\n---\n!x!str 1\n",
       {"\"a\"", "\"1\""}},
  });
}

// The expected texts hold the value's characters raw between quotes, without escaping them again,
// so a line feed in the value is a line feed in the expectation.
TEST(YamlReader, ScalarStylesAndEscapes) {
  // When folding, a single line break becomes a blank, and a break followed by an empty line
  // becomes one line feed. The row with every one-character escape begins with a zero byte, so its
  // expectation is a std::string literal; a plain one would end at that byte.
  runCases({
      {"plain folding", "a: one\n  two\n\n  three\n", {"{\"a\": \"one two\nthree\"}"}},
      {"single quotes", "'it''s'\n", {"\"it's\""}},
      {"double-quoted escapes",
       "\"a\\tb\\n\\x41\\u00e9\\U0001F600\\\\\\\"\"\n",
       {"\"a\tb\nA\xc3\xa9\xf0\x9f\x98\x80\\\"\""}},
      {"escaped single quote accepted", "\"\\'\"\n", {"\"'\""}},
      {"every one-character escape",
       "\"\\0\\a\\b\\t\\\t\\n\\v\\f\\r\\e\\ \\\"\\\\\\N\\_\\L\\P\"\n",
       {"\"\0\a\b\t\t\n\v\f\r\x1b \"\\\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9\""s}},
      {"escaped line break joins", "\"a\\\n   b\"\n", {"\"ab\""}},
      {"literal keeps breaks", "a: |\n  x\n  y\n", {"{\"a\": \"x\ny\n\"}"}},
      {"folded folds", "a: >\n  x\n  y\n\n  z\n", {"{\"a\": \"x y\nz\n\"}"}},
      {"strip and keep", "a: |-\n  x\n\nb: |+\n  y\n\n", {"{\"a\": \"x\", \"b\": \"y\n\n\"}"}},
      {"slash escape rejected", "\"a\\/b\"\n", {"error: yaml: found unknown escape character"}},
      {"bad hex digit", "\"\\x4G\"\n", {"error: yaml: did not find expected hexdecimal number"}},
      {"surrogate escape",
       "\"\\uD800\"\n",
       {"error: yaml: found invalid Unicode character escape code"}},
      {"beyond U+10FFFF",
       "\"\\U00110000\"\n",
       {"error: yaml: found invalid Unicode character escape code"}},
      {"indentation indicator 0",
       "a: |0\n  x\n",
       {"error: yaml: found an indentation indicator equal to 0"}},
      {"tabs separate tokens", "a:\tb\nl:\n-\tc\n", {"{\"a\": \"b\", \"l\": [\"c\"]}"}},
      {"comment needs a blank before it",
       "a: 'x'#c\n",
       {"error: yaml: found character that cannot start any token"}},
      {"# inside a plain scalar", "a: b#c # d\n", {"{\"a\": \"b#c\"}"}},
      {"CRLF line breaks", "a: 1\r\nb: |\r\n  x\r\n", {"{\"a\": i:1, \"b\": \"x\n\"}"}},
      {"multi-line flow mapping key", "{ multi\n  line: v }\n", {"{\"multi line\": \"v\"}"}},
      {"JSON-like key without a blank", "{\"a\":1}\n", {"{\"a\": i:1}"}},
  });
}

// Covers the detection of the encoding, the refusal of malformed or forbidden characters, and the
// order in which such faults are told. The UTF-16 inputs must give the same text as the UTF-8 one,
// since the values come out as UTF-8.
TEST(YamlReader, Encodings) {
  const std::string want = "{\"k\": \"\xc3\xa9\xf0\x9f\x98\x80\"}";
  // "k: é😀\n" in four forms.
  const std::string utf8 = "k: \xc3\xa9\xf0\x9f\x98\x80\n";
  // The zero bytes would end the literal, so its length is given: seven units of two bytes make
  // 14. The emoji, U+1F600, takes two of them: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
  // give 0xD83D and whose lower ten give 0xDE00.
  const std::string le =
      std::string("\xff\xfe", 2) + std::string("k\0:\0 \0\xe9\0\x3d\xd8\x00\xde\n\0", 14);
  // The same seven units with the high byte first.
  const std::string be =
      std::string("\xfe\xff", 2) + std::string("\0k\0:\0 \0\xe9\xd8\x3d\xde\x00\0\n", 14);
  // Without its byte order mark the UTF-16 text is taken as UTF-8, and the zero after "k" is
  // refused as a control character. Errors of this layer carry no line part, not even for the
  // broken byte on the third line in the last row.
  runCases({
      {"UTF-8", utf8, {want}},
      {"UTF-8 with BOM", "\xef\xbb\xbf" + utf8, {want}},
      {"UTF-16LE with BOM", le, {want}},
      {"UTF-16BE with BOM", be, {want}},
      {"UTF-16LE without BOM", le.substr(2), {"error: yaml: control characters are not allowed"}},
      {"control character", "a: \x01\n", {"error: yaml: control characters are not allowed"}},
      {"control character in a comment",
       "a: 1 # \x7f\n",
       {"error: yaml: control characters are not allowed"}},
      {"invalid leading octet", "a: \xff\n", {"error: yaml: invalid leading UTF-8 octet"}},
      {"invalid trailing octet", "a: \xc3\x28\n", {"error: yaml: invalid trailing UTF-8 octet"}},
      {"overlong form", "a: \xc0\x80\n", {"error: yaml: invalid length of a UTF-8 sequence"}},
      {"encoded surrogate", "a: \xed\xa0\x80\n", {"error: yaml: invalid Unicode character"}},
      {"truncated sequence", "a: \xc3", {"error: yaml: incomplete UTF-8 octet sequence"}},
      {"continuation octet first", "a: \x80\n", {"error: yaml: invalid leading UTF-8 octet"}},
      {"lead octet beyond U+10FFFF",
       "a: \xf5\x80\x80\x80\n",
       {"error: yaml: invalid Unicode character"}},
      // Too few octets is told before the bad one among them.
      {"truncated before a bad octet",
       "a: \xe2\x41",
       {"error: yaml: incomplete UTF-8 octet sequence"}},
      {"odd UTF-16 length", le + "x", {"error: yaml: incomplete UTF-16 character"}},
      {"lone low surrogate",
       std::string("\xff\xfe\x00\xdc", 4),
       {"error: yaml: unexpected low surrogate area"}},
      {"high surrogate without low",
       std::string("\xff\xfe\x00\xd8x\0", 6),
       {"error: yaml: expected low surrogate area"}},
      {"high surrogate at the end",
       std::string("\xff\xfe\x00\xd8", 4),
       {"error: yaml: incomplete UTF-16 surrogate pair"}},
      // Long lines, so that the bytes sit inside the blocks that are checked at once.
      {"control character deep in a line",
       "key: \"" + std::string(40, 'x') + "\x1f\"\n",
       {"error: yaml: control characters are not allowed"}},
      {"DEL deep in a line",
       "key:\t" + std::string(40, 'x') + "\x7f\n",
       {"error: yaml: control characters are not allowed"}},
      {"non-ASCII deep in a line",
       "key:\t" + std::string(40, 'x') + "\xc3\xa9\r\n",
       {"{\"key\": \"" + std::string(40, 'x') + "\xc3\xa9\"}"}},
      {"broken byte right after an escape",
       "k: \"a\\\x01\"\n",
       {"error: yaml: control characters are not allowed"}},
      {"unclosed quote at the real end",
       "k: \"abc",
       {"error: yaml: found unexpected end of stream"}},
      // The documents before a broken byte are still handed over.
      {"broken byte in the second document",
       "a: 1\n---\nb: \x01\n",
       {"{\"a\": i:1}", "error: yaml: control characters are not allowed"}},
  });
  // The input is checked many bytes at a time: a refused byte is found at every offset
  // of those blocks, and a line of allowed ones around it changes nothing.
  std::vector<Case> offsets;
  // The text before the run is six bytes long, so the byte under test lands at every offset from 6
  // to 76.
  for (size_t n = 0; n <= 70; ++n) {
    std::string line = "key: \"" + std::string(n, 'x');
    // The refused byte comes right after the run and before the closing quote, so no other error
    // can be met first.
    offsets.push_back({"DEL after a run",
                       line + "\x7f\"\n",
                       {"error: yaml: control characters are not allowed"}});
    // The counterpart that must pass: a tab lies in the same low range as the refused control
    // characters but is allowed, and it has to stay in the value.
    offsets.push_back(
        {"tab after a run", line + "\t\"\n", {"{\"key\": \"" + std::string(n, 'x') + "\t\"}"}});
  }
  // The 71 lengths give 142 cases, each read at six chunk sizes.
  runCases(offsets);
}

TEST(YamlReader, ErrorTextsAndLines) {
  // An error inside a collection names the line where the collection opens, not where the trouble
  // is. For the missing '-' indicator the sequence starts on the third line, which is 2 when
  // counted from 0, although the offending "b: 1" is on the fourth.
  runCases({
      {"a: b: c on the first line",
       "a: b: c\n",
       {"error: yaml: mapping values are not allowed in this context"}},
      {"a: b: c on the third line",
       "x: 1\ny: 2\na: b: c\n",
       {"error: yaml: line 3: mapping values are not allowed in this context"}},
      {"did not find expected key",
       "---\na:\n  b: 1\n c: 2\n",
       {"error: yaml: line 1: did not find expected key"}},
      {"did not find expected '-' indicator",
       "x: 1\nl:\n  - a\n  b: 1\n",
       {"error: yaml: line 2: did not find expected '-' indicator"}},
      {"did not find expected node content",
       "x: 1\nkey: ]\n",
       {"error: yaml: line 1: did not find expected node content"}},
      {"tab indentation",
       "a:\n\tb: 2\n",
       {"error: yaml: line 2: found character that cannot start any token"}},
      {"could not find expected ':'",
       "a: 1\nb\nc: 2\n",
       {"error: yaml: line 2: could not find expected ':'"}},
      {"unclosed quote, stream ends on the first line",
       "a: 'abc",
       {"error: yaml: found unexpected end of stream"}},
      // The quote opens on line 0, so the problem position (the end, on line 1) counts.
      {"unclosed quote, stream ends on the second line",
       "a: 'abc\n",
       {"error: yaml: line 2: found unexpected end of stream"}},
      {"unclosed quote on the second line",
       "x: 1\na: \"abc\n",
       {"error: yaml: line 2: found unexpected end of stream"}},
      {"unclosed flow sequence",
       "x: 1\na: [b, c\n",
       {"error: yaml: line 1: did not find expected ',' or ']'"}},
      {"unclosed flow mapping",
       "x: 1\na: {b: 1 c\n",
       {"error: yaml: line 1: did not find expected ',' or '}'"}},
      {"block entry after a value",
       "a: - b\n",
       {"error: yaml: block sequence entries are not allowed in this context"}},
      {"reserved indicator",
       "x: 1\na: @b\n",
       {"error: yaml: line 2: found character that cannot start any token"}},
      {"alias to an unknown anchor",
       "a: *nope\n",
       {"error: yaml: unknown anchor 'nope' referenced"}},
  });
}

// A key may be 1024 characters long and no more. One character further, the scanner stops waiting
// for the ':', and as a key is required at this indentation, that is an error.
TEST(YamlReader, SimpleKeyLength) {
  std::string k1024(1024, 'k');
  std::string k1025(1025, 'k');
  // The line before the key has two uses: it opens the mapping in which a key is then required,
  // and it moves the error off the first line, where the line number would be left out.
  runCases({
      {"key of 1024 characters",
       "a: 1\n" + k1024 + ": v\n",
       {"{\"a\": i:1, \"" + k1024 + "\": \"v\"}"}},
      {"key of 1025 characters",
       "a: 1\n" + k1025 + ": v\n",
       {"error: yaml: line 2: could not find expected ':'"}},
  });
}

// Most keys are settled by the ':' right after them, and most flow entries by the ','
// or bracket right after them; these are the shapes around those two short cuts.
TEST(YamlReader, KeysAndEntriesSettledByTheCharacterAfterThem) {
  // A quoted key may be followed by ':' without a blank, as in "g":h. In a flow sequence a pair
  // becomes a mapping of its own, and in a flow mapping a key without a value gets null. A
  // collection used as a key is read as the empty key.
  runCases({
      {"flow entries, some of them single-pair mappings",
       "[a, b: c, \"d\", 'e': f, \"g\":h, [i], {j: k}, l]\n",
       {"[\"a\", {\"b\": \"c\"}, \"d\", {\"e\": \"f\"}, {\"g\": \"h\"}, [\"i\"], {\"j\": "
        "\"k\"}, \"l\"]"}},
      {"flow mapping keys with and without values",
       "{a: 1, \"b\":2, c, 'd' : 3, e}\n",
       {"{\"a\": i:1, \"b\": i:2, \"c\": ~, \"d\": i:3, \"e\": ~}"}},
      {"a key inside a collection that is itself a key", "{[a]: b}\n", {"{\"\": \"b\"}"}},
      {"a key whose ':' ends the input", "a:", {"{\"a\": ~}"}},
      {"a key and its ':' after a tab",
       "-\tb: c\n",
       {"error: yaml: found a tab character that violates indentation"}},
      {"a plain scalar over two lines before a ':'",
       "a b\nc: d\n",
       {"error: yaml: line 2: mapping values are not allowed in this context"}},
      {"a quoted key over two lines in a flow mapping", "{\"a\n b\": c}\n", {"{\"a b\": \"c\"}"}},
      {"a required key that is not one",
       "a: 1\nb c\nd: 2\n",
       {"error: yaml: line 2: could not find expected ':'"}},
  });
}

// A plain value mostly ends with its line, which the scanner settles by a look at the
// next line's indentation; these are the next lines that look alike but decide otherwise.
TEST(YamlReader, PlainValuesAndTheLineAfterThem) {
  // What counts is how deep the next line is compared with the key. A deeper line continues the
  // value with a blank between; one as deep as the key ends it and must itself be a key, so a lone
  // "y" there fails. At the top level there is no key to compare with, so "x" and "y" join. The
  // tab error names the line where the value starts, the second, not the one with the tab.
  runCases({
      {"keys at the same indentation",
       "a:\n  b: x\n  c: y\n",
       {"{\"a\": {\"b\": \"x\", \"c\": \"y\"}}"}},
      {"a deeper line goes on", "a: x\n  y\nb: z\n", {"{\"a\": \"x y\", \"b\": \"z\"}"}},
      {"a line as deep as the key ends it",
       "a:\n  b: x\n  y\n",
       {"error: yaml: line 3: could not find expected ':'"}},
      {"a comment line", "a: x\n# c\nb: y\n", {"{\"a\": \"x\", \"b\": \"y\"}"}},
      {"an empty line", "a: x\n\nb: y\n", {"{\"a\": \"x\", \"b\": \"y\"}"}},
      {"a tab in the next indentation",
       "a:\n  b: x\n\tc: y\n",
       {"error: yaml: line 2: found a tab character that violates indentation"}},
      {"line ends of two bytes", "a: x\r\nb: y\r\n", {"{\"a\": \"x\", \"b\": \"y\"}"}},
      {"at the top level the next line goes on", "x\ny\n", {"\"x y\""}},
      {"sequence entries", "a:\n- x\n- y\nb: 1\n", {"{\"a\": [\"x\", \"y\"], \"b\": i:1}"}},
      {"a document marker after a value",
       "a: x\n---\nb: y\n",
       {"{\"a\": \"x\"}", "{\"b\": \"y\"}"}},
      {"the end of the input after the line feed", "a:\n  b: x\n", {"{\"a\": {\"b\": \"x\"}}"}},
  });
}

// Takes the first n bytes of a sample text and puts them in seven surroundings, each ending the
// run in another way: a comment, further blanks, a ':', a quote, a flow indicator, a continuation
// line or a line of a block scalar. The sample starts with "ab", so no prefix reads as a number or
// a special word, and it has a two-byte character near its start to break up the ASCII run.
TEST(YamlReader, PlainScalarsOfEveryLengthEndWhereTheyShould) {
  // Long runs and lines are scanned many bytes at a time, so every length up to a few
  // such steps meets each way a run ends at every position of a step.
  const std::string words = "ab cd\xc3\xa9 fg hi jk lm no pq rs tu vw xy z0 12 34 56 78 9a";
  std::vector<Case> cases;
  for (size_t n = 1; n <= 48; ++n) {
    std::string t = words.substr(0, n);
    // A prefix ending in a blank is left out because a plain scalar loses trailing blanks, so the
    // expected text would be wrong. The test of the high bit drops n = 6, which cuts the two-byte
    // character in half, and also n = 7, which ends with its second byte.
    if (t.back() == ' ' || (static_cast<unsigned char>(t.back()) & 0x80) != 0) continue;
    // The '#' starts a comment only because a blank stands before it, and that blank isn't part of
    // the value.
    cases.push_back({"comment after", "a: " + t + " # c\n", {"{\"a\": \"" + t + "\"}"}});
    // Blanks inside a scalar are kept as they are, both of them, so the scan may not end at the
    // first nor merge the two.
    cases.push_back({"two blanks inside", "a: " + t + "  x\n", {"{\"a\": \"" + t + "  x\"}"}});
    cases.push_back({"key", t + ": v\n", {"{\"" + t + "\": \"v\"}"}});
    cases.push_back({"quoted key and value",
                     "\"" + t + "\": '" + t + "'\n",
                     {"{\"" + t + "\": \"" + t + "\"}"}});
    // The second item has a ':' with no blank after it, which in a plain scalar is ordinary text.
    // The item must therefore stay one string and not become a pair.
    cases.push_back(
        {"flow items", "[" + t + ", " + t + ":x]\n", {"[\"" + t + "\", \"" + t + ":x\"]"}});
    // The line break folds into one blank, and the indentation of the second line disappears.
    cases.push_back(
        {"next line", "a: " + t + "\n  " + t + "\n", {"{\"a\": \"" + t + " " + t + "\"}"}});
    // The first line sets the block's indentation to two blanks. The middle line has six, so four
    // of them belong to the text.
    cases.push_back({"literal lines",
                     "a: |\n  " + t + "\n      " + t + "\n  " + t + "\n",
                     {"{\"a\": \"" + t + "\n    " + t + "\n" + t + "\n\"}"}});
  }
  // A simple key is limited in characters, not bytes.
  std::string wide1024 = "k", wide1025 = "k\xc3\xa9";
  // One "k" and 1023 two-byte characters make 1024 characters in 2047 bytes: within the limit only
  // if characters are counted.
  for (int i = 0; i < 1023; ++i) wide1024 += "\xc3\xa9";
  // Already holds "k" and one two-byte character; adding the other string without its "k" brings
  // it to 1 + 1 + 1023 = 1025 characters.
  wide1025 += wide1024.substr(1);
  cases.push_back({"key of 1024 characters, 1023 of them of two bytes",
                   wide1024 + ": v\n",
                   {"{\"" + wide1024 + "\": \"v\"}"}});
  cases.push_back({"key of 1025 characters, 1024 of them of two bytes",
                   "a: 1\n" + wide1025 + ": v\n",
                   {"error: yaml: line 2: could not find expected ':'"}});
  runCases(cases);
}

// The depth limit is the same for both notations: 10000 nested collections are read and one more
// is an error. The wanted list for 10001 holds nothing but the error, so no part of the document
// is handed over.
TEST(YamlReader, NestingLimits) {
  // The innermost pair of brackets is an empty sequence, so n is exactly the number of levels.
  auto flow = [](size_t n) { return std::string(n, '[') + std::string(n, ']') + "\n"; };
  // Each "- " on the same line opens another sequence inside the one before: n = 2 gives "- - x",
  // read as [["x"]]. The scalar at the bottom doesn't count as a level, since 10000 dashes still
  // pass.
  auto block = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "- ";
    return s + "x\n";
  };
  for (size_t chunk : {size_t{7}, size_t{65536}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(readAll(flow(10000), chunk), Docs{std::string(10000, '[') + std::string(10000, ']')});
    EXPECT_EQ(readAll(flow(10001), chunk), Docs{"error: yaml: exceeded max depth of 10000"});
    EXPECT_EQ(readAll(block(10000), chunk),
              Docs{std::string(10000, '[') + "\"x\"" + std::string(10000, ']')});
    EXPECT_EQ(readAll(block(10001), chunk), Docs{"error: yaml: exceeded max depth of 10000"});
  }
}

// A failing read must win over whatever the scanner would make of the text received so far:
// nothing at all, a whole document, an open quote or an unfinished block scalar.
TEST(YamlReader, ReadErrorBecomesInputError) {
  // A read that fails inside a token is reported as such, not as a token cut short.
  for (const char* text : {"", "a: 1\n", "k: \"abc", "k: |\n  x"}) {
    for (size_t chunk : kChunks) {
      SCOPED_TRACE(std::string(text) + ", chunk " + std::to_string(chunk));
      // The third argument is the message of the stream's failing read, which has to appear
      // unchanged in the reader's error.
      testing::StringStream in(text, chunk, "read dir: is a directory");
      DocumentReader reader(in);
      // Even "a: 1" with its line feed is not handed over: the next line might still belong to the
      // document, so the reader has to ask for more input, and that read fails.
      auto doc = reader.nextDocument();
      // Has to be an assertion that stops, because the error is read from the result right after
      // it.
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().text, "yaml: input error: read dir: is a directory");
      EXPECT_EQ(in.closes(), 0);  // the reader never closes its stream
    }
  }
}

TEST(YamlReader, ReadsOnlyWhatTheRequestedDocumentNeeds) {
  // One round adds 32 bytes, so the stream holds 131,072 small documents in 4 MiB, far more than
  // the bound checked at the end.
  std::string stream;
  while (stream.size() < 4 * 1024 * 1024) stream += "kind: Thing\nspec: {size: 3}\n---\n";
  testing::StringStream in(stream);
  DocumentReader reader(in);
  auto doc = reader.nextDocument();
  // Two conditions in one: the read succeeded, and it gave a document. At the end of a stream the
  // result is a success that holds none.
  ASSERT_TRUE(doc && *doc);
  // One read of 64 KiB (or a second one) serves the first document, not the whole input.
  EXPECT_LE(in.consumed(), size_t{2 * 64 * 1024});
}

// How much of the input has been read once a document is: the characters before the
// token that ends it, the same whatever the size of the reads (the bound on what an input
// writes is measured by it).
TEST(YamlReader, EachDocumentKnowsWhereItEnds) {
  // The ends can be counted off. The first document is 5 characters long. "---" with its line feed
  // (4) and "b: [2]" with its own (7) lead to 16, where "..." stands. That line (4), the comment
  // (4) and the last line (6) lead to 30. The accented letter is one character but two bytes, so a
  // count in bytes would give 31.
  const std::string stream = "a: 1\n---\nb: [2]\n...\n# c\n--- \u00e9\n";
  // The third ends at the end of the stream: 30 characters, 31 bytes.
  const std::vector<size_t> want = {5, 16, 30};
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    testing::StringStream in(stream, chunk);
    DocumentReader reader(in);
    std::vector<size_t> ends;
    for (;;) {
      auto doc = reader.nextDocument();
      ASSERT_TRUE(doc);
      // A success without a document marks the end of the stream and is the only normal way out of
      // the loop.
      if (!*doc) break;
      // The position is counted from the start of the stream, not from the start of the document,
      // so the list must rise.
      ends.push_back((*doc)->endIndex);
    }
    EXPECT_EQ(ends, want);
  }
}

// One manifest mixes the constructs that a chunk boundary could cut: a comment, flow collections,
// a literal block with a line indented further, an anchor and its alias, an escape, and a folded
// block without its last line feed.
TEST(YamlReader, ChunkSizesGiveIdenticalResults) {
  const std::string manifest =
      "# a definition\n"
      "apiVersion: apiextensions.k8s.io/v1\n"
      "kind: CustomResourceDefinition\n"
      "metadata: {name: widgets.example.com, labels: {app: \"w\"}}\n"
      "spec:\n"
      "  versions:\n"
      "  - name: v1\n"
      "    schema:\n"
      "      openAPIV3Schema:\n"
      "        description: |\n"
      "          A widget.\n"
      "            Indented.\n"
      "        type: object\n"
      "        properties:\n"
      "          size: &size {type: integer, format: int32}\n"
      "          other: *size\n"
      "          tags: [a, 'b c', \"d\\u00e9\"]\n"
      "          note: >-\n"
      "            folded\n"
      "            text\n"
      "---\n"
      "kind: Other\n"
      "...\n";
  // The reading with the largest chunk serves as the reference. The first document is therefore
  // only compared between sizes; its content isn't pinned here.
  const Docs want = readAll(manifest, 65536);
  // Stops the test if a document is missing or an error adds or replaces an entry, as the next
  // line indexes the second one.
  ASSERT_EQ(want.size(), 2u);
  // Makes sure the reference itself is a proper reading and that the last entry is not an error
  // text, which would otherwise match at every size.
  EXPECT_EQ(want[1], "{\"kind\": \"Other\"}");
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(readAll(manifest, chunk), want);
  }
}

}  // namespace
}  // namespace crdforge
