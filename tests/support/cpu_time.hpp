// CPU time of the children a test ran, for cost tests that compare a hostile input with
// a benign twin in the same run: a ratio, never a time.
#pragma once

#include <map>
#include <string>

namespace crdforge::testing {

/// The user and system CPU time of every child that has ended so far.
double childCpuSeconds();

/// The least CPU time of three runs of crdforge over `input` with `env`; each run must
/// succeed.
double bestCpuSeconds(const std::string& input, const std::map<std::string, std::string>& env = {});

}  // namespace crdforge::testing
