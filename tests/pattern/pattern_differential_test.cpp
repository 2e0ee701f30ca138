// Respelled patterns held to RE2 itself (Debian's libre2, linked into this test only):
// over seeded patterns from RE2's syntax, translateRe2Pattern refuses exactly what RE2
// refuses, and Python's re (re.search, as python3-jsonschema matches) and a u-flag RegExp
// (test, as ajv matches) find a match in exactly the texts where RE2's partial match,
// the API server's way, finds one.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "data/json_text.hpp"
#include "data/ordered_map.hpp"
#include "pattern/pattern_translate.hpp"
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
  ASSERT_TRUE(encodeForLayout(DataValue::list(entries), json));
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

}  // namespace
}  // namespace crdforge
