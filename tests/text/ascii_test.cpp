// ASCII case and hex digits: only A-Z and the hex digits are touched, every other byte
// (non-ASCII ones included) stands for itself.
#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace crdforge {
namespace {

TEST(Ascii, LowerCase) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"HTTP", "http"},
      {"No_Proxy.Example.COM:80", "no_proxy.example.com:80"},
      {"@[`{", "@[`{"},  // the neighbours of A-Z and a-z
      {"\xc3\x84Z", "\xc3\x84z"},
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(lowerAscii(c.in), c.out) << c.in;
}

TEST(Ascii, EqualsIgnoringCase) {
  EXPECT_TRUE(equalsIgnoringAsciiCase("Location", "location"));
  EXPECT_TRUE(equalsIgnoringAsciiCase("LOCATION", "location"));
  EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(equalsIgnoringAsciiCase("location", "locatio"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("location", "locatioN2"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xc3\x84", "\xc3\xa4"));
}

TEST(Ascii, HexDigitValueOfEveryByte) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    size_t lower = digits.find(toLowerAscii(c));
    int expected = lower != std::string::npos ? static_cast<int>(lower) : -1;
    EXPECT_EQ(hexDigitValue(c), expected) << "byte " << b;
  }
}

}  // namespace
}  // namespace crdforge
