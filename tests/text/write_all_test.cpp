// writeAll through real descriptors: a pipe that takes the text in many short writes,
// a device that is full, and a descriptor that is not open.
#include "text/write_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace crdforge {
namespace {

TEST(WriteAll, LongTextThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Far more than a pipe holds, so the writes are short and the reader must keep up.
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += std::to_string(i) + ",";
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
      received.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_EQ(writeAll(fds[1], text), 0);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(received, text);
}

TEST(WriteAll, ReportsTheErrno) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(writeAll(full, "x"), ENOSPC);
  close(full);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  EXPECT_EQ(writeAll(fds[1], "x"), EBADF);
  close(fds[0]);
}

TEST(WriteAll, NothingToWrite) { EXPECT_EQ(writeAll(-1, ""), 0); }

}  // namespace
}  // namespace crdforge
