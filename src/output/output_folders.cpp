#include "output/output_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "text/os_error.hpp"

namespace crdforge {

namespace {

std::unexpected<Error> nameError(std::string_view name, int err) {
  std::string text = "open ";
  text.append(name).append(": ").append(osErrorText(err));
  return fail(std::move(text));
}

// O_PATH: the folder is only ever a starting point for the next name, so it needs no
// read permission of its own, just as a path through it would not.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

OutputFolder::~OutputFolder() {
  if (fd_ != AT_FDCWD) ::close(fd_);
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ != AT_FDCWD) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = AT_FDCWD;
  }
  return *this;
}

Result<void> checkRelativeName(std::string_view name) {
  if (name.starts_with('/')) return nameError(name, EINVAL);
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view folders = name.substr(0, slash + 1);
  for (size_t start = 0; start < folders.size();) {
    size_t end = folders.find('/', start);
    std::string_view component = folders.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") {
      return nameError(name, EINVAL);
    }
    start = end + 1;
  }
  return {};
}

Result<OutputFolder> openOutputFolder(std::string_view name) {
  OutputFolder folder;
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return folder;
  std::string_view folders = name.substr(0, slash + 1);
  for (size_t start = 0; start < folders.size();) {
    size_t end = folders.find('/', start);
    std::string component(folders.substr(start, end - start));
    start = end + 1;
    int fd = ::openat(folder.fd(), component.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
      // Another run may make it meanwhile; then it is opened like any existing one.
      if (::mkdirat(folder.fd(), component.c_str(), 0777) != 0 && errno != EEXIST) {
        return nameError(name, errno);
      }
      fd = ::openat(folder.fd(), component.c_str(), kFolderFlags);
    }
    if (fd < 0) return nameError(name, errno);
    folder = OutputFolder(fd);
  }
  return folder;
}

}  // namespace crdforge
