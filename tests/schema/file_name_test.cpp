#include "schema/file_name.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "output/file_output.hpp"
#include "output/output_folders.hpp"
#include "schema/schema_file.hpp"

namespace crdforge {
namespace {

// Bytes that make lower-casing and the name checks turn on what stands beside them:
// ASCII of both cases, slashes and dots, continuation bytes, the leads of two-, three-
// and four-byte sequences, whole sequences whose lower case is shorter or longer, and
// characters no file name may hold.
const std::string kAlphabet[] = {"a",
                                 "Z",
                                 "/",
                                 ".",
                                 "_",
                                 "\x80",
                                 "\xbf",
                                 "\xc3",
                                 "\xe2",
                                 "\xf0",
                                 "\x9f",
                                 "\xc4\xb0",
                                 "\xe2\x84\xaa",
                                 "\xc8\xba",
                                 "\xc3\x89",
                                 "\xe2\x80",
                                 "\xa8",
                                 "\xe2\x80\xa8",
                                 "\t",
                                 "\xef\xbb",
                                 "\xbf",
                                 "\xf0\x90\x90\x80"};

std::string randomValue(std::mt19937& random, size_t maxPieces) {
  std::uniform_int_distribution<size_t> count(0, maxPieces);
  std::uniform_int_distribution<size_t> pick(0, std::size(kAlphabet) - 1);
  std::string out;
  for (size_t n = count(random); n > 0; --n) out += kAlphabet[pick(random)];
  return out;
}

void expectSameFacts(const NameFacts& got, const NameFacts& want) {
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.refusedCharacter, want.refusedCharacter);
  EXPECT_EQ(got.leavesFolder, want.leavesFolder);
  EXPECT_EQ(got.longestComponent, want.longestComponent);
  EXPECT_EQ(got.folderPartSize, want.folderPartSize);
}

// The names made from shared pieces are formatFilename's byte for byte, and so are their
// facts and folder parts, for values short and long, whole and cut to the base name.
TEST(FileName, SharedPiecesMakeFormatFilenamesText) {
  const std::string formats[] = {"{kind}_{version}", "{fullgroup}/{kind}_{version}",
                                 "{group}{kind}{version}", "x/{version}/{kind}/", "{kind}{kind}"};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string kind = randomValue(random, round % 2 ? 30 : 6);
    std::string fullgroup = randomValue(random, 30);
    std::string group = randomValue(random, 12);
    std::string version = randomValue(random, round % 3 ? 8 : 24);
    for (const std::string& format : formats) {
      std::string want = formatFilename(format, kind, group, fullgroup, version);
      for (bool whole : {true, false}) {
        SCOPED_TRACE(format + (whole ? " whole" : " base") + " round " + std::to_string(round));
        NameTemplate names(format, whole);
        FileName name = names.name(names.values(kind, group, fullgroup), version);
        std::string text = whole ? want : std::string(baseName(want));
        ASSERT_EQ(name.str(), text);
        FileName plain(text);
        expectSameFacts(name.facts(), plain.facts());
        EXPECT_EQ(name.folderPart(), text.substr(0, name.facts().folderPartSize));
        EXPECT_EQ(name.digest(), nameDigest(text));
      }
    }
  }
}

TEST(FileName, FactsAreThoseTheChecksAskFor) {
  struct Case {
    const char* text;
    bool refused, leaves;
    size_t longest, folderPart;
  };
  const Case cases[] = {
      {"widget_v1.json", false, false, 14, 0}, {"shop.io/widget_v1.json", false, false, 14, 8},
      {"/a.json", false, true, 6, 1},          {"a//b.json", false, true, 6, 3},
      {"a/./b.json", false, true, 6, 4},       {"../b.json", false, true, 6, 3},
      {"...a/b.json", false, false, 6, 5},     {"a\tb.json", true, false, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FileName name(c.text);
    const NameFacts& f = name.facts();
    EXPECT_EQ(f.refusedCharacter, c.refused);
    EXPECT_EQ(f.leavesFolder, c.leaves);
    EXPECT_EQ(f.longestComponent, c.longest);
    EXPECT_EQ(f.folderPartSize, c.folderPart);
    // The same verdicts as the checks that give the errors.
    EXPECT_EQ(!checkFileName(c.text).has_value(), c.refused);
    EXPECT_EQ(!checkRelativeName(c.text).has_value(), c.leaves);
  }
  EXPECT_TRUE(FileName(std::string(255, 'a')).facts().fitsFileSystem());
  EXPECT_FALSE(FileName("d/" + std::string(256, 'a')).facts().fitsFileSystem());
}

}  // namespace
}  // namespace crdforge
