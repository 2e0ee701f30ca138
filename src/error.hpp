// Errors are values. The text is built once, where the failure happens, in the exact
// form that reaches standard error; callers pass it on unchanged.
#pragma once

#include <expected>
#include <string>

namespace crdforge {

struct Error {
  std::string text;
};

/// A value or the error that stopped it. [[nodiscard]] on the type, so that no call that
/// can fail is dropped without a look, whatever its declaration says.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
};

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace crdforge
