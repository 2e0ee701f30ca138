// Scalar typing: which DataValue each text, style and tag gives, and the exact errors of
// the tag check and of !!binary.
#include "yaml/resolve_scalar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/timestamp_value.hpp"

namespace crdforge {
namespace {

using S = ScalarStyle;
using testing::timestampValue;

// These builders set the kind as well as the value, so a table can tell apart results that are
// numerically equal: Int(8) is wanted for "010" and Float(8) for "08", and neither passes for the
// other.
DataValue Null() { return DataValue(); }
DataValue Bool(bool b) { return DataValue::boolean(b); }
DataValue Int(int64_t i) { return DataValue::integer(i); }
DataValue Uint(uint64_t u) { return DataValue::unsignedInteger(u); }
DataValue Float(double d) { return DataValue::floating(d); }
DataValue Str(std::string_view s) { return DataValue::string(s); }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// The points where the wanted kind changes for unsigned decimal digits: up to kInt64Max an Int,
// from there up to kUint64Max a Uint, and beyond that a Float.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();

// Renders a value for failure messages only; equality is decided by same(). The kind comes first,
// since a mismatch is often in the kind alone, as with "int 1" and "float 1".
std::string describe(const DataValue& v) {
  switch (v.kind()) {
  case DataKind::Null:
    return "null";
  case DataKind::Bool:
    return v.asBool() ? "bool true" : "bool false";
  case DataKind::Int:
    return "int " + std::to_string(v.asInt());
  case DataKind::Uint:
    return "uint " + std::to_string(v.asUint());
  case DataKind::Float: {
    char buf[64];
    // Seventeen significant digits tell any two different doubles apart. The suffix spells out the
    // sign bit, so a negative zero isn't mistaken for zero in a message.
    std::snprintf(buf, sizeof buf, "float %.17g%s", v.asFloat(),
                  std::signbit(v.asFloat()) ? " (sign set)" : "");
    return buf;
  }
  case DataKind::String:
    return "string \"" + std::string(v.asString()) + "\"";
  case DataKind::Timestamp: {
    const Timestamp& t = v.asTimestamp();
    char buf[96];
    // The offset is printed in seconds with its sign, so +01:30 shows as +5400 and UTC as +0.
    std::snprintf(buf, sizeof buf, "timestamp %04d-%02d-%02d %02d:%02d:%02d.%09u %+d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.nanosecond, t.offsetSeconds);
    return buf;
  }
  // No row expects a list or a mapping. If one ever came back, same() would refuse it and the
  // message would carry this word.
  default:
    return "container";
  }
}

// Floats compare by bits, so -0.0 differs from 0.0; every NaN equals every NaN.
bool same(const DataValue& a, const DataValue& b) {
  // This has to come first: below, both values are read through the accessor that belongs to a's
  // kind. It also makes Int(1) and Uint(1) unequal.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
  case DataKind::Null:
    return true;
  case DataKind::Bool:
    return a.asBool() == b.asBool();
  case DataKind::Int:
    return a.asInt() == b.asInt();
  case DataKind::Uint:
    return a.asUint() == b.asUint();
  case DataKind::Float: {
    // NaNs go before the byte comparison because two of them may differ in their bits, and ==
    // would call a NaN unequal even to itself. One NaN against a number still gives false.
    if (std::isnan(a.asFloat()) || std::isnan(b.asFloat())) {
      return std::isnan(a.asFloat()) && std::isnan(b.asFloat());
    }
    // memcmp needs addresses, hence the locals. With == instead, the row for "-0.0" would also
    // accept a result that had lost its sign.
    double x = a.asFloat(), y = b.asFloat();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  case DataKind::String:
    return a.asString() == b.asString();
  case DataKind::Timestamp:
    return a.asTimestamp() == b.asTimestamp();
  // Also false for two containers of the same kind, so an unexpected kind can't pass by matching
  // itself.
  default:
    return false;
  }
}

// One row of a table. The defaults stand for a plain scalar without a tag, so a row names a style
// or tag only where it matters. The members are filled by position, so a row with a tag has to
// write its style too, even when that is Plain.
struct Case {
  std::string text;
  DataValue want;
  S style = S::Plain;
  std::string tag = "";
};

// Resolves each row and compares kind and value. A wrong value is reported and the loop goes on,
// but an unexpected error returns from this function, so the rows after it are not tried.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The brackets make an empty text, or a trailing blank as in "1 ", visible in the message.
    SCOPED_TRACE("text [" + c.text + "] tag [" + c.tag + "] style " +
                 std::to_string(static_cast<int>(c.style)));
    Result<DataValue> got = resolveScalar(c.text, c.style, c.tag);
    // This must stop the function rather than merely report, because the next line dereferences
    // the result.
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_TRUE(same(*got, c.want)) << "got " << describe(*got) << ", want " << describe(c.want);
  }
}

// The special words match in three spellings only: lower case, capitalised and upper case (for NaN
// the middle one is ".NaN"). Mixed forms such as "tRUE" stay strings. A sign may precede the
// infinities but not ".nan", and the empty text is null.
TEST(ResolveScalar, ExactTexts) {
  check({
      {"true", Bool(true)},
      {"True", Bool(true)},
      {"TRUE", Bool(true)},
      {"false", Bool(false)},
      {"False", Bool(false)},
      {"FALSE", Bool(false)},
      {"", Null()},
      {"~", Null()},
      {"null", Null()},
      {"Null", Null()},
      {"NULL", Null()},
      {".nan", Float(kNaN)},
      {".NaN", Float(kNaN)},
      {".NAN", Float(kNaN)},
      {".inf", Float(kInf)},
      {".Inf", Float(kInf)},
      {".INF", Float(kInf)},
      {"+.inf", Float(kInf)},
      {"+.Inf", Float(kInf)},
      {"+.INF", Float(kInf)},
      {"-.inf", Float(-kInf)},
      {"-.Inf", Float(-kInf)},
      {"-.INF", Float(-kInf)},
      // Nothing else is special.
      {"yes", Str("yes")},
      {"no", Str("no")},
      {"on", Str("on")},
      {"off", Str("off")},
      {"y", Str("y")},
      {"n", Str("n")},
      {"Yes", Str("Yes")},
      {"tRUE", Str("tRUE")},
      {"nULL", Str("nULL")},
      {"~~", Str("~~")},
      {"inf", Str("inf")},
      {"NaN", Str("NaN")},
      {".infinity", Str(".infinity")},
      {".nAn", Str(".nAn")},
      {"+inf", Str("+inf")},
      {"-.INf", Str("-.INf")},
      {"+.nan", Str("+.nan")},
      {"name", Str("name")},
  });
}

// A text that starts with a dot follows stricter underscore rules than an integer does: an
// underscore must stand between two digits. So ".1_2" is 0.12 while ".1_" and ".1__2" stay
// strings, although "1_" and "1__0" are the integers 1 and 10. An exponent needs at least one
// digit, and a value too large for a double remains a string.
TEST(ResolveScalar, LeadingDot) {
  check({
      {".5", Float(0.5)},
      {".5e3", Float(500)},
      {".5E-3", Float(0.0005)},
      {".25e+2", Float(25)},
      {".1_2", Float(0.12)},
      {".5e1_0", Float(0.5e10)},
      {".", Str(".")},
      {".e3", Str(".e3")},
      {"._1", Str("._1")},
      {".1_", Str(".1_")},
      {".1__2", Str(".1__2")},
      {".1_e3", Str(".1_e3")},
      {".5e", Str(".5e")},
      {".5e+", Str(".5e+")},
      {".5.5", Str(".5.5")},
      {".5e400", Str(".5e400")},
      {"..5", Str("..5")},
  });
}

// The prefix picks the base, and a bare leading 0 means octal: "017" is 1 * 8 + 7 = 15.
// Underscores are dropped, even doubled or trailing, but the text may not begin with one: "+_1" is
// 1 and "_1" is a string. "-0" is the integer 0, as only floats keep a signed zero.
TEST(ResolveScalar, Integers) {
  // The last two rows sit on the edge of the range. A 1 and 63 zeros in binary is 2^63: negated it
  // is exactly kInt64Min, while with a plus it is one more than kInt64Max and the text stays a
  // string instead of becoming a Uint.
  check({
      {"0x1F", Int(31)},
      {"0X1f", Int(31)},
      {"+0x1F", Int(31)},
      {"0o17", Int(15)},
      {"0O17", Int(15)},
      {"017", Int(15)},
      {"010", Int(8)},
      {"0b101", Int(5)},
      {"0B1", Int(1)},
      {"-0b101", Int(-5)},
      {"-0x10", Int(-16)},
      {"+7", Int(7)},
      {"0", Int(0)},
      {"-0", Int(0)},
      {"+0", Int(0)},
      {"00", Int(0)},
      {"1_000", Int(1000)},
      {"1__0", Int(10)},
      {"1_", Int(1)},
      {"+_1", Int(1)},
      {"0x_1F", Int(31)},
      {"_1", Str("_1")},
      {"0x", Str("0x")},
      {"0o", Str("0o")},
      {"0b", Str("0b")},
      {"0b2", Str("0b2")},
      {"0o8", Str("0o8")},
      {"0o9", Str("0o9")},
      {"0xG", Str("0xG")},
      {"+", Str("+")},
      {"-", Str("-")},
      {"1:30", Str("1:30")},
      {"12:30", Str("12:30")},
      {"1 ", Str("1 ")},
      {"1a", Str("1a")},
      {"--1", Str("--1")},
      // A sign after a lower-case "0b" or "0o".
      {"0b+101", Int(5)},
      {"0b-101", Int(-5)},
      {"0o+17", Int(15)},
      {"0o-17", Int(-15)},
      {"0B+101", Str("0B+101")},
      {"0O-17", Str("0O-17")},
      {"0b++1", Str("0b++1")},
      {"-0b-1", Str("-0b-1")},
      {"-0b+1", Str("-0b+1")},
      {"0b+", Str("0b+")},
      {"0x+1F", Str("0x+1F")},
      {"+0b+1", Str("+0b+1")},
      {"0b-1" + std::string(63, '0'), Int(kInt64Min)},
      {"0b+1" + std::string(63, '0'), Str("0b+1" + std::string(63, '0'))},
  });
}

TEST(ResolveScalar, DecimalsOfEveryLength) {
  // Up to 18 digits are typed by a shortcut, from 19 by the general rules: the same
  // integers either way.
  std::vector<Case> cases;
  // Grows by one digit a round, so each text is a prefix of the next.
  std::string digits;
  // Nineteen rounds reach one length past the shortcut. The first digit is 2, so the longest
  // decimal is about 2.3e18, below the limit of about 9.2e18, and 19 octal digits fill at most 57
  // bits. std::stoll would throw on anything out of range.
  for (int length = 1; length <= 19; ++length) {
    // length % 7 runs from 0 to 6, which gives the digits 1 to 7: the first round adds 2, the
    // sixth 7, the seventh 1. An 8 or 9 would turn the octal row below into a float.
    digits += static_cast<char>('1' + length % 7);  // octal digits too
    cases.push_back({digits, Int(std::stoll(digits))});
    // The same digits after a 0 are read in base 8: "23" is 23 and "023" is 2 * 8 + 3 = 19.
    cases.push_back({"0" + digits, Int(std::stoll(digits, nullptr, 8))});
  }
  check(cases);
}

// A decimal that outgrows its integer range falls back to a float, while a text with a base prefix
// falls back to a string. An unsigned result needs a text without a sign.
TEST(ResolveScalar, IntegerRanges) {
  // The kind matters as much as the number here: -9223372036854775809 rounds to -2^63 as a double,
  // the value of kInt64Min, and only Float tells the two apart. In the octal row past the range, 2
  // and 21 zeros would be 2 * 8^21 = 2^64, one too many, so the same digits are read in base 10 as
  // 2e21.
  check({
      {"-9223372036854775808", Int(kInt64Min)},
      {"9223372036854775807", Int(kInt64Max)},
      {"9223372036854775808", Uint(9223372036854775808u)},
      {"18446744073709551615", Uint(kUint64Max)},
      {"18446744073709551616", Float(18446744073709551616.0)},
      {"-9223372036854775809", Float(-9223372036854775809.0)},
      // A sign keeps a value from being unsigned.
      {"+9223372036854775808", Float(9223372036854775808.0)},
      {"0x7FFFFFFFFFFFFFFF", Int(kInt64Max)},
      {"0x8000000000000000", Uint(0x8000000000000000u)},
      {"0xFFFFFFFFFFFFFFFF", Uint(kUint64Max)},
      {"0x10000000000000000", Str("0x10000000000000000")},
      {"-0x8000000000000000", Int(kInt64Min)},
      {"-0x8000000000000001", Str("-0x8000000000000001")},
      {"0b" + std::string(64, '1'), Uint(kUint64Max)},
      {"0b" + std::string(65, '1'), Str("0b" + std::string(65, '1'))},
      {"0o1777777777777777777777", Uint(kUint64Max)},
      {"0o2000000000000000000000", Str("0o2000000000000000000000")},
      {"01777777777777777777777", Uint(kUint64Max)},
      // Beyond the ranges, digits only (a leading 0 included) read as a decimal float.
      {"02000000000000000000000", Float(2e21)},
      {"1" + std::string(300, '0'), Float(1e300)},
      {"1" + std::string(400, '0'), Str("1" + std::string(400, '0'))},
      {"18_446_744_073_709_551_615", Uint(kUint64Max)},
  });
}

// Overflow and underflow are treated differently: a text beyond the largest double stays a string,
// while one too close to zero becomes a zero that keeps its sign. "08" arrives here because 8 is
// not an octal digit.
TEST(ResolveScalar, Floats) {
  // The long rows show that the exponent alone doesn't decide the size. 400 zeros after the point
  // and then 1e800 make 10^399, which is too large, whereas a 1 with 400 zeros and e-800 is
  // 10^-400, which rounds to zero.
  check({
      {"08", Float(8)},
      {"09", Float(9)},
      {"1.5", Float(1.5)},
      {"1.", Float(1)},
      {"0.", Float(0)},
      {".5", Float(0.5)},
      {"+.5", Float(0.5)},
      {"-.5", Float(-0.5)},
      {"1e3", Float(1000)},
      {"1E+2", Float(100)},
      {"1.e2", Float(100)},
      {"-1.5e-3", Float(-0.0015)},
      {"-0.0", Float(-0.0)},
      {"1_000.5", Float(1000.5)},
      {"1e", Str("1e")},
      {"1e+", Str("1e+")},
      {"1.5.5", Str("1.5.5")},
      {"1e3.5", Str("1e3.5")},
      {"0x1.8p1", Str("0x1.8p1")},
      {"+-1.5", Str("+-1.5")},
      {"1e400", Str("1e400")},
      {"-1e400", Str("-1e400")},
      // The largest and smallest doubles, and the texts just beyond them.
      {"1.7976931348623157e308", Float(1.7976931348623157e308)},
      {"1.8e308", Str("1.8e308")},
      {"4.9e-324", Float(std::numeric_limits<double>::denorm_min())},
      {"5e-324", Float(std::numeric_limits<double>::denorm_min())},
      // A value below the smallest denormal is in range: its nearest double is zero.
      {"2e-324", Float(0.0)},
      {"1e-400", Float(0.0)},
      {"-1e-400", Float(-0.0)},
      {"0." + std::string(400, '0') + "1e-300", Float(0.0)},
      {"0." + std::string(400, '0') + "1e800", Str("0." + std::string(400, '0') + "1e800")},
      {"1" + std::string(400, '0') + "e-800", Float(0.0)},
      {"0e99999999999999999999", Float(0.0)},
  });
}

// The separator decides about the zone: after a T or t a zone is required, after a single blank
// none is allowed. Month, day, hour, minute and second may have one digit, but the year needs four
// and each part of an offset two. Days are checked against the calendar, so 2000 and year 0 have a
// 29 February and 1900 has none.
TEST(ResolveScalar, Timestamps) {
  // Fractions are scaled to nanoseconds and cut after nine digits: ".10" is 100000000 and
  // ".1234567891" is 123456789. Offsets are kept in seconds, and their minutes may reach 60:
  // -23:60 is -(23 * 3600 + 60 * 60) = -86400, the same as -24 hours.
  check({
      {"2001-12-14", timestampValue(2001, 12, 14)},
      {"2001-12-14t21:59:43.10-05:00",
       timestampValue(2001, 12, 14, 21, 59, 43, 100000000, -5 * 3600)},
      {"2001-12-14T21:59:43.10Z", timestampValue(2001, 12, 14, 21, 59, 43, 100000000)},
      {"2001-12-14 21:59:43.10", timestampValue(2001, 12, 14, 21, 59, 43, 100000000)},
      {"2001-1-2T3:4:5+01:30", timestampValue(2001, 1, 2, 3, 4, 5, 0, 5400)},
      {"2001-12-14 21:59:43,5", timestampValue(2001, 12, 14, 21, 59, 43, 500000000)},
      {"2001-12-14 21:59:43.1234567891", timestampValue(2001, 12, 14, 21, 59, 43, 123456789)},
      {"2001-12-14 21:59:43.000000001", timestampValue(2001, 12, 14, 21, 59, 43, 1)},
      {"2001-12-14T23:59:59+24:00", timestampValue(2001, 12, 14, 23, 59, 59, 0, 24 * 3600)},
      {"2001-12-14T00:00:00-23:60", timestampValue(2001, 12, 14, 0, 0, 0, 0, -24 * 3600)},
      {"2001-12-14T00:00:00-00:00", timestampValue(2001, 12, 14)},
      {"2000-02-29", timestampValue(2000, 2, 29)},
      {"2004-02-29", timestampValue(2004, 2, 29)},
      {"0000-02-29", timestampValue(0, 2, 29)},
      {"9999-12-31", timestampValue(9999, 12, 31)},
      // Texts that begin like a timestamp and match no form.
      {"2001-12-14 21:59:43.10 -5", Str("2001-12-14 21:59:43.10 -5")},
      {"2001-02-30", Str("2001-02-30")},
      {"1900-02-29", Str("1900-02-29")},
      {"2001-02-29", Str("2001-02-29")},
      {"2001-04-31", Str("2001-04-31")},
      {"2001-13-01", Str("2001-13-01")},
      {"2001-00-10", Str("2001-00-10")},
      {"2001-12-00", Str("2001-12-00")},
      {"2001-001-02", Str("2001-001-02")},
      {"2001-12-14T24:00:00Z", Str("2001-12-14T24:00:00Z")},
      {"2001-12-14T23:60:00Z", Str("2001-12-14T23:60:00Z")},
      {"2001-12-14T23:59:60Z", Str("2001-12-14T23:59:60Z")},
      {"2001-12-14T21:59:43", Str("2001-12-14T21:59:43")},
      {"2001-12-14 21:59:43Z", Str("2001-12-14 21:59:43Z")},
      {"2001-12-14  21:59:43", Str("2001-12-14  21:59:43")},
      {"2001-12-14 21:59:43.", Str("2001-12-14 21:59:43.")},
      {"2001-12-14T21:59:43+25:00", Str("2001-12-14T21:59:43+25:00")},
      {"2001-12-14T21:59:43+05:61", Str("2001-12-14T21:59:43+05:61")},
      {"2001-12-14T21:59:43+5:00", Str("2001-12-14T21:59:43+5:00")},
      {"2001-12-14T21:59:43+0500", Str("2001-12-14T21:59:43+0500")},
      {"2001-12-14T21:59Z", Str("2001-12-14T21:59Z")},
      {"2001-12-14X", Str("2001-12-14X")},
      {"20011-12-14", Str("20011-12-14")},
      {"2001-12-14", Str("2001-12-14"), S::DoubleQuoted},
  });
}

// The style decides only where no tag does: untagged quoted or block text is a string, but "123"
// in double quotes under !!int is an integer. "!" counts as no tag, and a tag that names no scalar
// type, such as "!Thing" or "!!seq", gives a string.
TEST(ResolveScalar, StylesAndTags) {
  // !!float also takes what reads as a signed integer and converts it, so "-0x10" becomes -16.0.
  // !!int accepts both integer kinds and leaves a large value unsigned.
  check({
      {"123", Str("123"), S::SingleQuoted},
      {"123", Str("123"), S::DoubleQuoted},
      {"123", Str("123"), S::Literal},
      {"123", Str("123"), S::Folded},
      {"", Str(""), S::DoubleQuoted},
      {"true", Str("true"), S::SingleQuoted},
      {"123", Int(123), S::DoubleQuoted, "!!int"},
      {"123", Str("123"), S::Plain, "!!str"},
      {"", Str(""), S::Plain, "!!str"},
      {"123", Int(123), S::Plain, "!"},
      {"123", Int(123), S::Plain, ""},
      {"123", Str("123"), S::Plain, "!Thing"},
      {"123", Str("123"), S::Plain, "!!merge"},
      {"123", Str("123"), S::Plain, "!!seq"},
      {"1", Float(1), S::Plain, "!!float"},
      {"-0x10", Float(-16), S::Plain, "!!float"},
      {".inf", Float(kInf), S::Plain, "!!float"},
      {"1.5", Float(1.5), S::SingleQuoted, "!!float"},
      {"true", Bool(true), S::DoubleQuoted, "!!bool"},
      {"", Null(), S::DoubleQuoted, "!!null"},
      {"~", Null(), S::Plain, "!!null"},
      {"0b+101", Int(5), S::Plain, "!!int"},
      {"18446744073709551615", Uint(kUint64Max), S::Plain, "!!int"},
      {"2001-12-14", timestampValue(2001, 12, 14), S::Plain, "!!timestamp"},
      {"2001-12-14", timestampValue(2001, 12, 14), S::DoubleQuoted, "!!timestamp"},
  });
}

// The decoded bytes come back as a String, whether or not they are valid UTF-8. Line breaks are
// skipped wherever they fall, even between the data and its padding.
TEST(ResolveScalar, Binary) {
  // The row with zero bytes gives its length, 3, because a string built from the bare literal
  // would end at the first zero and come out empty.
  check({
      {"aGVsbG8=", Str("hello"), S::Plain, "!!binary"},
      {"aGVsbG8=", Str("hello"), S::DoubleQuoted, "!!binary"},
      {"aGVs\nbG8=", Str("hello"), S::Literal, "!!binary"},
      {"aGVsbG8=\r\n", Str("hello"), S::Literal, "!!binary"},
      {"aGVsbG8\n=", Str("hello"), S::Literal, "!!binary"},
      {"aGVsbA==", Str("hell"), S::Plain, "!!binary"},
      {"aGVs", Str("hel"), S::Plain, "!!binary"},
      {"", Str(""), S::Plain, "!!binary"},
      {"/w==", Str("\xff"), S::Plain, "!!binary"},
      {"AP8A", Str(std::string("\0\xff\0", 3)), S::Plain, "!!binary"},
      {"+/+/", Str("\xfb\xff\xbf"), S::Plain, "!!binary"},
  });
}

// Has no defaults, unlike Case: a failure depends on the tag, so each row spells out everything.
// The wanted text is the whole message.
struct ErrorCase {
  std::string text;
  S style;
  std::string tag;
  std::string want;
};

// The message names the type the text would have by itself, even if it is quoted: ".nan" in double
// quotes is reported as a !!float. Unsigned values are called !!int, and they are refused under
// !!float although smaller integers are converted.
TEST(ResolveScalar, Failures) {
  // Wrong length, misplaced padding and foreign characters all give this one text. A blank is
  // foreign too, although line breaks are skipped.
  const std::string kBadBase64 = "yaml: !!binary value contains invalid base64 data";
  const std::vector<ErrorCase> cases = {
      {"1.5", S::Plain, "!!int", "yaml: cannot decode !!float `1.5` as a !!int"},
      {"yes", S::Plain, "!!bool", "yaml: cannot decode !!str `yes` as a !!bool"},
      {"", S::Plain, "!!int", "yaml: cannot decode !!null `` as a !!int"},
      {"123", S::Plain, "!!timestamp", "yaml: cannot decode !!int `123` as a !!timestamp"},
      {"9223372036854775808", S::Plain, "!!float",
       "yaml: cannot decode !!int `9223372036854775808` as a !!float"},
      // Only !!timestamp lets the timestamp forms apply.
      {"2001-12-14", S::Plain, "!!int", "yaml: cannot decode !!str `2001-12-14` as a !!int"},
      {"1e400", S::Plain, "!!float", "yaml: cannot decode !!str `1e400` as a !!float"},
      {"true", S::Plain, "!!null", "yaml: cannot decode !!bool `true` as a !!null"},
      {"~", S::Plain, "!!bool", "yaml: cannot decode !!null `~` as a !!bool"},
      {".nan", S::DoubleQuoted, "!!int", "yaml: cannot decode !!float `.nan` as a !!int"},
      {"2001-12-14", S::Plain, "!!float", "yaml: cannot decode !!str `2001-12-14` as a !!float"},
      {"aGVsbG8", S::Plain, "!!binary", kBadBase64},
      {"aGVsbG8==", S::Plain, "!!binary", kBadBase64},
      {"a===", S::Plain, "!!binary", kBadBase64},
      {"====", S::Plain, "!!binary", kBadBase64},
      {"ab=c", S::Plain, "!!binary", kBadBase64},
      {"aGVs bG8=", S::Plain, "!!binary", kBadBase64},
      {"aGVsbG8=aGVs", S::Plain, "!!binary", kBadBase64},
      {"-_==", S::Plain, "!!binary", kBadBase64},
      {"hello!", S::Plain, "!!binary", kBadBase64},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE("text [" + c.text + "] tag " + c.tag);
    Result<DataValue> got = resolveScalar(c.text, c.style, c.tag);
    // The message dereferences the result, which is fine because it is only built when the
    // assertion fails, that is, when there is a value.
    ASSERT_FALSE(got.has_value()) << "got " << describe(*got);
    EXPECT_EQ(got.error().text, c.want);
  }
}

}  // namespace
}  // namespace crdforge
