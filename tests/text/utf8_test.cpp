// UTF-8 sequences: every status at its boundary, in the order the checks run, and the
// encoder against the decoder over all of Unicode.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace crdforge {
namespace {

using S = Utf8Status;

// Checks the UTF-8 decoder, encoders, sequence-length helper and scalar-value test against fixed
// bytes and against each other. The first table pins status, length and code point for sequences
// at the edges of each length and each error, and passes the well-formed rows to
// utf8SequenceLength too. The round trip encodes each scalar value, decodes the bytes again and
// compares the buffer encoder with the appending one. The tests share no state, so their order
// doesn't matter.
TEST(DecodeUtf8, Table) {
  struct Case {
    std::string_view bytes;
    Utf8Status status;
    size_t length;
    char32_t codePoint;
  };
  // The U+0000 row gives its view an explicit length, because a view made from a plain literal
  // ends at the first NUL and would be empty.
  const Case cases[] = {
      {"A", S::Ok, 1, U'A'},
      {std::string_view("\0", 1), S::Ok, 1, 0},
      {"\x7f", S::Ok, 1, 0x7f},
      {"\xc2\x80", S::Ok, 2, 0x80},
      {"\xdf\xbf", S::Ok, 2, 0x7ff},
      {"\xe0\xa0\x80", S::Ok, 3, 0x800},
      {"\xed\x9f\xbf", S::Ok, 3, 0xd7ff},
      {"\xee\x80\x80", S::Ok, 3, 0xe000},
      {"\xef\xbf\xbf", S::Ok, 3, 0xffff},
      {"\xf0\x90\x80\x80", S::Ok, 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", S::Ok, 4, 0x10ffff},
      // Only the first sequence counts.
      {"\xc3\xa9xyz", S::Ok, 2, 0xe9},
      {"\x80", S::InvalidLead, 0, 0},
      {"\xbf\x80", S::InvalidLead, 0, 0},
      {"\xf8\x88\x80\x80\x80", S::InvalidLead, 0, 0},
      {"\xff", S::InvalidLead, 0, 0},
      {"\xc3", S::Truncated, 0, 0},
      {"\xe2\x82", S::Truncated, 0, 0},
      {"\xf0\x9f\x98", S::Truncated, 0, 0},
      // Too few bytes is reported before a bad continuation byte.
      {"\xe2\x41", S::Truncated, 0, 0},
      {"\xc3\x41", S::InvalidTrailing, 0, 0},
      {"\xe2\x28\xa1", S::InvalidTrailing, 0, 0},
      {"\xf0\x9f\x98\xc0", S::InvalidTrailing, 0, 0},
      // 0xC0 and 0xC1 begin two-byte sequences that are always too long.
      {"\xc0\x80", S::Overlong, 0, 0},
      {"\xc1\xbf", S::Overlong, 0, 0},
      {"\xe0\x9f\xbf", S::Overlong, 0, 0},
      {"\xf0\x8f\xbf\xbf", S::Overlong, 0, 0},
      {"\xed\xa0\x80", S::InvalidCodePoint, 0, 0},
      {"\xed\xbf\xbf", S::InvalidCodePoint, 0, 0},
      {"\xf4\x90\x80\x80", S::InvalidCodePoint, 0, 0},
      {"\xf7\xbf\xbf\xbf", S::InvalidCodePoint, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    Utf8Decoded d = decodeUtf8(c.bytes);
    EXPECT_EQ(d.status, c.status);
    // For a failed decode only the status is compared; the zeros in those rows are fillers.
    if (c.status != S::Ok) continue;
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(static_cast<uint32_t>(d.codePoint), static_cast<uint32_t>(c.codePoint));
    // The end pointer covers the whole row, so for C3 A9 followed by xyz the helper has to answer
    // 2 although five bytes are there.
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(utf8SequenceLength(p, p + c.bytes.size()), c.length);
  }
}

TEST(DecodeUtf8, MalformedHasNoSequenceLength) {
  // A bad lead, a cut sequence, an overlong form, a surrogate and a bad trailing byte all give
  // length 0, so this result alone doesn't tell the errors apart.
  for (std::string_view bytes : {"\x80", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xc3\x41"}) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(utf8SequenceLength(p, p + bytes.size()), 0u) << testing::PrintToString(bytes);
  }
}

TEST(EncodeUtf8, EveryCodePointDecodesToItself) {
  std::string appended;
  for (char32_t cp = 0; cp <= 0x10ffff; ++cp) {
    // Surrogates have no valid UTF-8 form: the table above has ED A0 80 refused, so a round trip
    // can't hold for them.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    char bytes[4] = {};
    size_t n = encodeUtf8(bytes, cp);
    // The length steps up at 0x80, 0x800 and 0x10000: 0x7ff still takes 2 bytes, 0x800 takes 3.
    size_t expected = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(n, expected) << static_cast<uint32_t>(cp);
    Utf8Decoded d = decodeUtf8(std::string_view(bytes, n));
    ASSERT_EQ(d.status, S::Ok) << static_cast<uint32_t>(cp);
    ASSERT_EQ(d.length, n);
    ASSERT_EQ(static_cast<uint32_t>(d.codePoint), static_cast<uint32_t>(cp));
    appended.clear();
    appendUtf8(appended, cp);
    ASSERT_EQ(appended, std::string_view(bytes, n));
  }
}

TEST(Utf8, ScalarValues) {
  for (char32_t cp : {0x0u, 0xd7ffu, 0xe000u, 0xfffdu, 0x10000u, 0x10ffffu}) {
    EXPECT_TRUE(isUnicodeScalarValue(cp)) << static_cast<uint32_t>(cp);
  }
  for (char32_t cp : {0xd800u, 0xdbffu, 0xdc00u, 0xdfffu, 0x110000u, 0xffffffffu}) {
    EXPECT_FALSE(isUnicodeScalarValue(cp)) << static_cast<uint32_t>(cp);
  }
}

TEST(EncodeUtf8, KnownBytes) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) appendUtf8(out, cp);
  EXPECT_EQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace crdforge
