/*
 * Hands a descriptor from openFile to a FileStream, which owns it until close or destruction.
 */
#include "input/file_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "text/os_error.hpp"

namespace crdforge {

FileStream::~FileStream() { close(); }

Result<size_t> FileStream::read(char* buffer, size_t capacity) {
  if (fd_ < 0) return fail("read " + name_ + ": file already closed");
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    // A short count is passed on as is; 0 for a nonzero capacity means end of file.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fileError("read", name_, errno);
  }
}

void FileStream::close() {
  if (fd_ < 0) return;
  // The outcome is ignored: the file was only read, so nothing can be lost.
  (void)::close(fd_);
  // Makes a second close, such as the destructor's, do nothing instead of closing a reused
  // descriptor number.
  fd_ = -1;
}

Result<std::unique_ptr<InputStream>> openFile(std::string_view path) {
  // A string_view need not end in a null byte, which open requires.
  std::string name(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileError("open", name, errno);
  return std::make_unique<FileStream>(fd, std::move(name));
}

}  // namespace crdforge
