// The keyed string hash: SipHash itself, checked against the published vectors, and the
// process key, which must differ from one run to the next.
#include "text/keyed_hash.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace crdforge {
namespace {

// The key 00 01 .. 0f and the message 00 01 .. (n - 1) of the reference vectors.
constexpr uint64_t kK0 = 0x0706050403020100;
constexpr uint64_t kK1 = 0x0f0e0d0c0b0a0908;

std::string countingBytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

TEST(KeyedHash, SipHash24MatchesTheReferenceVectors) {
  // Lengths on both sides of the 8-byte words, so that the tail and its length byte
  // are covered as well as whole words.
  struct Case {
    size_t length;
    uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31},  {1, 0x74f839c593dc67fd},  {7, 0xab0200f58b01d137},
      {8, 0x93f5f5799a932462},  {15, 0xa129ca6149be45e5}, {16, 0x3f2acc7f57c29bdb},
      {63, 0x958a324ceb064572},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(sipHash24(kK0, kK1, countingBytes(c.length)), c.hash);
  }
}

TEST(KeyedHash, SipHash13MatchesPublishedValues) {
  // Under the all-zero key.
  EXPECT_EQ(sipHash13(0, 0, ""), 0xd1fba762150c532cu);
  EXPECT_EQ(sipHash13(0, 0, "siphash"), 0x8264ceeccb16bcbeu);
}

// The hash of one text in a fresh process, which draws its own key.
uint64_t hashInChild(const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    uint64_t h = keyedHash(text);
    _exit(write(fds[1], &h, sizeof h) == static_cast<ssize_t>(sizeof h) ? 0 : 1);
  }
  close(fds[1]);
  uint64_t h = 0;
  EXPECT_EQ(read(fds[0], &h, sizeof h), static_cast<ssize_t>(sizeof h));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return h;
}

TEST(KeyedHash, KeyDiffersBetweenProcessesAndStaysWithinOne) {
  // Forked before this process hashes anything, so each child draws a key of its own.
  uint64_t first = hashInChild("properties");
  uint64_t second = hashInChild("properties");
  EXPECT_NE(first, second);
  EXPECT_EQ(keyedHash("properties"), keyedHash(std::string("propert") + "ies"));
  EXPECT_NE(keyedHash("properties"), keyedHash("propertiez"));
}

}  // namespace
}  // namespace crdforge
