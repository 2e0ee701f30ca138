// Base64 both ways: the standard test vectors, every byte value, and the texts the
// decoder refuses.
#include "text/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace crdforge {
namespace {

TEST(Base64, Vectors) {
  struct Case {
    std::string_view bytes, text;
  };
  // Input lengths cover each remainder modulo 3, hence two, one and no padding characters; the
  // last rows add high bytes and embedded zeros.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"user:pw", "dXNlcjpwdw=="},
      {"\xff\xfe\xfd", "//79"},
      {std::string_view("\0\0", 2), "AAA="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encodeBase64(c.bytes), c.text);
    EXPECT_EQ(decodeBase64(c.text), std::string(c.bytes));
  }
}

TEST(Base64, EveryByteRoundTrips) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  // Cuts of 0, 1 and 2 leave 256, 255 and 254 bytes, with remainders 1, 0 and 2 modulo 3, so each
  // padding form is round-tripped.
  for (size_t cut = 0; cut < 3; ++cut) {
    std::string part = bytes.substr(cut);
    EXPECT_EQ(decodeBase64(encodeBase64(part)), part) << cut;
  }
}

// Breaks may fall inside a group of four, even just before its padding.
TEST(Base64, LineBreaksAreSkipped) {
  EXPECT_EQ(decodeBase64("Zm9v\nYmFy\r\n"), "foobar");
  EXPECT_EQ(decodeBase64("Z\nm\r8\n="), "fo");
}

// Covers incomplete groups, misplaced or excess padding, data after padding, spaces and tabs, and
// characters outside the standard alphabet, such as the URL-safe "-" and "_".
TEST(Base64, Refused) {
  for (std::string_view text : {"Zm9", "Zm9vY", "Zg===", "====", "Z===", "Zg=a", "Zg==Zm9v",
                                "Zm 9v", "Zm9v\t", "-_==", "Zm9v!"}) {
    EXPECT_EQ(decodeBase64(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace crdforge
