// The short lower-case description of a system error number, as the error texts of
// this tool show it after "open NAME: " and the like ("no such file or directory").
#pragma once

#include <string>

namespace crdforge {

/// The C library's message for `errnum` with its first letter in lower case.
std::string osErrorText(int errnum);

}  // namespace crdforge
