// The text buffer: its text survives every kind of growth (heap room, the move from the
// heap to a mapping, a mapping grown in place or moved), copies and moves, and giving
// back its room.
#include "data/text_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace crdforge {
namespace {

constexpr size_t kMapFrom = TextBuffer::kMapFrom;

// Bytes that differ from one position to the next, so that a lost or shifted page shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Appends `text` as the encoder does: room first, then bytes written past the size.
void append(TextBuffer& b, std::string_view text) {
  b.reserve(b.size() + text.size());
  std::memcpy(b.data() + b.size(), text.data(), text.size());
  b.setSize(b.size() + text.size());
}

TEST(TextBuffer, TextSurvivesEveryStepOfGrowth) {
  // Each step grows to the next size, from nothing over the heap and the first mapping
  // to mappings several times larger (which the kernel may have to move).
  const size_t steps[] = {
      1, 100, kMapFrom - 1, kMapFrom, kMapFrom + 1, 2 * kMapFrom, 3 * kMapFrom + 17, 6 * kMapFrom};
  std::string want = pattern(steps[std::size(steps) - 1]);
  TextBuffer b;
  EXPECT_TRUE(b.empty());
  for (size_t size : steps) {
    SCOPED_TRACE(size);
    append(b, std::string_view(want).substr(b.size(), size - b.size()));
    ASSERT_EQ(b.size(), size);
    EXPECT_GE(b.capacity(), size);
    ASSERT_TRUE(b.view() == std::string_view(want).substr(0, size));
  }
  // Room asked for at once, far past the text, keeps it too.
  b.reserve(20 * kMapFrom);
  EXPECT_TRUE(b.view() == want);
  b.clear();
  EXPECT_TRUE(b.empty());
  append(b, "again");
  EXPECT_EQ(b.view(), "again");
}

TEST(TextBuffer, CopiesMovesAndGivesBackRoom) {
  for (size_t size : {size_t{0}, size_t{5}, kMapFrom - 1, kMapFrom, 2 * kMapFrom + 3}) {
    SCOPED_TRACE(size);
    std::string want = pattern(size);
    TextBuffer copy(want);
    EXPECT_TRUE(copy.view() == want);
    EXPECT_GE(copy.capacity(), size);

    // A buffer grown well past its text gives the room back and keeps the text.
    TextBuffer grown;
    grown.reserve(4 * kMapFrom);
    append(grown, want);
    size_t room = grown.capacity();
    grown.shrinkToFit();
    EXPECT_TRUE(grown.view() == want);
    EXPECT_LT(grown.capacity(), room);
    EXPECT_GE(grown.capacity(), size);
    EXPECT_TRUE(grown == copy);
    // Still a buffer that grows after that.
    append(grown, "tail");
    EXPECT_TRUE(grown.view() == want + "tail");

    TextBuffer moved(std::move(grown));
    EXPECT_TRUE(moved.view() == want + "tail");
    EXPECT_TRUE(grown.empty());  // NOLINT(bugprone-use-after-move): left empty, and usable
    append(grown, "new");
    EXPECT_EQ(grown.view(), "new");
    grown = std::move(moved);
    EXPECT_TRUE(grown.view() == want + "tail");
    EXPECT_FALSE(grown == copy);
  }
}

}  // namespace
}  // namespace crdforge
