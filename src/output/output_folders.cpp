/*
 * Walks the folder part of an output name one component at a time, holding a single descriptor
 * that moves down a level with each step. The name check touches no file system and has to run
 * first, because the walk itself would follow "..".
 */
#include "output/output_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "text/os_error.hpp"

namespace crdforge {

// AT_FDCWD marks the current directory or a moved-from object, neither of which owns a descriptor
// to close.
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
  if (name.starts_with('/')) return fileError("open", name, EINVAL);
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {};
  // Keeping the final "/" means each find below succeeds: "a//b" gives "a//", hence the components
  // "a" and "", and the empty one is refused.
  std::string_view folders = name.substr(0, slash + 1);
  for (size_t start = 0; start < folders.size();) {
    size_t end = folders.find('/', start);
    std::string_view component = folders.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") {
      return fileError("open", name, EINVAL);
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
    int fd = ::openat(folder.fd(), component.c_str(), kOutputFolderFlags);
    if (fd < 0 && errno == ENOENT) {
      // Another run may make it meanwhile; then it is opened like any existing one.
      if (::mkdirat(folder.fd(), component.c_str(), 0777) != 0 && errno != EEXIST) {
        return fileError("open", name, errno);
      }
      // The same flags apply again, so a link that appeared in the meantime is still refused.
      fd = ::openat(folder.fd(), component.c_str(), kOutputFolderFlags);
    }
    if (fd < 0) return fileError("open", name, errno);
    // The move assignment closes the parent, which is no longer needed once the child is open.
    // Folders already made stay if a later component fails.
    folder = OutputFolder(fd);
  }
  return folder;
}

}  // namespace crdforge
