// The frame around one input: the stream is closed exactly once on every way out.
#include "cli/process.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "input/file_stream.hpp"
#include "support/run_binary.hpp"
#include "support/string_stream.hpp"

namespace crdforge {
namespace {

// Counts closes in a place that outlives the stream.
class CountingStream : public testing::StringStream {
 public:
  CountingStream(int& closes, std::string text, std::optional<std::string> error)
      : StringStream(std::move(text), 7, std::move(error)), closes_(closes) {}
  // The base close is not called; only the count goes up, so a missing close leaves 0 and a second
  // one gives 2, and both fail the test.
  void close() override { ++closes_; }

 private:
  int& closes_;
};

TEST(Process, ClosesTheStreamOnceOnEveryOutcome) {
  struct Case {
    const char* name;
    std::optional<std::string> readError;
    std::string want;  // "" for success
  };
  const Case cases[] = {
      {"success", std::nullopt, ""},
      {"read error", "read x: broken", "yaml: input error: read x: broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int closes = 0;
    // The stream is handed over for good and the test keeps no pointer to it, so the count has to
    // live in a local here. Both cases feed an empty text; only the read error differs.
    auto result =
        processStream(std::make_unique<CountingStream>(closes, "", c.readError), Settings{});
    EXPECT_EQ(result ? std::string() : result.error().text, c.want);
    EXPECT_EQ(closes, 1);
  }
}

// A stream whose read throws, as an allocation failure deep in the work would.
class ThrowingStream : public InputStream {
 public:
  explicit ThrowingStream(int& closes) : closes_(closes) {}
  // Leaves by exception rather than by an error Result, so the close has to come from stack
  // unwinding and not from the error return.
  Result<size_t> read(char*, size_t) override { throw std::runtime_error("boom"); }
  void close() override { ++closes_; }

 private:
  int& closes_;
};

TEST(Process, ClosesTheStreamWhenTheWorkIsLeftAbnormally) {
  int closes = 0;
  EXPECT_THROW(
      {
        [[maybe_unused]] auto result =
            processStream(std::make_unique<ThrowingStream>(closes), Settings{"x", false});
      },
      std::runtime_error);
  // EXPECT_THROW has caught the exception by now, so unwinding is over and the count is final.
  EXPECT_EQ(closes, 1);
}

TEST(FileStream, OpenAndReadErrors) {
  testing::TempDir dir;
  dir.write("a.yaml", "kind: A\n");
  auto missing = openFile(dir.path() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open " + dir.path() + "/none: no such file or directory");
  // A regular file used as a folder gives a different system error than a missing name.
  auto notDir = openFile(dir.path() + "/a.yaml/x");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().text, "open " + dir.path() + "/a.yaml/x: not a directory");

  // Opening a folder succeeds; the error only comes with the first read.
  auto directory = openFile(dir.path());
  ASSERT_TRUE(directory) << directory.error().text;
  char buffer[16];
  auto n = (*directory)->read(buffer, sizeof buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text, "read " + dir.path() + ": is a directory");
  (*directory)->close();

  auto file = openFile(dir.path() + "/a.yaml");
  ASSERT_TRUE(file) << file.error().text;
  auto got = (*file)->read(buffer, sizeof buffer);
  ASSERT_TRUE(got);
  // The buffer has no terminating zero, so the count sets the length: 8 bytes, which fit in the
  // 16.
  EXPECT_EQ(std::string(buffer, *got), "kind: A\n");
  (*file)->close();
}

}  // namespace
}  // namespace crdforge
