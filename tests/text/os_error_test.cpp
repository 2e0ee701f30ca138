// The system error text: the C library's message with only its first letter lowered,
// so capitals inside the message ("I/O", "CSI", "XENIX") stay as they are, in the
// table and in the texts that opening, reading and writing a file give.
#include "text/os_error.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "data/ordered_map.hpp"
#include "input/file_stream.hpp"
#include "schema/schema_file.hpp"
#include "support/reference_support.hpp"
#include "support/run_binary.hpp"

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

// The child reports on this descriptor, which the failing calls leave alone.
constexpr int kReportFd = 900;
constexpr char kNoFilter[] = "\x01no seccomp";

// Runs `body` in a child process in which every call of system call `nr` fails with
// EREMOTEIO (with `onDescriptor`: only on the descriptor of the file the body opens),
// and returns the text `body` produced. The real functions meet a real failure that no
// file on disk can be made to give.
std::string withFailingCall(long nr, bool onDescriptor, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], kReportFd);
    close(fds[0]);
    close(fds[1]);
    // The file the body opens gets the lowest free descriptor, the one /dev/null got.
    int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(next);
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0,
                 static_cast<uint8_t>(onDescriptor ? 3 : 1)),
    };
    if (onDescriptor) {
      // Only that descriptor: a sanitizer probes memory by writing to pipes of its own.
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(next), 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EREMOTEIO));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    std::string text = kNoFilter;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) {
      text = body();
    }
    ssize_t ignored = write(kReportFd, text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child ended with status " + std::to_string(status) + ": " + text;
  }
  return text;
}

std::string errorOf(const Result<void>& r) { return r ? "no error" : r.error().text; }

std::string writeEmptySchema() {
  return errorOf(
      testing::writeOneSchema(DataValue::map(NewOrderedMap()), "group/widget.json", Settings{}));
}

std::string readFile(const std::string& path) {
  auto stream = openFile(path);
  if (!stream) return stream.error().text;
  char buffer[64];
  auto n = (*stream)->read(buffer, sizeof buffer);
  (*stream)->close();
  return n ? "no error" : n.error().text;
}

class CallSites : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.write("in.yaml", "a: 1\n");
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(chdir("/"), 0); }

  // Skips the test where the system does not let a process filter its own calls.
  void expectText(const std::string& got, const std::string& want) {
    if (got == kNoFilter) GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_EQ(got, want);
  }

  testing::TempDir dir_;
  std::string file_;
};

TEST_F(CallSites, OpenInput) {
  expectText(withFailingCall(SYS_openat, false, [&] { return readFile(file_); }),
             "open " + file_ + ": remote I/O error");
}

TEST_F(CallSites, ReadInput) {
  expectText(withFailingCall(SYS_read, true, [&] { return readFile(file_); }),
             "read " + file_ + ": remote I/O error");
}

TEST_F(CallSites, OpenSchemaFile) {
  expectText(withFailingCall(SYS_openat, false, writeEmptySchema),
             "open widget.json: remote I/O error");
}

TEST_F(CallSites, WriteSchemaFile) {
  expectText(withFailingCall(SYS_write, true, writeEmptySchema),
             "write widget.json: remote I/O error");
}

}  // namespace
}  // namespace crdforge
