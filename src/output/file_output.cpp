#include "output/file_output.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "text/os_error.hpp"
#include "text/string_room.hpp"
#include "text/write_all.hpp"

namespace crdforge {

namespace {

// The temporary file being written, for removePendingFile. Both are changed only while
// the signals that end the process are blocked, so a handler sees a whole name or none.
char pendingName[NAME_MAX + 1];
volatile std::sig_atomic_t pendingFolder = AT_FDCWD;
volatile std::sig_atomic_t pending = 0;

// The signals given the cleanup handler, blocked while the pending file changes; the
// thread that installed it, the only one that creates and names temporary files.
sigset_t handledSignals;
pid_t mainThread = 0;

// Blocks the handled signals in this thread for its lifetime. Per thread: a process
// with libcurl's helper threads must not use sigprocmask.
class SignalsBlocked {
 public:
  SignalsBlocked() { pthread_sigmask(SIG_BLOCK, &handledSignals, &previous_); }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

pid_t threadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

extern "C" void removeAndEnd(int signal, siginfo_t* info, void*) {
  // A signal sent to the process may be taken by a helper thread (libcurl's resolver),
  // which does not block it while the main thread creates and names a temporary file:
  // it is passed on to the main thread, which takes it once the name is registered. A
  // fault (si_code above 0) belongs to the thread that made it and is handled there.
  if (info != nullptr && info->si_code <= 0 && threadId() != mainThread) {
    ::syscall(SYS_tgkill, ::getpid(), mainThread, signal);
    return;
  }
  removePendingFile();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(signal, &byDefault, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Whether a regular file already stands under the name, and with which bits.
struct Existing {
  bool regular = false;
  mode_t mode = 0;
};

// Asks of the current occupant of `name` what opening it for writing in place would
// ask, so that the errors are those of opening it: a directory or a file we may not
// write fails here with that error, before anything is created. Anything else that is no regular
// file is simply replaced. `name` is looked up in `folder`; `shown` is how errors name it.
Result<Existing> inspect(int folder, const std::string& name, std::string_view shown) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Existing{};
    return fileError("open", shown, errno);
  }
  if (S_ISDIR(st.st_mode)) return fileError("open", shown, EISDIR);
  if (!S_ISREG(st.st_mode)) return Existing{};
  // Without O_TRUNC this changes nothing; with O_NOFOLLOW and O_NONBLOCK a symlink or
  // FIFO swapped in meanwhile fails instead of being followed or blocking.
  int fd = ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fileError("open", shown, errno);
  ::close(fd);
  return Existing{true, static_cast<mode_t>(st.st_mode & 07777)};
}

// Creates ".NAME.XXXXXX" beside `name` and makes it the pending file. The name is cut
// so that the temporary one stays within the file system's limit.
Result<int> createTemporary(int folder, const std::string& name, std::string_view shown) {
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr size_t kSuffix = 6;
  std::string stem = "." + name.substr(0, NAME_MAX - kSuffix - 2) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kSuffix];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      // The name need not be secret, only new; O_EXCL keeps a taken one from being used.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      auto seed = static_cast<unsigned long>(now.tv_nsec) + static_cast<unsigned long>(attempt);
      for (unsigned char& r : random) r = static_cast<unsigned char>(seed >>= 5);
    }
    std::string temp = stem;
    for (unsigned char r : random) temp += kLetters[r % kLetters.size()];
    // Only a run that writes a file needs the handlers: fifty signals asked and set at
    // every start were a tenth of the time of a run on a small input.
    removePendingFileOnSignals();
    SignalsBlocked blocked;
    // The kernel applies the file-creation mask to 0644, as for any new file.
    int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::memcpy(pendingName, temp.c_str(), temp.size() + 1);
      pendingFolder = folder;
      pending = 1;
      return fd;
    }
    if (errno != EEXIST) return fileError("open", shown, errno);
  }
  return fileError("open", shown, EEXIST);
}

// Removes the pending file after a failure.
void discardPending() {
  SignalsBlocked blocked;
  ::unlinkat(pendingFolder, pendingName, 0);
  pending = 0;
}

}  // namespace

Result<void> checkReplaceable(int folder, const std::string& name, std::string_view shown) {
  auto existing = inspect(folder, name, shown);
  if (!existing) return std::unexpected(std::move(existing.error()));
  return {};
}

std::string_view baseName(std::string_view filename) {
  if (size_t slash = filename.rfind('/'); slash != std::string_view::npos) {
    filename.remove_prefix(slash + 1);
  }
  return filename;
}

namespace {

// A character that a file name may not hold, and its length in bytes.
struct Refused {
  char32_t cp = 0;
  size_t length = 0;  // 0: the character at that place is allowed
};

// Matched by its bytes: a name from formatFilename is ASCII or valid UTF-8, and in any
// other text these sequences are refused all the same.
Refused refusedAt(std::string_view name, size_t i) {
  auto byte = [&](size_t k) -> char32_t {
    return i + k < name.size() ? static_cast<unsigned char>(name[i + k]) : 0;
  };
  const char32_t b0 = byte(0), b1 = byte(1), b2 = byte(2);
  // C0 controls and DEL.
  if (b0 < 0x20 || b0 == 0x7f) return {b0, 1};
  // C1 controls, U+0080 to U+009F.
  if (b0 == 0xc2 && b1 >= 0x80 && b1 <= 0x9f) return {b1, 2};
  // Line and paragraph separators and the bidirectional embeddings and overrides,
  // U+2028 to U+202E; the bidirectional isolates, U+2066 to U+2069.
  if (b0 == 0xe2 && b1 == 0x80 && b2 >= 0xa8 && b2 <= 0xae) return {0x2000 + (b2 & 0x3f), 3};
  if (b0 == 0xe2 && b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return {0x2040 + (b2 & 0x3f), 3};
  // The byte-order mark, which hides at the start of a name.
  if (b0 == 0xef && b1 == 0xbb && b2 == 0xbf) return {0xfeff, 3};
  return {};
}

}  // namespace

Result<void> checkFileName(std::string_view name) {
  size_t first = 0;
  while (first < name.size() && refusedAt(name, first).length == 0) ++first;
  if (first == name.size()) return {};
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown(name.substr(0, first));
  for (size_t i = first; i < name.size();) {
    Refused r = refusedAt(name, i);
    if (r.length == 0) {
      shown += name[i++];
      continue;
    }
    i += r.length;
    if (r.cp == '\n') {
      shown += "\\n";
    } else if (r.cp == '\t') {
      shown += "\\t";
    } else if (r.cp < 0x80) {
      shown.append("\\x").append(1, kHex[r.cp >> 4]).append(1, kHex[r.cp & 0xf]);
    } else {
      shown += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(r.cp >> shift) & 0xf];
    }
  }
  return fileError("open", shown, EINVAL);
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) {
    ::close(fd_);
    discardPending();
  }
}

// Asks what writing in place would have asked, then opens the temporary file.
Result<void> FileReplacement::start() {
  auto existing = inspect(folder_, name_, shown_);
  if (!existing) return std::unexpected(std::move(existing.error()));
  auto fd = createTemporary(folder_, name_, shown_);
  if (!fd) return std::unexpected(std::move(fd.error()));
  fd_ = *fd;
  // A file system without permission bits refuses this; the file keeps what it got.
  if (existing->regular) (void)::fchmod(fd_, existing->mode);
  return {};
}

void FileReplacement::write(std::string_view piece) {
  if (failed_) return;
  if (fd_ < 0) {
    if (auto r = start(); !r) {
      failed_ = true;
      error_ = std::move(r.error());
      return;
    }
  }
  if (int err = writeAll(fd_, piece); err != 0) {
    failed_ = true;
    error_ = fileError("write", shown_, err).error();
  }
}

void FileReplacement::take(std::string_view piece) { write(piece); }

Result<void> FileReplacement::commit(std::string_view rest) {
  write(rest);
  if (failed_) return std::unexpected(std::move(error_));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int err = errno;
    discardPending();
    return fileError("close", shown_, err);
  }
  SignalsBlocked blocked;
  // The one step that changes what NAME holds. It fails only for reasons of the name
  // (a sticky directory, a directory put there meanwhile), so it reports as opening it.
  if (::renameat(folder_, pendingName, folder_, name_.c_str()) != 0) {
    int err = errno;
    discardPending();
    return fileError("open", shown_, err);
  }
  pending = 0;
  return {};
}

ExistingFile::ExistingFile(int folder, const std::string& name) {
  // O_RDWR fails wherever the check of the open in place (O_WRONLY) fails, and where the
  // file may not be read; O_NOFOLLOW and O_NONBLOCK as there.
  int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = st.st_size;
}

ExistingFile::~ExistingFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ExistingFile::matches(std::string_view piece) {
  if (!same_ || fd_ < 0) return same_ = false;
  if (static_cast<off_t>(piece.size()) > size_ - offset_) return same_ = false;
  // Each byte is read into before it is compared, so the room is not zeroed first.
  growUnfilled(read_, 0, piece.size());
  for (size_t got = 0; got < piece.size();) {
    ssize_t n =
        ::pread(fd_, read_.data() + got, piece.size() - got, offset_ + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank or cannot be read is simply replaced.
    if (n <= 0) return same_ = false;
    got += static_cast<size_t>(n);
  }
  offset_ += static_cast<off_t>(piece.size());
  return same_ = (std::memcmp(read_.data(), piece.data(), piece.size()) == 0);
}

void removePendingFile() noexcept {
  if (pending) ::unlinkat(pendingFolder, pendingName, 0);
}

void removePendingFileOnSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Every signal whose default action ends the process, faults included (a bug should
  // not leave a stray file either), but SIGPIPE and SIGXFSZ, which main ignores so that
  // a failed write is reported.
  std::vector<int> ending = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                             SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                             SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) ending.push_back(rt);
  mainThread = threadId();
  sigemptyset(&handledSignals);
  std::vector<int> taken;
  for (int signal : ending) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    // A signal ignored by whoever started us (nohup, a background job) stays ignored,
    // and one that already has a handler (a sanitizer's) keeps it.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    taken.push_back(signal);
    sigaddset(&handledSignals, signal);
  }
  for (int signal : taken) {
    struct sigaction handler {};
    handler.sa_sigaction = removeAndEnd;
    handler.sa_flags = SA_SIGINFO | SA_RESTART;
    // While one handler runs, no other can start: every handled signal is blocked.
    handler.sa_mask = handledSignals;
    sigaction(signal, &handler, nullptr);
  }
}

}  // namespace crdforge
