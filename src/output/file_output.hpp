// Replacing files in the current working directory without ever leaving a broken one.
//
// A file is written to a hidden temporary file beside it (".NAME.XXXXXX") and renamed
// over NAME only once all of it is on disk, so an interruption, a full disk or a size
// limit leaves the old file whole; a file that holds the new text already can be left
// as it is (ExistingFile). Whatever stands under NAME that is not a regular file or a
// directory (a symlink, a FIFO, a device) is replaced, never opened: nothing is written
// anywhere but in the current directory. The error texts stay those of writing in
// place: "open NAME: ..." when NAME cannot be written, "write NAME: ..." and
// "close NAME: ..." when the data does not get there.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>

#include "error.hpp"

namespace crdforge {

/// The part of `filename` after its last "/".
std::string_view baseName(std::string_view filename);

/// Refuses a file name holding a control character (U+0000 to U+001F, U+007F to U+009F),
/// a line or paragraph separator (U+2028, U+2029), a bidirectional control (U+202A to
/// U+202E, U+2066 to U+2069) or a byte-order mark (U+FEFF) with "open NAME: invalid
/// argument", each such character shown escaped in NAME (\n, \t, \x1b, \x00, \u0085,
/// \u202e), so that neither the file system nor a log line sees it raw: a raw one
/// splits a line in some readers, reverses its text or makes it look like another name.
Result<void> checkFileName(std::string_view name);

/// The replacement of the file `name` (a base name) in the current directory, or in the
/// open folder `folder` (see output_folders.hpp), fed in pieces. Nothing is opened before the first
/// piece, so a failure before it (of the encoder feeding it, say) touches nothing. A new file gets
/// the bits 0644 less the file-creation mask, an existing regular file keeps its bits. Without a
/// successful commit the old file stays as it was and no temporary file is left.
class FileReplacement {
 public:
  explicit FileReplacement(std::string_view name) : name_(name), shown_(name) {}
  /// `name` in the folder `folder`, which stays open until the replacement is over;
  /// `shown` is how the errors name the file.
  FileReplacement(int folder, std::string_view name, std::string_view shown)
      : folder_(folder), name_(name), shown_(shown) {}
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  /// Appends `piece`; a failure is kept for commit() and the later pieces are dropped.
  void take(std::string_view piece);
  /// Appends `rest` and puts the file in place; the first failure of it all.
  Result<void> commit(std::string_view rest);

 private:
  Result<void> start();
  void write(std::string_view piece);

  int folder_ = AT_FDCWD;
  std::string name_;
  std::string shown_;
  int fd_ = -1;
  bool failed_ = false;
  Error error_;
};

/// The file `name` in `folder` as it stands, to be compared with a text fed in pieces
/// before it is replaced: a file that already holds the text is left as it is (no
/// temporary file, no rename, its inode and times kept). Only a regular file that we may
/// both read and write takes part, so that whenever leaving it counts as done, replacing
/// it would have passed the check of the open in place too; anything else is not open(),
/// and the caller replaces it as usual (which also reports any error).
class ExistingFile {
 public:
  ExistingFile(int folder, const std::string& name);
  ~ExistingFile();
  ExistingFile(const ExistingFile&) = delete;
  ExistingFile& operator=(const ExistingFile&) = delete;

  bool open() const { return fd_ >= 0; }
  /// Whether the file's next bytes are `piece`; once false, stays false.
  bool matches(std::string_view piece);
  /// Whether every piece matched and the file ends right after them.
  bool holdsAll() const { return same_ && offset_ == size_; }

 private:
  int fd_ = -1;
  bool same_ = true;
  off_t size_ = 0;
  off_t offset_ = 0;
  std::string read_;
};

/// Asks of what stands under `name` in `folder` what replacing it would ask, creating
/// nothing: a directory there, or a regular file we may not write, fails with the error
/// the replacement would give ("open SHOWN: is a directory", "...: permission denied").
Result<void> checkReplaceable(int folder, const std::string& name, std::string_view shown);

/// Removes the temporary file being written, if there is one. Only async-signal-safe
/// calls: meant for a handler of the signals that end the process.
void removePendingFile() noexcept;

/// Gives every signal whose default action ends the process (SIGPIPE and SIGXFSZ
/// aside) a handler that removes the temporary file being written, restores the default
/// action and raises the signal again, so that the run still ends by it. A signal that
/// is ignored or already handled is left alone. Done once, from the main thread, before
/// the first temporary file is made; later calls do nothing.
void removePendingFileOnSignals();

}  // namespace crdforge
