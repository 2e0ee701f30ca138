#include "text/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace crdforge {
namespace {

TEST(QuoteText, EscapesWhatCouldBreakALine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\x01\n\t\x7f", "\"\\x01\\n\\t\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"a\xe2\x80\xa8"
       "b\xef\xbb\xbf",
       "\"a\\u2028b\\ufeff\""},
      // The bidirectional controls at both ends of their two ranges, and a neighbour
      // of each range that passes.
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", "\"\\u202a\\u202e\\u2066\\u2069\""},
      {"\xe2\x80\xaf\xe2\x81\xaa", "\"\xe2\x80\xaf\xe2\x81\xaa\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quoteText(c.in), c.out);
  }
}

}  // namespace
}  // namespace crdforge
