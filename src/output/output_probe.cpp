#include "output/output_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "output/file_output.hpp"
#include "output/output_folders.hpp"
#include "text/os_error.hpp"

namespace crdforge {

namespace {

// The folder part of `name` as far as it stands, opened as openOutputFolder opens it; the
// descriptor is AT_FDCWD for no folder part, and -1 once a component is missing (the
// rest would be made, and nothing stands there yet).
Result<OutputFolder> probeFolders(std::string_view name, bool& missing) {
  OutputFolder folder;
  missing = false;
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return folder;
  std::string_view folders = name.substr(0, slash + 1);
  for (size_t start = 0; start < folders.size();) {
    size_t end = folders.find('/', start);
    std::string component(folders.substr(start, end - start));
    start = end + 1;
    if (component.size() > NAME_MAX) return fileError("open", name, ENAMETOOLONG);
    if (missing) continue;
    int fd = ::openat(folder.fd(), component.c_str(), kOutputFolderFlags);
    if (fd < 0 && errno == ENOENT) {
      // It would be made here: the folder above must let us.
      if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return fileError("open", name, errno);
      }
      missing = true;
      continue;
    }
    if (fd < 0) return fileError("open", name, errno);
    folder = OutputFolder(fd);
  }
  return folder;
}

}  // namespace

Result<void> OutputProbe::check(std::string_view name) {
  std::string base(baseName(name));
  if (base.size() > NAME_MAX) return fileError("open", name, ENAMETOOLONG);
  std::string_view folders = name.substr(0, name.size() - base.size());
  if (!probed_ || folders != folders_) {
    auto opened = probeFolders(name, missing_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    folder_ = std::move(*opened);
    folders_ = std::string(folders);
    probed_ = true;
  }
  if (missing_) return {};
  return checkReplaceable(folder_.fd(), base, name);
}

}  // namespace crdforge
