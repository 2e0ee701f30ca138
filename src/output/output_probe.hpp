// What writing a set of files would run into, found before any of them is written and
// without making anything: a name too long for the file system, a file or a link where
// a folder goes, a folder where a file goes, a file we may not replace, a folder we may
// not make. Each error is the text that writing would have given at that file.
#pragma once

#include <string_view>
#include <vector>

#include "error.hpp"

namespace crdforge {

/// Checks the output names `names` (relative names that passed checkRelativeName, or
/// base names), in order: every component within the file system's limit (NAME_MAX), each
/// folder that stands a directory (followed without links) or makeable in a writable
/// folder, and each file replaceable (checkReplaceable). The first fault is returned.
Result<void> probeOutputNames(const std::vector<std::string_view>& names);

}  // namespace crdforge
