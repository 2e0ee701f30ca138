// JSON text of DataValue trees: the compact form and the indented form of schema files.
#pragma once

#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "error.hpp"

namespace crdforge {

/// The compact form of `v` (no trailing line feed).
[[nodiscard]] Result<std::string> encodeJSON(const DataValue& v);

/// An encoder appending to a caller-owned buffer. HTML escaping is always off.
class JsonEncoder {
 public:
  explicit JsonEncoder(std::string& out) : out_(out) {}
  void setIndent(std::string_view prefix, std::string_view indent) {
    prefix_ = prefix;
    indent_ = indent;
  }
  /// Appends the text of `v` and one line feed, or appends nothing and fails.
  [[nodiscard]] Result<void> encode(const DataValue& v);

 private:
  std::string& out_;
  std::string prefix_;
  std::string indent_;
};

}  // namespace crdforge
