// What writing a set of files would run into, found before any of them is written and
// without making anything: a name too long for the file system, a file or a link where
// a folder goes, a folder where a file goes, a file we may not replace, a folder we may
// not make. Each error is the text that writing would have given at that file.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"
#include "output/output_folders.hpp"

namespace crdforge {

/// Checks output names (relative names that passed checkRelativeName, or base names)
/// one after the other, as writing them in that order would meet them: every component
/// within the file system's limit (NAME_MAX), each folder that stands a directory
/// (followed without links) or makeable in a writable folder, and each file replaceable
/// (checkReplaceable). Consecutive names in one folder walk it once.
class OutputProbe {
 public:
  Result<void> check(std::string_view name);

 private:
  std::string folders_;  // the folder part of the name checked last
  OutputFolder folder_;
  bool missing_ = false;  // a folder of it is still to be made
  bool probed_ = false;
};

}  // namespace crdforge
