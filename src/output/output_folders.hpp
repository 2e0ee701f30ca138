// The folders of a schema file's name, kept under CREATE_DIRECTORIES.
//
// A name may only reach folders below the current directory: it is refused when it is
// absolute or has an empty, "." or ".." component, and each folder is opened relative
// to the one above it without following a symbolic link, so that a link or a file that
// stands where a folder should be (planted in a checked-out repository, say) cannot send
// a schema anywhere else. The file itself is then written relative to the folder's
// descriptor, never through its path.
#pragma once

#include <fcntl.h>

#include <string_view>

#include "error.hpp"

namespace crdforge {

/// An open folder below the current directory, or the current directory itself.
class OutputFolder {
 public:
  OutputFolder() = default;
  explicit OutputFolder(int fd) : fd_(fd) {}
  ~OutputFolder();
  OutputFolder(OutputFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = AT_FDCWD; }
  OutputFolder& operator=(OutputFolder&& other) noexcept;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  /// The descriptor for the *at calls: AT_FDCWD for the current directory.
  int fd() const { return fd_; }

 private:
  int fd_ = AT_FDCWD;
};

/// How a folder of an output name is opened. O_PATH: the folder is only ever a starting
/// point for the next name, so it needs no read permission of its own, just as a path
/// through it would not.
inline constexpr int kOutputFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// Refuses a name that is absolute or has an empty, "." or ".." component with
/// "open NAME: invalid argument".
Result<void> checkRelativeName(std::string_view name);

/// Opens the folder part of `name` (all before its last "/"; the current directory when
/// there is none), one component at a time with O_NOFOLLOW | O_DIRECTORY relative to the
/// one before, making each missing one with the bits 0777 less the file-creation mask.
/// `name` must have passed checkRelativeName. A component that is a symbolic link, a
/// file, a FIFO or anything else but a directory fails with "open NAME: not a directory";
/// any other failure is "open NAME: " and the system's text.
Result<OutputFolder> openOutputFolder(std::string_view name);

}  // namespace crdforge
