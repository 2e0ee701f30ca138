// decodeContent over string streams, with zlib loaded as the client loads it: what the
// fixture servers cannot easily send (gzip members one after the other, one-byte reads
// and pieces, an error of the stream below, the cap on codings) and closing.
#include "input/content_decoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/string_stream.hpp"

namespace crdforge {
namespace {

// gzip of "a: 1\n", time stamp 0.
const std::string kMember(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xb4\x52\x30\xe4\x02\x00"
    "\x69\x19\x23\xe3\x05\x00\x00\x00",
    25);

const CurlLibrary& api() {
  auto loaded = curlLibrary();
  if (!loaded) throw std::runtime_error(loaded.error().text);
  return **loaded;
}

// Reads `in` to its end `capacity` bytes at a time; an error stands after "<error>".
std::string drain(InputStream& in, size_t capacity) {
  std::string out(capacity, '\0');
  std::string all;
  for (;;) {
    auto n = in.read(out.data(), capacity);
    if (!n) return all + "<error>" + n.error().text;
    if (*n == 0) return all;
    all.append(out.data(), *n);
  }
}

TEST(DecodeContent, Table) {
  const std::vector<std::string> gzip{"gzip"};
  struct Case {
    const char* name;
    std::string raw;
    size_t piece;  // bytes the raw stream gives per read
    std::vector<std::string> codings;
    std::string want;
    std::optional<std::string> rawError = std::nullopt;
  };
  const Case cases[] = {
      {"one member", kMember, 65536, gzip, "a: 1\n"},
      {"one byte at a time", kMember, 1, gzip, "a: 1\n"},
      {"members one after the other", kMember + kMember, 7, gzip, "a: 1\na: 1\n"},
      {"no body at all", "", 65536, gzip, ""},
      {"no coding", "plain", 2, {}, "plain"},
      {"bytes after a member that are no member", kMember + "junk", 65536, gzip,
       "a: 1\n<error>Error while processing content unencoding: incorrect header check"},
      {"the error below, unchanged", kMember.substr(0, 10), 65536, gzip, "<error>transfer closed",
       "transfer closed"},
      {"more codings than the cap", kMember, 65536, std::vector<std::string>(6, "gzip"),
       "<error>unsupported Content-Encoding: 6 codings, at most 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t capacity : {size_t{1}, size_t{4096}}) {
      auto raw = std::make_unique<testing::StringStream>(c.raw, c.piece, c.rawError);
      auto decoded = decodeContent(std::move(raw), c.codings, api());
      EXPECT_EQ(drain(*decoded, capacity), c.want) << capacity;
    }
  }
}

// A raw stream that counts its closes where the test can still see them after the
// chain has destroyed it.
class CountedStream : public testing::StringStream {
 public:
  CountedStream(std::string text, int& closes) : StringStream(std::move(text)), closes_(closes) {}
  void close() override { ++closes_; }

 private:
  int& closes_;
};

TEST(DecodeContent, ClosingClosesTheRawStreamOnce) {
  for (const std::vector<std::string>& codings :
       {std::vector<std::string>{"gzip", "gzip"}, std::vector<std::string>{"br"}}) {
    int closes = 0;
    auto decoded = decodeContent(std::make_unique<CountedStream>(kMember, closes), codings, api());
    char byte;
    (void)decoded->read(&byte, 1);
    decoded->close();
    decoded.reset();
    EXPECT_EQ(closes, 1) << codings[0];
  }
}

}  // namespace
}  // namespace crdforge
