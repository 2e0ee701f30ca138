// Errors are values. The text is built once, where the failure happens, in the exact
// form that reaches standard error; callers pass it on unchanged.
#pragma once

#include <expected>
#include <string>

namespace crdforge {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace crdforge
