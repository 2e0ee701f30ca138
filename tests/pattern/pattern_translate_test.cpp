/*
 * Holds the translation of RE2 patterns to three outcomes: respelled for other regex engines, kept
 * as written, or refused with a text that matches nothing. One table of cases feeds two tests. The
 * first compares the translator's output with the expected spelling, and the last hands that same
 * spelling, with sample texts, to a Python and a JavaScript validator. A wrong expectation in the
 * table can therefore be caught by the engines, even when the translator agrees with it. The tests
 * between cover nesting depth, the running time of case-folded ranges, and the memo.
 */
#include "pattern/pattern_translate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "data/json_text.hpp"
#include "data/ordered_map.hpp"
#include "support/validators.hpp"

namespace crdforge {
namespace {

using testing::lines;

// One RE2 pattern, its respelling, and texts on which RE2 finds a match (`hits`) or not
// (`misses`); the texts stand where the engines differ from RE2.
struct Case {
  // Labels the case in the failure traces and in the lines of the engine test.
  std::string_view name;
  std::string_view re2;
  // Compared character for character, so an equivalent spelling with class members in another
  // order fails too.
  std::string_view want;
  // Matches are searched for, not anchored: "xaBc" is a hit for "(?i:ab)c" because "aBc" lies
  // within it. A pattern that must cover the whole text has to say so with ^ and $.
  std::vector<std::string> hits;
  std::vector<std::string> misses;
};

// The table is built on the first call and lives until the process ends, so the string views and
// references taken from it stay valid. Texts beyond ASCII are written as UTF-8 bytes. A literal is
// split after such bytes when the next character is a hex digit, because "\xA8c" would be read as
// one overlong escape.
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"end of text is not before a final line feed",
       "^[a-z]+$",
       "^[a-z]+(?![\\s\\S])",
       {"abc"},
       {"abc\n", "Abc"}},
      {"\\z", "a\\z", "a(?![\\s\\S])", {"ba"}, {"a\n", "ab"}},
      {"leading inline flag",
       "^(?i)(abort|warn)?$",
       "^([Aa][Bb][Oo][Rr][Tt]|[Ww][Aa][Rr][Nn])?(?![\\s\\S])",
       {"", "WARN", "Abort"},
       {"abortx", "ab"}},
      {"flag inside a group reaches the later alternatives, not past the group",
       "^((?i)sun|mon)day$",
       "^([Ss\\u017f][Uu][Nn]|[Mm][Oo][Nn])day(?![\\s\\S])",
       {"SUNday", "Monday", "\xC5\xBFunday"},
       {"sunDAY", "tueday"}},
      {"scoped flag group", "(?i:ab)c", "(?:[Aa][Bb])c", {"ABc", "xaBc"}, {"ABC"}},
      {"flag switched off again", "(?i)a(?-i)b", "[Aa]b", {"Ab"}, {"AB"}},
      {"kelvin sign folds with k",
       "^(?i)k$",
       "^[Kk\\u212a](?![\\s\\S])",
       {"k", "K", "\xE2\x84\xAA"},
       {"x"}},
      {"class under the flag", "^(?i)[a-c]+$", "^[A-Ca-c]+(?![\\s\\S])", {"aBc"}, {"abd"}},
      {"negated class under the flag",
       "^(?i)[^a-c]$",
       "^[^A-Ca-c](?![\\s\\S])",
       {"d", "1"},
       {"B", "a"}},
      {"ASCII digits only", "^\\d+$", "^[0-9]+(?![\\s\\S])", {"123"}, {"\xD9\xA1\xD9\xA2", "12\n"}},
      {"ASCII word characters only",
       "^\\w+$",
       "^[0-9A-Z_a-z]+(?![\\s\\S])",
       {"a_1"},
       {"\xC3\xA9t\xC3\xA9"}},
      {"RE2 space has no vertical tab",
       "^\\s$",
       "^[\\t\\n\\f\\r ](?![\\s\\S])",
       {" ", "\t"},
       {"\v", "\xC2\xA0"}},
      {"negated class escape", "^\\S+$", "^[^\\t\\n\\f\\r ]+(?![\\s\\S])", {"a\v"}, {"a b"}},
      {"class escapes inside a class",
       "^[\\w.-]+$",
       "^[\\-\\.0-9A-Z_a-z]+(?![\\s\\S])",
       {"a-b.c_d"},
       {"a b", "\xC3\xA9"}},
      {"dot stops only at a line feed",
       "^a.c$",
       "^a[^\\n]c(?![\\s\\S])",
       {"a\rc",
        "a\xE2\x80\xA8"
        "c"},
       {"a\nc"}},
      {"dot-all flag", "(?s)^a.c$", "^a[\\s\\S]c(?![\\s\\S])", {"a\nc"}, {"ac"}},
      {"multi-line flag", "(?m)^b$", "(?:^|(?<=\\n))b(?![^\\n])", {"a\nb\nc", "b"}, {"ab", "a\rb"}},
      {"no match between the halves of a surrogate pair",
       "(?m:^)\\z|\\B",
       "(?:(?:^|(?<=\\n)))(?![\\s\\S])|(?:(?<=[0-9A-Za-z_])(?=[0-9A-Za-z_])|(?:^|(?<=[^0-9A-Za-z_])"
       ")"
       "(?![0-9A-Za-z_]))",
       {"\n", "\xF0\x9F\x98\x80"},
       {"a\xF0\x9F\x98\x80"
        "b",
        "x\xF0\x9F\x98\x80y"}},
      {"POSIX class", "^[[:alpha:]]+$", "^[A-Za-z]+(?![\\s\\S])", {"abC"}, {"a1"}},
      {"quoted text", "^\\Qa.b\\E$", "^a\\.b(?![\\s\\S])", {"a.b"}, {"axb"}},
      {"named group", "^(?P<n>x)$", "^(x)(?![\\s\\S])", {"x"}, {"y"}},
      {"named group as newer Go spells it", "^(?<n>x)$", "^(x)(?![\\s\\S])", {"x"}, {"y"}},
      {"hex escape with braces", "^\\x{41}\\x{e9}$", "^A\\xe9(?![\\s\\S])", {"A\xC3\xA9"}, {"Ae"}},
      {"escaped punctuation that u mode refuses",
       "^a\\-b\\\"$",
       "^a-b\"(?![\\s\\S])",
       {"a-b\""},
       {"ab\""}},
      {"brace that repeats nothing", "^a{,2}$", "^a\\{,2\\}(?![\\s\\S])", {"a{,2}"}, {"aa"}},
      {"repetitions kept",
       "^a{2}b{1,}c{1,3}?$",
       "^a{2}b{1,}c{1,3}?(?![\\s\\S])",
       {"aabccc"},
       {"abc"}},
      {"bracket inside a class", "^[[]$", "^[\\[](?![\\s\\S])", {"["}, {"]"}},
      {"closing bracket first in a class", "^[]a]+$", "^[\\]a]+(?![\\s\\S])", {"]a"}, {"b"}},
      {"negated, closing bracket first", "^[^]]$", "^[^\\]](?![\\s\\S])", {"a"}, {"]"}},
      {"ASCII word boundary",
       "\\bfoo\\b",
       "(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))foo"
       "(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))",
       {"a foo b",
        "\xC3\xA9"
        "foo"},
       {"afoo"}},
      {"unchanged without anything to respell",
       "^[-._a-zA-Z0-9]+",
       "^[-._a-zA-Z0-9]+",
       {"a.b"},
       {"+"}},
      {"a count with a leading zero is literal text",
       "^a{01}b{1,02}$",
       "^a\\{01\\}b\\{1,02\\}(?![\\s\\S])",
       {"a{01}b{1,02}"},
       {"ab", "a{1}b"}},
      {"a count too long to read is literal text",
       "^x{1234567890}$",
       "^x\\{1234567890\\}(?![\\s\\S])",
       {"x{1234567890}"},
       {"x"}},
      {"repeated assertions",
       "^*a\\b+\\z+",
       "(?:^)*a(?:(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|"
       "(?<![0-9A-Za-z_])(?=[0-9A-Za-z_])))+(?:(?![\\s\\S]))+",
       {"ba"},
       {"ab", "a\n"}},
      {"a repetition after an empty quote repeats the repetition",
       "^(ab){2}\\Q\\E{2}$",
       "^(?:(ab){2}){2}(?![\\s\\S])",
       {"abababab"},
       {"ababab"}},
      {"an empty flag group and ungreedy mean nothing to a match",
       "(?)^(?U)a+b$",
       "^a+b(?![\\s\\S])",
       {"aab"},
       {"b"}},
      {"hex escape with many digits", "^\\x{000000041}$", "^A(?![\\s\\S])", {"A"}, {"a"}},
      {"a surrogate matches nothing", "a|\\x{D800}", "a|[^\\s\\S]", {"a"}, {"b", ""}},
      {"long s and kelvin sign under the flag",
       "^(?i)\\x{17F}\\x{212A}$",
       "^[Ss\\u017f][Kk\\u212a](?![\\s\\S])",
       {"sK", "\xC5\xBF\xE2\x84\xAA"},
       {"xk"}},
      {"group name beyond ASCII", "^(?P<\xC3\xA9>a)$", "^(a)(?![\\s\\S])", {"a"}, {"b"}},
      {"letters beyond ASCII outside the flag",
       "^[a-z]+\xC2\xB5s",
       "^[a-z]+\xC2\xB5s",
       {"a\xC2\xB5s"},
       {"ams"}},
  };
  return kCases;
}

TEST(TranslateRe2Pattern, Respellings) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    PatternTranslation t = translateRe2Pattern(c.re2);
    // Respelled is expected even where the text comes out equal to the input, as for
    // "^[-._a-zA-Z0-9]+". The outcome says that the text is exact, not that it differs.
    EXPECT_EQ(t.outcome, PatternOutcome::Respelled);
    EXPECT_EQ(t.text, c.want);
  }
}

TEST(TranslateRe2Pattern, WithoutAnExactRespelling) {
  const std::string_view kept[] = {
      "\\pL",          // Unicode classes: Python's re has none
      "\\p{Greek}",    //
      "[\\P{^L}a]",    //
      "(?i)\xC3\xA9",  // a letter beyond ASCII under the flag
      "(?i)[\\x{100}-\\x{10FFFF}]",
      "\\C",  // any byte
  };
  for (std::string_view p : kept) {
    PatternTranslation t = translateRe2Pattern(p);
    EXPECT_EQ(t.outcome, PatternOutcome::KeptAsWritten) << p;
    // The pattern comes back whole: a part that could have been respelled, such as the "a" under
    // (?i), stays as it was once another part cannot be.
    EXPECT_EQ(t.text, p);
  }
}

// What RE2 refuses matches nothing, an error later in a pattern kept as written included.
TEST(TranslateRe2Pattern, RefusedByRe2) {
  // Repetition counts multiply through nested groups against RE2's limit of 1000: "(a{30}){34}"
  // asks for 30 * 34 = 1020 and "((a{10}){10}){11}" for 1100, though no single count is above the
  // limit. The last entry breaks off inside a UTF-8 sequence, since the byte C3 needs a
  // continuation byte and "(" is none.
  const std::string_view refused[] = {
      "(abc",       "abc)",     "a**",          "a{2}{3}",     "a*??",
      "x{2,1}",     "x{1001}",  "x{123456789}", "(a{30}){34}", "((a{10}){10}){11}",
      "{1}",        "a|*",      "(?i)*",        "[a",          "[]",
      "\\",         "(?=a)",    "\\1",          "\\8",         "\\Z",
      "a\\E",       "[\\b]",    "[z-a]",        "[a-\\d]",     "[[:foo:]]",
      "[[:^foo:]]", "(?-)",     "(?i-)",        "(?--i)",      "(?x)a",
      "(?<=a)",     "(?P<>a)",  "(?P<a-b>a)",   "(?P=n)",      "\\pX",
      "\\p{latin}", "[z-\\pN]", "\\x{110000}",  "\\x{}",       "\\xg",
      "\\pL(",      "\xC3(",
  };
  for (std::string_view p : refused) {
    PatternTranslation t = translateRe2Pattern(p);
    EXPECT_EQ(t.outcome, PatternOutcome::Refused) << p;
    EXPECT_EQ(t.text, kNeverMatches) << p;
  }
}

// The server's regexp package refuses 1,000 nested groups, and Python's re runs
// out of stack on a few hundred; up to the limit the pass itself needs no recursion.
TEST(TranslateRe2Pattern, NestingUpToTheServersLimit) {
  // Each way to open a group is tried separately, because plain, non-capturing, named and flag
  // groups must all count towards the depth.
  for (std::string_view open : {"(", "(?:", "(?P<n>", "(?i:"}) {
    // Builds one pattern per depth: nested(2) with "(" gives "((a))$". The closing "$" gives the
    // translation something to respell outside the groups.
    auto nested = [&](size_t depth) {
      std::string p;
      for (size_t i = 0; i < depth; ++i) p += open;
      return p + "a" + std::string(depth, ')') + "$";
    };
    std::string deepest = nested(999);
    PatternTranslation kept = translateRe2Pattern(deepest);
    // Either outcome but a refusal passes at depth 999, so this pins the limit and not how such a
    // deep pattern is spelled.
    EXPECT_NE(kept.outcome, PatternOutcome::Refused) << open;
    PatternTranslation refused = translateRe2Pattern(nested(1000));
    EXPECT_EQ(refused.outcome, PatternOutcome::Refused) << open;
    EXPECT_EQ(refused.text, kNeverMatches) << open;
  }
  std::string plain = std::string(999, '(') + "a" + std::string(999, ')') + "$";
  // Plain groups stay as they are, so the expected text is the input with its last character, the
  // "$", replaced by the end-of-text lookahead.
  EXPECT_EQ(translateRe2Pattern(plain).text, plain.substr(0, plain.size() - 1) + "(?![\\s\\S])");
}

// Under (?i) a range beyond ASCII is looked up once in a table of cased code points, not
// code point by code point: wide ranges of characters without case (CJK here) cost what
// ASCII ranges of the same length cost, measured in one run.
TEST(TranslateRe2Pattern, FoldedWideRangesCostWhatNarrowOnesCost) {
  // Each class is 19 characters long in both patterns, so each pattern has 4 + 20000 * 19 = 380004
  // characters.
  constexpr size_t kClasses = 20000;
  std::string hostile = "(?i)";
  std::string benign = "(?i)";
  for (size_t i = 0; i < kClasses; ++i) {
    hostile += "[\\x{4e00}-\\x{9fff}]";
    benign += "[\\x{0041}-\\x{005a}]";
  }
  // With equal lengths, reading the pattern costs about the same on both sides, and a difference
  // in time comes from handling the ranges.
  ASSERT_EQ(hostile.size(), benign.size());
  // The table is built on the first folded range beyond ASCII, once for the process.
  ASSERT_EQ(translateRe2Pattern("(?i)[\\x{100}-\\x{200}]").outcome, PatternOutcome::KeptAsWritten);
  // The fastest of three runs is kept, since other load on the machine can only make a run slower.
  // Starting from the largest duration lets the first run replace it.
  auto fastest = [](const std::string& p) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 3; ++run) {
      auto start = std::chrono::steady_clock::now();
      PatternTranslation t = translateRe2Pattern(p);
      best = std::min(best, std::chrono::steady_clock::now() - start);
      EXPECT_EQ(t.outcome, PatternOutcome::Respelled);
    }
    return best;
  };
  auto hostileTime = fastest(hostile);
  auto benignTime = fastest(benign);
  // The wide range holds 20992 code points and the narrow one 26, about 800 times fewer. Folding
  // one code point at a time would overshoot a factor of 4 by far, while the factor leaves room
  // for noise.
  EXPECT_LT(hostileTime, 4 * benignTime)
      << std::chrono::duration<double, std::milli>(hostileTime).count() << " ms against "
      << std::chrono::duration<double, std::milli>(benignTime).count() << " ms";
}

// The memo gives what a fresh translation gives, a result longer than its whole budget
// included.
TEST(TranslateRe2Pattern, MemoGivesTheTranslation) {
  std::string huge = "(?i)";
  for (int i = 0; i < 20000; ++i) huge += "[a-z]";
  // One memo serves all the patterns, and the order matters: "^a$" is asked for again after the
  // huge pattern, so its answer must be right whether it was still held or had to be made anew.
  // The list also covers all three outcomes.
  PatternMemo memo;
  for (const std::string& p : {std::string("^a$"), huge, std::string("(?i)\\pL"),
                               std::string("a{2}{3}"), std::string("^a$")}) {
    PatternTranslation fresh = translateRe2Pattern(p);
    const PatternTranslation& kept = memo.translate(p);
    // Only the first 20 characters are printed, as the huge pattern is 100004 characters long.
    EXPECT_EQ(kept.outcome, fresh.outcome) << p.substr(0, 20);
    EXPECT_EQ(kept.text, fresh.text) << p.substr(0, 20);
  }
}

// Both engines compile every respelling and find a match exactly where RE2 does.
TEST(TranslateRe2Pattern, BothEnginesMatchAsRe2Does) {
  ListPtr entries = newList();
  // Runs parallel to `entries`: the line at index i states the verdict expected for the entry at
  // index i.
  std::vector<std::string> want;
  for (const Case& c : cases()) {
    for (bool hit : {true, false}) {
      for (const std::string& text : hit ? c.hits : c.misses) {
        MapPtr e = NewOrderedMap();
        // The engines get the expected respelling, not the translator's output, so this test does
        // not depend on translateRe2Pattern.
        e->Set("pattern", DataValue::string(c.want));
        e->Set("text", DataValue::string(text));
        entries->items.push_back(DataValue::map(std::move(e)));
        want.push_back(std::string(c.name) + " / " + text + ": " + (hit ? "match" : "no match"));
      }
    }
  }
  std::string json;
  ASSERT_TRUE(encodeCompact(DataValue::list(entries), json));
  testing::TempDir dir;
  std::string file = dir.write("patterns.json", json);

  for (bool python : {true, false}) {
    SCOPED_TRACE(python ? "python3-jsonschema (re)" : "ajv (RegExp, u flag)");
    testing::RunResult run = python ? testing::runJsonschemaCheck({"patterns", file}, dir.path())
                                    : testing::runAjvCheck({"patterns", file}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> got = lines(run.out);
    // Must hold before the loop, which indexes `got` by the positions of `want`.
    ASSERT_EQ(got.size(), want.size()) << run.out;
    for (size_t i = 0; i < want.size(); ++i) {
      // The verdict is cut off at the last ": ", since a name or text may hold one itself, and the
      // engine's verdict is put in its place. "\z / ba: match" leaves "\z / ba: ", and an engine
      // that prints "match" restores the line. A mismatch then shows the case and text along with
      // both verdicts.
      std::string label = want[i].substr(0, want[i].rfind(": ") + 2);
      EXPECT_EQ(label + got[i], want[i]);
    }
  }
}

}  // namespace
}  // namespace crdforge
