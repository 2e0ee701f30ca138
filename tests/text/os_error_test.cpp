// The system error text: the C library's message with only its first letter lowered,
// so capitals inside the message ("I/O", "CSI", "XENIX") stay as they are.
#include "text/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace crdforge {
namespace {

TEST(OsErrorText, FirstLetterOnly) {
  struct Case {
    int errnum;
    std::string_view text;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {ENOSPC, "no space left on device"},
      {EREMOTEIO, "remote I/O error"},
      {EIO, "input/output error"},
      {ENOCSI, "no CSI structure available"},
      {EDOTDOT, "rFS specific error"},
      {ENOTNAM, "not a XENIX named type file"},
      {ENAVAIL, "no XENIX semaphores available"},
      {ERFKILL, "operation not possible due to RF-kill"},
      {ENOTSUP, "operation not supported"},
      {9999, "unknown error 9999"},
  };
  for (const Case& c : cases) EXPECT_EQ(osErrorText(c.errnum), c.text) << c.errnum;
}

}  // namespace
}  // namespace crdforge
