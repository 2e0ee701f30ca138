// JSON text: the bytes of every kind in the compact and the indented form, the error
// texts, how often errors are wrapped, and the nesting limit of 10000 levels. The tool's
// writers (compact text; lines without indentation, indented later) are held to the
// literal encoder of support/json_oracle.hpp, and both to the texts written here.
#include "data/json_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "data/json_layout.hpp"
#include "data/ordered_map.hpp"
#include "support/indented_example.hpp"
#include "support/json_oracle.hpp"
#include "support/timestamp_value.hpp"

namespace crdforge {
namespace {

using testing::encodeJSON;
using testing::JsonEncoder;
using testing::marshalJSON;
using testing::timestampValue;

using Entries = std::vector<std::pair<std::string, DataValue>>;

// A repeated key goes through Set like the rest, so the last value wins at the first position:
// b=1, a=2, b=3 gives b=3, a=2.
DataValue obj(Entries entries) {
  MapPtr m = NewOrderedMap();
  for (auto& [k, v] : entries) m->Set(k, std::move(v));
  return DataValue::map(m);
}

// The vector is taken by value and its items are moved into the list, so large trees are handed
// over rather than copied handle by handle.
DataValue arr(std::vector<DataValue> items) {
  ListPtr l = newList();
  l->items.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return DataValue::list(l);
}

// Takes a view, so a std::string keeps its zero bytes while a plain literal ends at the first one.
// Cases with a zero byte must therefore pass a std::string with its length.
DataValue str(std::string_view s) { return DataValue::string(s); }
DataValue num(int64_t i) { return DataValue::integer(i); }
DataValue flt(double d) { return DataValue::floating(d); }

// The compact text the tool writes, held to the literal encoder's.
Result<std::string> compactText(const DataValue& v) {
  std::string out;
  auto r = encodeCompact(v, out);
  auto literal = encodeJSON(v);
  EXPECT_EQ(r.has_value(), literal.has_value());
  if (!r) return std::unexpected(r.error());
  if (literal) {
    EXPECT_EQ(out, *literal);
  }
  return out;
}

// The lines without their line feeds and the blank after each colon: the compact text of
// a tree whose strings hold neither.
std::string withoutLineBreaks(std::string_view lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == '\n' || (lines[i] == ' ' && i > 0 && lines[i - 1] == ':')) continue;
    out += lines[i];
  }
  return out;
}

// The indented text without the blanks that begin its lines.
std::string withoutIndentation(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == ' ') continue;
    lineStart = c == '\n';
    out += c;
  }
  return out;
}

// The indented form of a schema file as the literal encoder writes it, held to the way
// the tool makes it: the lines without their indentation first (with the same outcome),
// indented later without the tree.
Result<std::string> indented(const DataValue& v) {
  std::string out;
  JsonEncoder enc(out);
  enc.setIndent("", "  ");
  auto r = enc.encode(v);
  // Written after a text of its own, which stays as it is.
  TextBuffer buffer("kept");
  auto later = encodeLines(v, buffer);
  EXPECT_EQ(r.has_value(), later.has_value());
  if (!r) {
    if (!later) {
      EXPECT_TRUE(later.error().text == r.error().text) << later.error().text.substr(0, 200);
    }
    EXPECT_EQ(buffer.view(), "kept");
    return std::unexpected(r.error());
  }
  EXPECT_TRUE(buffer.view().starts_with("kept"));
  std::string_view lines = buffer.view().substr(std::min<size_t>(4, buffer.size()));
  EXPECT_TRUE(lines == withoutIndentation(out)) << lines.substr(0, 200);
  std::string laidOut = "kept";
  layOutIndented(lines, "  ", laidOut);
  EXPECT_TRUE(laidOut == "kept" + out) << laidOut.substr(0, 200);
  // Counted as the lines are written, for the bound on what an input writes.
  EXPECT_EQ(lines.size() + *later * 2, out.size());
  std::string unindented;
  layOutIndented(lines, "", unindented);
  EXPECT_TRUE(unindented == lines);
  // Any indent is repeated as it is, however deep (not padded with blanks).
  std::string tabbed;
  JsonEncoder tabs(tabbed);
  tabs.setIndent("", "\t");
  EXPECT_TRUE(tabs.encode(v));
  std::string laidOutWithTabs;
  layOutIndented(lines, "\t", laidOutWithTabs);
  EXPECT_TRUE(laidOutWithTabs == tabbed) << laidOutWithTabs.substr(0, 200);
  // Piece by piece, as files are written: the pieces join up to the same text.
  IndentedLayout layout(lines, "  ");
  std::string joined;
  for (bool more = true; more;) {
    std::string piece;
    more = layout.next(piece, 5);
    joined += piece;
  }
  EXPECT_TRUE(joined == out) << joined.substr(0, 200);
  return out;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// An error text carries one such wrap for each mapping around the failing value, outermost first.
// Lists add none, and a timestamp adds its own kind innermost.
const std::string kMapWrap = "json: error calling MarshalJSON for type OrderedMap: ";
const std::string kStampWrap = "json: error calling MarshalJSON for type Timestamp: ";
const std::string kOffsetError = "Time.MarshalJSON: timezone hour outside of range [0,23]";

struct Case {
  std::string_view name;
  DataValue value;
  std::string want;
};

// The integer cases sit at the ends of both ranges: 18446744073709551615 does not fit a signed
// 64-bit integer, so the unsigned kind must keep its own path to text.
TEST(JsonText, CompactFormOfEachKind) {
  const Case cases[] = {
      {"null", DataValue(), "null"},
      {"true", DataValue::boolean(true), "true"},
      {"false", DataValue::boolean(false), "false"},
      {"int zero", num(0), "0"},
      {"int min", num(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"int max", num(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {"uint zero", DataValue::unsignedInteger(0), "0"},
      {"uint max", DataValue::unsignedInteger(UINT64_MAX), "18446744073709551615"},
      {"empty list", arr({}), "[]"},
      {"empty map", obj({}), "{}"},
      {"list", arr({num(1), str("a"), DataValue(), arr({}), obj({})}), "[1,\"a\",null,[],{}]"},
      {"set order", obj({{"b", num(1)}, {"a", num(2)}, {"b", num(3)}}), "{\"b\":3,\"a\":2}"},
      {"insertion order", obj({{"zeta", num(1)}, {"alpha", num(2)}, {"mid", num(3)}}),
       "{\"zeta\":1,\"alpha\":2,\"mid\":3}"},
      {"empty key", obj({{"", num(1)}}), "{\"\":1}"},
      {"escaped key", obj({{"a\"\n", num(1)}}), "{\"a\\\"\\n\":1}"},
      {"nested", obj({{"a", arr({obj({{"b", DataValue::boolean(false)}})})}}),
       "{\"a\":[{\"b\":false}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = compactText(c.value);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

// Fixed notation holds for magnitudes from 1e-6 up to but not including 1e21, and an exponent is
// used outside that; zero stays plain. The nextafter cases lie one step beyond each turning point.
// Digits are the fewest that read back to the same double, hence 0.30000000000000004 for 0.1+0.2,
// and the exponent has no padding zero (1e-7).
TEST(JsonText, Floats) {
  const Case cases[] = {
      {"one", flt(1), "1"},
      {"integral", flt(-42), "-42"},
      {"zero", flt(0.0), "0"},
      {"negative zero", flt(-0.0), "-0"},
      {"-2.25", flt(-2.25), "-2.25"},
      {"0.1", flt(0.1), "0.1"},
      {"0.1+0.2", flt(0.1 + 0.2), "0.30000000000000004"},
      {"1000", flt(1000), "1000"},
      {"1e20", flt(1e20), "100000000000000000000"},
      {"1.2345678901234568e20", flt(1.2345678901234568e20), "123456789012345680000"},
      {"below 1e21", flt(std::nextafter(1e21, 0.0)), "999999999999999900000"},
      {"1e21", flt(1e21), "1e+21"},
      {"-1e21", flt(-1e21), "-1e+21"},
      {"1.5e300", flt(1.5e300), "1.5e+300"},
      {"max", flt(DBL_MAX), "1.7976931348623157e+308"},
      {"1e-6", flt(1e-6), "0.000001"},
      {"2.5e-5", flt(2.5e-5), "0.000025"},
      {"1.23e-6", flt(1.23e-6), "0.00000123"},
      {"below 1e-6", flt(std::nextafter(1e-6, 0.0)), "9.999999999999997e-7"},
      {"1e-7", flt(1e-7), "1e-7"},
      {"1.5e-7", flt(1.5e-7), "1.5e-7"},
      {"1.25e-100", flt(1.25e-100), "1.25e-100"},
      {"smallest denormal", flt(std::numeric_limits<double>::denorm_min()), "5e-324"},
      {"-smallest denormal", flt(-std::numeric_limits<double>::denorm_min()), "-5e-324"},
      {"0.5", flt(0.5), "0.5"},
      {"123.456", flt(123.456), "123.456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = compactText(c.value);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JsonText, Strings) {
  // Some literals are split in two because a hex escape takes in as many hex digits as follow:
  // "\x80b" would be read as one escape and not as a byte and the letter b.
  const Case cases[] = {
      {"empty", str(""), "\"\""},
      {"quote", str("a\"b"), "\"a\\\"b\""},
      {"backslash", str("a\\b"), "\"a\\\\b\""},
      {"trailing line feed", str("x\n"), "\"x\\n\""},
      {"short escapes", str("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\""},
      {"controls", str(std::string("\x00\x01\x1b\x1f", 4)), "\"\\u0000\\u0001\\u001b\\u001f\""},
      {"html characters", str("<a href='x'>&</a>"), "\"<a href='x'>&</a>\""},
      {"slash and del", str("/\x7f"), "\"/\x7f\""},
      {"two-byte sequence", str("caf\xc3\xa9"), "\"caf\xc3\xa9\""},
      {"replacement character itself", str("\xef\xbf\xbd"), "\"\xef\xbf\xbd\""},
      {"four-byte sequence", str("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\""},
      {"highest code point", str("\xf4\x8f\xbf\xbf"), "\"\xf4\x8f\xbf\xbf\""},
      {"line separators",
       str("a\xe2\x80\xa8"
           "b\xe2\x80\xa9"),
       "\"a\\u2028b\\u2029\""},
      {"lone 0xff", str("\xff"), "\"\\ufffd\""},
      {"cut sequence", str("\xe2\x82"), "\"\\ufffd\\ufffd\""},
      {"cut sequence then text", str("\xe2\x82z"), "\"\\ufffd\\ufffdz\""},
      {"lone continuation",
       str("a\x80"
           "b"),
       "\"a\\ufffdb\""},
      {"overlong two bytes", str("\xc0\xaf"), "\"\\ufffd\\ufffd\""},
      {"overlong three bytes", str("\xe0\x80\xaf"), "\"\\ufffd\\ufffd\\ufffd\""},
      {"surrogate", str("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\""},
      {"above U+10FFFF", str("\xf4\x90\x80\x80"), "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"invalid then valid", str("\xc3\xc3\xa9"), "\"\\ufffd\xc3\xa9\""},
      {"long clean run", str(std::string(300, 'x')), "\"" + std::string(300, 'x') + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = compactText(c.value);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

// The string writer goes sixteen bytes at a time and ends with the last sixteen in one
// step where they need no look: an escape (or a sequence copied as it is) at every place
// of strings around that size, and two of them close together, must come out as they
// are escaped one by one here. (The literal encoder writes strings with the tool's own
// writer, so it is no judge of them.)
TEST(JsonText, EscapesAtEveryPlaceOfLongerStrings) {
  struct Special {
    std::string_view text;
    std::string_view escaped;
  };
  const Special specials[] = {{"\n", "\\n"},
                              {"\"", "\\\""},
                              {"\x01", "\\u0001"},
                              {"\xe2\x80\xa8", "\\u2028"},
                              {"\xc3\xa9", "\xc3\xa9"},
                              {"\xff", "\\ufffd"}};
  for (size_t size = 14; size <= 40; ++size) {
    for (size_t at = 0; at < size; ++at) {
      for (const Special& special : specials) {
        for (bool twice : {false, true}) {
          std::string text(size, 'a');
          std::string want(size, 'a');
          text.replace(at, 1, special.text);
          want.replace(at, 1, special.escaped);
          if (twice) {
            text.insert(at / 2, special.text);
            want.insert(at / 2, special.escaped);
          }
          SCOPED_TRACE(::testing::PrintToString(text));
          auto got = compactText(str(text));
          ASSERT_TRUE(got);
          ASSERT_EQ(*got, "\"" + want + "\"");
        }
      }
    }
  }
}

// The last argument is the offset from UTC in seconds, the one before it the nanoseconds. The
// clock fields are written as given, not shifted: 21:59:43 with -18000 stays 21:59:43 and gains
// -05:00. Trailing zeros of the fraction are dropped, so 100000000 becomes .1 and 500 becomes
// .0000005. An offset of -1800 has hour zero and must still keep its minus sign, as -00:30.
TEST(JsonText, Timestamps) {
  const Case cases[] = {
      {"midnight UTC", timestampValue(2001, 12, 14, 0, 0, 0, 0, 0), "\"2001-12-14T00:00:00Z\""},
      {"west of UTC", timestampValue(2001, 12, 14, 21, 59, 43, 100000000, -5 * 3600),
       "\"2001-12-14T21:59:43.1-05:00\""},
      {"500 nanoseconds", timestampValue(2001, 12, 14, 0, 0, 0, 500, 0),
       "\"2001-12-14T00:00:00.0000005Z\""},
      {"all nine digits", timestampValue(1999, 1, 2, 3, 4, 5, 123456789, 0),
       "\"1999-01-02T03:04:05.123456789Z\""},
      {"half-hour east", timestampValue(2020, 6, 1, 12, 0, 0, 0, 5 * 3600 + 30 * 60),
       "\"2020-06-01T12:00:00+05:30\""},
      {"less than an hour west", timestampValue(2020, 6, 1, 12, 0, 0, 0, -30 * 60),
       "\"2020-06-01T12:00:00-00:30\""},
      {"sixty minutes", timestampValue(2020, 6, 1, 12, 0, 0, 0, 60 * 60),
       "\"2020-06-01T12:00:00+01:00\""},
      {"largest offset", timestampValue(2020, 6, 1, 12, 0, 0, 0, -(23 * 3600 + 59 * 60)),
       "\"2020-06-01T12:00:00-23:59\""},
      {"year zero", timestampValue(0, 1, 1, 0, 0, 0, 0, 0), "\"0000-01-01T00:00:00Z\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = compactText(c.value);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

// One tree is checked against a fixed text in both forms. It holds an empty list and an empty
// mapping next to nested ones, so the example also covers containers that must stay on one line.
TEST(JsonText, IndentedSchemaFile) {
  DataValue schema = obj({
      {"type", str("object")},
      {"properties",
       obj({{"spec",
             obj({{"type", str("object")},
                  {"properties",
                   obj({{"size",
                         obj({{"type", str("integer")}, {"default", num(1)}, {"enum", arr({})}})},
                        {"port", obj({{"oneOf", arr({obj({{"type", str("string")}}),
                                                     obj({{"type", str("integer")}})})}})},
                        {"value", obj({})}})},
                  {"additionalProperties", DataValue::boolean(false)}})}})},
      {"additionalProperties", DataValue::boolean(false)},
  });
  auto text = compactText(schema);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, testing::kIndentedExampleCompact);

  auto file = indented(schema);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, testing::kIndentedExampleFile);
}

// The indented form ends in a line feed even when the root is a scalar. Empty containers are not
// opened up, and a line feed inside a string is escaped, so it adds no line to the layout.
TEST(JsonText, IndentedOneLineValues) {
  const Case cases[] = {
      {"null", DataValue(), "null\n"},
      {"string", str("x"), "\"x\"\n"},
      {"string with line feed", str("a\nb"), "\"a\\nb\"\n"},
      {"number", flt(2.5), "2.5\n"},
      {"false", DataValue::boolean(false), "false\n"},
      {"empty map", obj({}), "{}\n"},
      {"empty list", arr({}), "[]\n"},
      {"timestamp", timestampValue(2001, 12, 14, 0, 0, 0, 0, 0), "\"2001-12-14T00:00:00Z\"\n"},
      {"list root", arr({num(1), arr({}), str("a")}), "[\n  1,\n  [],\n  \"a\"\n]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = indented(c.value);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

// The prefix follows each line feed inside the value but does not stand before the first line, nor
// after the final line feed.
TEST(JsonText, EncoderPrefixAndAppending) {
  DataValue v = obj({{"a", arr({num(1), obj({})})}});
  std::string out = "keep";
  JsonEncoder enc(out);
  enc.setIndent(">", "\t");
  ASSERT_TRUE(enc.encode(v));
  EXPECT_EQ(out, "keep{\n>\t\"a\": [\n>\t\t1,\n>\t\t{}\n>\t]\n>}\n");

  std::string compact;
  JsonEncoder plain(compact);
  ASSERT_TRUE(plain.encode(v));
  // Successive calls append to the same string, each value closed by a line feed, also without an
  // indent.
  ASSERT_TRUE(plain.encode(str("s")));
  EXPECT_EQ(compact, "{\"a\":[1,{}]}\n\"s\"\n");

  std::string failed = "keep";
  JsonEncoder failing(failed);
  // The list fails at its second item, after the 1 has had its turn; none of that partial text may
  // remain in the caller's string.
  auto r = failing.encode(arr({num(1), flt(NAN)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(failed, "keep");
}

// Takes the mapping itself and not a DataValue, and unlike JsonEncoder adds no line feed at the
// end.
TEST(JsonText, MarshalJSONIsTheCompactForm) {
  DataValue v = obj({{"b", num(1)}, {"a", obj({{"x", arr({})}})}});
  auto text = marshalJSON(*v.asMap());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"b\":1,\"a\":{\"x\":[]}}");
  auto empty = marshalJSON(*NewOrderedMap());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{}");
}

DataValue randomTree(std::mt19937& rng, int depth) {
  static const char* const kTexts[] = {"",        "a",           "x,y", "{[:]}",       "x[",
                                       "q\"uote", "back\\slash", "\n",  "caf\xc3\xa9", "\xff"};
  // Half containers while depth is left, so that most trees nest a few levels.
  int pick = static_cast<int>(depth > 0 ? rng() % 10 : rng() % 5);
  switch (pick) {
  case 0:
    return DataValue();
  case 1:
    return num(static_cast<int64_t>(rng() % 2001) - 1000);
  case 2:
    return flt(static_cast<double>(rng() % 100000) / 64.0);
  case 3:
    return DataValue::boolean(rng() % 2 == 0);
  case 4:
    return str(kTexts[rng() % std::size(kTexts)]);
  case 5:
  case 6:
  case 7: {
    Entries entries;
    size_t n = rng() % 4;
    for (size_t i = 0; i < n; ++i) {
      entries.emplace_back(kTexts[rng() % std::size(kTexts)], randomTree(rng, depth - 1));
    }
    return obj(std::move(entries));
  }
  default: {
    std::vector<DataValue> items;
    size_t n = rng() % 3;
    for (size_t i = 0; i < n; ++i) items.push_back(randomTree(rng, depth - 1));
    return arr(std::move(items));
  }
  }
}

TEST(JsonText, RandomTreesInBothForms) {
  std::mt19937 rng(20011214);
  for (int round = 0; round < 300; ++round) {
    DataValue tree = obj({{"a", randomTree(rng, 5)}, {"b", randomTree(rng, 5)}});
    auto text = compactText(tree);
    ASSERT_TRUE(text);
    SCOPED_TRACE(*text);
    auto file = indented(tree);
    ASSERT_TRUE(file);
  }
}

// A line longer than a piece (a long string) is cut across pieces, escapes and all, so
// that no piece grows with the longest string of the text; the pieces still join up to
// the layout.
TEST(JsonText, LongLineIsCutAcrossPieces) {
  std::string longString = repeat("ab\"c\\d\n\xc3\xa9", 40);
  for (const DataValue& tree :
       {obj({{"a", str(longString)}, {"b", arr({num(1), str(longString)})}}), str(longString)}) {
    TextBuffer lines;
    ASSERT_TRUE(encodeLines(tree, lines));
    SCOPED_TRACE(lines.view().substr(0, 40));
    auto whole = indented(tree);
    ASSERT_TRUE(whole);
    IndentedLayout layout(lines, "  ");
    std::string joined;
    size_t pieces = 0;
    for (bool more = true; more; ++pieces) {
      std::string piece;
      more = layout.next(piece, 10);
      EXPECT_LE(piece.size(), 10u + 16u) << piece;
      joined += piece;
    }
    EXPECT_EQ(joined, *whole);
    EXPECT_GE(pieces, joined.size() / (10u + 16u));
  }
}

// Texts of many megabytes in a TextBuffer: its room grows from the heap into a mapping
// and on, and the text written so far stays whole through each step; a failure late in
// such a text gives back all of it and leaves the text before it as it was.
TEST(JsonText, LongTextsInATextBuffer) {
  std::vector<DataValue> items;
  for (int i = 0; i < 600000; ++i) {
    items.push_back(obj({{"name", str("item-" + std::to_string(i))}, {"size", num(i)}}));
  }
  DataValue tree = obj({{"items", arr(items)}});
  std::string compact = "before";
  ASSERT_TRUE(encodeCompact(tree, compact));
  TextBuffer lines("before");
  ASSERT_TRUE(encodeLines(tree, lines));
  ASSERT_GT(lines.size(), 2 * TextBuffer::kMapFrom);
  EXPECT_TRUE(withoutLineBreaks(lines.view()) == compact);

  items.push_back(flt(NAN));
  TextBuffer failed("before");
  auto r = encodeLines(obj({{"items", arr(items)}}), failed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kMapWrap + "json: unsupported value: NaN");
  EXPECT_EQ(failed.view(), "before");
}

struct ErrorCase {
  std::string_view name;
  DataValue value;
  std::string want;
};

// An offset of 86400 seconds has the hour 24, one past the largest that can be written.
DataValue badOffset() { return timestampValue(2001, 12, 14, 0, 0, 0, 0, 24 * 3600); }

// The number of wraps is the number of mappings from the root down to the failing value: the NaN
// under properties, size and default lies in three mappings and is wrapped three times, while one
// held only by lists gets no wrap. Entries are encoded in order, so the error of the earliest
// failing one is reported.
TEST(JsonTextErrors, ValuesWithoutText) {
  const ErrorCase cases[] = {
      {"NaN", flt(NAN), "json: unsupported value: NaN"},
      {"+Inf", flt(INFINITY), "json: unsupported value: +Inf"},
      {"-Inf", flt(-INFINITY), "json: unsupported value: -Inf"},
      {"NaN in a list root", arr({num(1), arr({flt(NAN)})}), "json: unsupported value: NaN"},
      {"NaN in a list held by the root", obj({{"enum", arr({num(1), flt(NAN)})}}),
       kMapWrap + "json: unsupported value: NaN"},
      {"NaN as default of size in properties",
       obj({{"type", str("object")},
            {"properties",
             obj({{"size", obj({{"type", str("number")}, {"default", flt(NAN)}})}})}}),
       kMapWrap + kMapWrap + kMapWrap + "json: unsupported value: NaN"},
      {"NaN in a mapping inside a list", obj({{"l", arr({obj({{"x", flt(-INFINITY)}})})}}),
       kMapWrap + kMapWrap + "json: unsupported value: -Inf"},
      {"first failure wins", obj({{"a", flt(INFINITY)}, {"b", flt(NAN)}}),
       kMapWrap + "json: unsupported value: +Inf"},
      {"+24:00", badOffset(), kStampWrap + kOffsetError},
      {"-23:60", timestampValue(2001, 12, 14, 0, 0, 0, 0, -(23 * 3600 + 60 * 60)),
       kStampWrap + kOffsetError},
      {"bad offset in a mapping", obj({{"a", obj({{"t", badOffset()}})}}),
       kMapWrap + kMapWrap + kStampWrap + kOffsetError},
      {"bad offset in a list root", arr({badOffset()}), kStampWrap + kOffsetError},
      // Not a timestamp YAML can give (its years have four digits), but one RFC 3339
      // cannot write either.
      {"five-digit year", timestampValue(10000, 1, 1, 0, 0, 0, 0, 0),
       kStampWrap + "Time.MarshalJSON: year outside of range [0,9999]"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto compact = encodeJSON(c.value);
    ASSERT_FALSE(compact);
    EXPECT_EQ(compact.error().text, c.want);
    auto file = indented(c.value);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text, c.want);
  }
}

// The mapping passed in adds no wrap for itself, only the mappings below it do: a NaN directly
// inside gives the bare error, and one a mapping deeper gives a single wrap. A caller that encodes
// this mapping as a value adds the missing one.
TEST(JsonTextErrors, MarshalJSONLeavesItsOwnWrappingToTheCaller) {
  DataValue direct = obj({{"x", flt(NAN)}});
  auto r = marshalJSON(*direct.asMap());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "json: unsupported value: NaN");

  DataValue nested = obj({{"size", obj({{"default", flt(NAN)}})}});
  r = marshalJSON(*nested.asMap());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kMapWrap + "json: unsupported value: NaN");
}

// A chain of `levels` nested containers, level 1 outermost; `isMap(level)` picks the kind.
// Mappings hold their child under "k", lists as their only element. The innermost holds
// `leaf` when given, else it is empty.
template <class IsMap>
DataValue chain(size_t levels, IsMap isMap, const DataValue* leaf = nullptr) {
  // Built from the innermost container outwards in a loop, so depth costs no stack here. `levels`
  // must be at least 1, since levels - 1 is unsigned and would wrap around at 0.
  DataValue inner;
  if (isMap(levels)) {
    inner = leaf ? obj({{"k", *leaf}}) : obj({});
  } else {
    inner = leaf ? arr({*leaf}) : arr({});
  }
  for (size_t level = levels - 1; level >= 1; --level) {
    inner = isMap(level) ? obj({{"k", inner}}) : arr({inner});
  }
  return inner;
}

// The compact text of an empty-ended chain, built from the format rules.
template <class IsMap>
std::string chainText(size_t levels, IsMap isMap) {
  // For three levels of mappings this gives {"k":{"k":{}}}. The loops open and close levels - 1
  // containers and the innermost is written between them as an empty pair.
  std::string text;
  for (size_t level = 1; level < levels; ++level) text += isMap(level) ? "{\"k\":" : "[";
  text += isMap(levels) ? "{}" : "[]";
  for (size_t level = levels - 1; level >= 1; --level) text += isMap(level) ? '}' : ']';
  return text;
}

// Its indented text with an indent of two spaces.
template <class IsMap>
std::string chainFile(size_t levels, IsMap isMap) {
  // For two levels of lists this gives "[", then "[]" indented by two spaces, then "]", each on
  // its own line. A child of level n is indented by 2n spaces, and the closing bracket of level n
  // by 2(n - 1).
  std::string text;
  for (size_t level = 1; level < levels; ++level) {
    text += isMap(level) ? "{\n" : "[\n";
    text.append(2 * level, ' ');
    if (isMap(level)) text += "\"k\": ";
  }
  text += isMap(levels) ? "{}" : "[]";
  for (size_t level = levels - 1; level >= 1; --level) {
    text += '\n';
    text.append(2 * (level - 1), ' ');
    text += isMap(level) ? '}' : ']';
  }
  text += '\n';
  return text;
}

// Levels count from 1 at the root, so kMapThenLists and kListThenMaps differ from the uniform
// chains in the root only.
const auto kAllMaps = [](size_t) { return true; };
const auto kAllLists = [](size_t) { return false; };
const auto kListThenMaps = [](size_t level) { return level > 1; };
const auto kMapThenLists = [](size_t level) { return level == 1; };
const auto kOddMaps = [](size_t level) { return level % 2 == 1; };

TEST(JsonTextDepth, TenThousandLevelsAreWritten) {
  // A failed ASSERT inside the lambda leaves only this call, so the remaining shapes are still
  // checked.
  auto check = [](auto isMap) {
    DataValue v = chain(10000, isMap);
    auto compact = encodeJSON(v);
    ASSERT_TRUE(compact) << compact.error().text.substr(0, 200);
    EXPECT_TRUE(*compact == chainText(10000, isMap));
    auto file = indented(v);
    ASSERT_TRUE(file) << file.error().text.substr(0, 200);
    // The indentation alone comes to nearly 200 million spaces at this depth, so the texts are
    // compared without being printed on a mismatch.
    EXPECT_TRUE(*file == chainFile(10000, isMap));
  };
  {
    SCOPED_TRACE("mappings");
    check(kAllMaps);
  }
  {
    SCOPED_TRACE("lists");
    check(kAllLists);
  }
  {
    SCOPED_TRACE("alternating");
    check(kOddMaps);
  }
}

// The character named is the opening one of the container on the first level past the limit,
// counted from the start of the text being checked.
const std::string kTooDeepMap = "invalid character '{' exceeded max depth";
const std::string kTooDeepList = "invalid character '[' exceeded max depth";

// A mapping's own text is checked as it closes, with depth counted from that mapping, and the
// error is wrapped by it and by each mapping around it. With 10002 mappings the one on level 2 is
// already 10001 deep and closes before the root, hence two wraps. Lists have no such check, so a
// chain of lists fails only in the indented form.
TEST(JsonTextDepth, DeeperTreesFail) {
  struct DepthCase {
    std::string_view name;
    DataValue value;
    std::string compact;  // empty: the compact form is written
    std::string file;
  };
  // Named because chain takes the leaf by pointer and the table uses the same value again as an
  // item.
  const DataValue nan = flt(NAN);
  DepthCase cases[] = {
      // Only the root's own text is too deep: it fails and wraps once.
      {"10001 mappings", chain(10001, kAllMaps), kMapWrap + kTooDeepMap, kMapWrap + kTooDeepMap},
      // The mapping on level 2 fails first, inside the root.
      {"10002 mappings", chain(10002, kAllMaps), kMapWrap + kMapWrap + kTooDeepMap,
       kMapWrap + kMapWrap + kTooDeepMap},
      {"mapping root over lists", chain(10001, kMapThenLists), kMapWrap + kTooDeepList,
       kMapWrap + kTooDeepList},
      // Level 10001 is odd, so a mapping opens it; the mapping on level 3 is not too deep.
      {"alternating from a mapping", chain(10002, kOddMaps), kMapWrap + kTooDeepMap,
       kMapWrap + kTooDeepMap},
      // No mapping's own text is too deep: only the whole-text check of the indented
      // form fails, without wrapping.
      {"10001 lists", chain(10001, kAllLists), "", kTooDeepList},
      {"list root over 10000 mappings", chain(10001, kListThenMaps), "", kTooDeepMap},
      {"list root over 10001 mappings", chain(10002, kListThenMaps), kMapWrap + kTooDeepMap,
       kMapWrap + kTooDeepMap},
      // A NaN met before the deep mapping closes is the first failure.
      {"NaN at the bottom", chain(10001, kAllMaps, &nan),
       repeat(kMapWrap, 10001) + "json: unsupported value: NaN",
       repeat(kMapWrap, 10001) + "json: unsupported value: NaN"},
      // A deep branch closes before a later NaN is met.
      {"deep branch before a NaN", obj({{"a", chain(10001, kAllMaps)}, {"b", nan}}),
       kMapWrap + kMapWrap + kTooDeepMap, kMapWrap + kMapWrap + kTooDeepMap},
      // The whole-text check comes after the whole compact text, so a later NaN wins.
      {"NaN after 10001 lists", arr({chain(10000, kAllLists), nan}), "json: unsupported value: NaN",
       "json: unsupported value: NaN"},
      {"NaN before a deep branch", obj({{"a", nan}, {"b", chain(10001, kAllMaps)}}),
       kMapWrap + "json: unsupported value: NaN", kMapWrap + "json: unsupported value: NaN"},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto compact = encodeJSON(c.value);
    if (c.compact.empty()) {
      // Only success is checked for these trees; their indented form must still fail below, like
      // that of the rest of the table.
      EXPECT_TRUE(compact);
    } else {
      ASSERT_FALSE(compact);
      EXPECT_TRUE(compact.error().text == c.compact) << compact.error().text.substr(0, 300);
    }
    auto file = indented(c.value);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().text == c.file) << file.error().text.substr(0, 300);
  }
}

TEST(JsonTextDepth, CompactListRootOverDeepMappings) {
  // The compact form has no whole-text check, so a list root 10001 deep is written.
  auto text = encodeJSON(chain(10001, kListThenMaps));
  ASSERT_TRUE(text);
  // DeeperTreesFail only asks whether this tree is accepted; here the bytes are compared as well,
  // so a text cut off at the limit would be noticed.
  EXPECT_TRUE(*text == chainText(10001, kListThenMaps));
}

}  // namespace
}  // namespace crdforge
