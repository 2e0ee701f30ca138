/*
 * Runs the callback in place for an ordinary user, while for root a forked child drops its
 * privileges, runs it and passes the outcome to the waiting parent as an exit code.
 */
#include "unprivileged_support.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace crdforge::testing {

void runUnprivileged(const std::string& dir, const std::function<void()>& body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* nobody = getpwnam("nobody")) {
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  ASSERT_EQ(chown(dir.c_str(), uid, gid), 0) << "chown " << dir;
  // Output still buffered at the fork would be printed by both processes.
  std::fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0) << "fork";
  if (child == 0) {
    // Groups first: once the user is nobody, nothing else can be dropped.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0 || geteuid() == 0) {
      std::fprintf(stderr, "cannot become the user nobody\n");
      _exit(2);
    }
    body();
    // Flushed by hand because _exit leaves stdio buffers unwritten; _exit itself keeps the child
    // out of the remaining tests.
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part run as the user nobody failed (see above), status " << status;
}

}  // namespace crdforge::testing
