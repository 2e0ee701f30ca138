// Respelled patterns held to RE2 itself (Debian's libre2, linked into this test only):
// over seeded patterns from RE2's syntax, translateRe2Pattern refuses exactly what RE2
// refuses, and Python's re (re.search, as python3-jsonschema matches) and a u-flag RegExp
// (test, as ajv matches) find a match in exactly the texts where RE2's partial match,
// the API server's way, finds one.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/json_text.hpp"
#include "data/ordered_map.hpp"
#include "pattern/pattern_translate.hpp"
#include "pattern/regex_text.hpp"
#include "support/pattern_generator.hpp"
#include "support/validators.hpp"

namespace crdforge {
namespace {

constexpr size_t kPairs = 12000;
constexpr size_t kTextsPerPattern = 6;

// A text in a failure message, with control and non-ASCII bytes as \xHH.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

// Debian 12's RE2 knows named groups only as (?P<name>; newer Go and so newer API servers
// also take (?<name>, and so does the respelling.
std::string re2Spelling(std::string pattern) {
  for (size_t at = 0; (at = pattern.find("(?<n>", at)) != std::string::npos; at += 6) {
    pattern.replace(at, 5, "(?P<n>");
  }
  return pattern;
}

struct Pair {
  std::string re2;
  std::string respelled;
  std::string text;
  bool matches;  // by RE2
};

TEST(PatternDifferential, BothEnginesMatchWhatRe2Matches) {
  testing::SeededSource source(0x5EED2026);
  testing::PatternGenerator generator(source);
  std::vector<Pair> pairs;
  size_t refused = 0;
  size_t kept = 0;
  size_t tooLarge = 0;
  size_t respelled = 0;
  size_t matches = 0;
  size_t splitting = 0;
  while (pairs.size() < kPairs) {
    testing::GeneratedPattern g = generator.pattern();
    RE2 re(re2Spelling(g.pattern), RE2::Quiet);
    PatternTranslation t = translateRe2Pattern(g.pattern);
    if (!re.ok() && re.error_code() == RE2::ErrorPatternTooLarge) {
      // Past RE2's memory budget: not something a respelling models.
      ++tooLarge;
      continue;
    }
    if (!re.ok() || t.outcome == PatternOutcome::Refused) {
      ++refused;
      EXPECT_EQ(re.ok() ? "accepted" : "refused",
                t.outcome == PatternOutcome::Refused ? std::string("refused") : "accepted")
          << shown(g.pattern) << " (RE2: " << re.error() << ")";
      continue;
    }
    if (t.outcome == PatternOutcome::KeptAsWritten) {
      ++kept;
      continue;
    }
    ++respelled;
    for (std::string& text : generator.texts(g, kTextsPerPattern)) {
      if (testing::re2SplitsCharacters(g.pattern, text)) {
        ++splitting;
        continue;
      }
      bool m = RE2::PartialMatch(text, re);
      matches += m;
      pairs.push_back(Pair{g.pattern, t.text, std::move(text), m});
    }
  }

  ListPtr entries = newList();
  for (const Pair& p : pairs) {
    MapPtr e = NewOrderedMap();
    e->Set("pattern", DataValue::string(p.respelled));
    e->Set("text", DataValue::string(p.text));
    entries->items.push_back(DataValue::map(std::move(e)));
  }
  std::string json;
  ASSERT_TRUE(encodeCompact(DataValue::list(entries), json));
  testing::TempDir dir;
  std::string file = dir.write("patterns.json", json);

  std::cout << pairs.size() << " pairs (" << matches << " matching) over " << respelled
            << " respelled patterns; " << refused << " refused by RE2, " << kept
            << " kept as written, " << tooLarge << " past RE2's memory budget; " << splitting
            << " texts left out where RE2 tries \\B inside a character\n";
  // Both outcomes must be common, or the test would hold little.
  EXPECT_GT(matches, pairs.size() / 5);
  EXPECT_LT(matches, pairs.size() * 4 / 5);
  EXPECT_GT(refused, 100u);

  for (bool python : {true, false}) {
    SCOPED_TRACE(python ? "python3 re.search" : "RegExp with the u flag");
    testing::RunResult run = python ? testing::runJsonschemaCheck({"patterns", file}, dir.path())
                                    : testing::runAjvCheck({"patterns", file}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> got = testing::lines(run.out);
    ASSERT_EQ(got.size(), pairs.size());
    size_t differences = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const Pair& p = pairs[i];
      std::string want = p.matches ? "match" : "no match";
      if (got[i] == want) continue;
      if (++differences <= 20) {
        ADD_FAILURE() << "RE2 " << shown(p.re2) << "\nrespelled " << shown(p.respelled) << "\ntext "
                      << shown(p.text) << "\nRE2: " << want << ", engine: " << got[i];
      }
    }
    EXPECT_EQ(differences, 0u);
  }
}

// Go's strconv.ParseInt(text, 10, 64), written out: a sign, then ASCII digits, in int64.
std::optional<int64_t> goParseInt(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of INT64_MIN
  uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (kLimit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return magnitude == kLimit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  if (magnitude == kLimit) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// decimalRangeRe2 matches, in RE2 itself, exactly the texts that int() reads as an integer
// of the range: around each bound and zero, with signs and leading zeros, and texts Go
// refuses.
TEST(PatternDifferential, DecimalRangesAreTheIntegersThatIntReads) {
  const std::pair<int64_t, int64_t> ranges[] = {
      {1, 65535},
      {INT64_MIN, INT64_MAX},
      {-5, 99},
      {0, 0},
      {-10, -3},
      {10, 10},
      {100, 1999},
      {INT64_MAX - 5, INT64_MAX},
      {INT64_MIN, INT64_MIN + 3},
      {-999, 1000},
      {INT64_MIN, -1},
      {7, INT64_MAX},
      {15, 85},
      {123, 4567},
      {-4321, -17},
  };
  std::vector<std::string> texts = {"",
                                    "+",
                                    "-",
                                    "+-1",
                                    "1_0",
                                    " 1",
                                    "1 ",
                                    "0x1",
                                    "1.0",
                                    "1e3",
                                    "٣",
                                    "00",
                                    "-0",
                                    "+0",
                                    "-00",
                                    "+007",
                                    "9223372036854775807",
                                    "9223372036854775808",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "000000000000000000000000009223372036854775807"};
  std::vector<int64_t> numbers = {0, 1, 9, 10, 99, 100, 101, 999, 1000, 1999, 2000, 65535, 65536};
  for (auto [lo, hi] : ranges) {
    for (int64_t b : {lo, hi}) {
      for (int64_t d : {-1, 0, 1}) {
        if ((d < 0 && b == INT64_MIN) || (d > 0 && b == INT64_MAX)) continue;
        numbers.push_back(b + d);
      }
    }
  }
  for (int64_t n : numbers) {
    std::string digits = std::to_string(n);
    std::string magnitude = n < 0 ? digits.substr(1) : digits;
    for (const char* sign : {"", "+", "-"}) {
      if (n < 0 && *sign == '+') continue;
      std::string s = n < 0 ? "-" : sign;
      texts.push_back(s + magnitude);
      texts.push_back(s + "0" + magnitude);
      texts.push_back(s + "000" + magnitude);
    }
  }
  for (auto [lo, hi] : ranges) {
    std::string pattern = decimalRangeRe2(lo, hi);
    RE2 re(pattern, RE2::Quiet);
    ASSERT_TRUE(re.ok()) << pattern << ": " << re.error();
    for (const std::string& text : texts) {
      std::optional<int64_t> n = goParseInt(text);
      bool want = n && *n >= lo && *n <= hi;
      EXPECT_EQ(RE2::PartialMatch(text, re), want) << "[" << lo << ", " << hi << "] " << text;
    }
  }
}

}  // namespace
}  // namespace crdforge
