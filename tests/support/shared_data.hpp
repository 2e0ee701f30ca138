// The shared data sets (the corpus of definitions, the YAML test suite), which live
// outside the repository. Outside CI a test that needs a missing one skips with a message
// naming CRDFORGE_SHARED_DIR; under CI=true, where they must be present, it fails, so a
// CI run without them cannot pass by skipping.
#pragma once

#include <filesystem>
#include <string>

#include "support/run_binary.hpp"

namespace crdforge::testing {

/// Whether a missing data set fails the test: CI is set to "true".
bool sharedDataRequired();

}  // namespace crdforge::testing

/// Ends the test unless the folder `path` exists: a failure under CI=true, otherwise a
/// skip; `reason` says what is missing and how to point the tests at it.
#define CRDFORGE_NEED_SHARED_DATA(path, reason)                \
  if (!std::filesystem::is_directory(path)) {                  \
    if (::crdforge::testing::sharedDataRequired()) {           \
      FAIL() << (reason) << "; CI=true needs the shared data"; \
    } else {                                                   \
      GTEST_SKIP() << (reason);                                \
    }                                                          \
  }
