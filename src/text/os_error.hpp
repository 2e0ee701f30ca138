// The short lower-case description of a system error number, as the error texts of
// this tool show it after "open NAME: " and the like ("no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace crdforge {

/// The C library's message for `errnum` with its first letter in lower case.
std::string osErrorText(int errnum);

/// How a call on a named file or folder fails: "OP NAME: " and the system's text for
/// `errnum` ("open out/widget.json: permission denied"). Every such text of the tool,
/// for input and output alike, is built here.
std::unexpected<Error> fileError(std::string_view op, std::string_view name, int errnum);

}  // namespace crdforge
