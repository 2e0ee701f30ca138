// Runs part of a test as a user without privileges. Root opens read-only files for
// writing and writes into read-only directories, so a test of those refusals proves
// nothing as root; CI runs as root.
#pragma once

#include <functional>
#include <string>

namespace crdforge::testing {

/// Runs `body` here when the tests run as an ordinary user. As root it runs in a child
/// process that first hands `dir` (the test's scratch directory, its working directory)
/// to the user nobody and becomes that user; the child's failed assertions are printed
/// as usual and fail the test.
void runUnprivileged(const std::string& dir, const std::function<void()>& body);

}  // namespace crdforge::testing
