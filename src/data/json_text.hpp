// JSON text of DataValue trees: the compact form and the indented form of schema files.
//
// Errors carry the encoders' exact texts: "json: unsupported value: NaN" (or +Inf, -Inf),
// the timestamp's "Time.MarshalJSON: ..." wrapped for the type Timestamp, and "invalid
// character '{' exceeded max depth" (or '[') past 10000 nested levels; each is wrapped in
// "json: error calling MarshalJSON for type OrderedMap: " once per mapping around the
// failure, a mapping whose own text nests too deep counting as one. A failing call
// produces no text at all.
#pragma once

#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "error.hpp"

namespace crdforge {

/// The compact form of `v` (no trailing line feed). Unlike the indented form it has no
/// depth check of its own: a list root deeper than 10000 levels is written when none of
/// its mappings is too deep by itself.
Result<std::string> encodeJSON(const DataValue& v);

/// The compact text of `v` appended to `out`, with the outcome of the indented form (its
/// check of the whole text's depth included): the text that layOutIndented (see
/// data/json_layout.hpp) turns into the indented form byte for byte, once the tree is
/// gone. Compact text takes about half the room of the indented form.
Result<void> encodeForLayout(const DataValue& v, std::string& out);

/// An encoder appending to a caller-owned buffer. HTML escaping is always off.
class JsonEncoder {
 public:
  explicit JsonEncoder(std::string& out) : out_(out) {}
  /// A non-empty prefix or indent selects the indented form: each line break is followed
  /// by the prefix and the indent once per level; schema files use "" and two spaces.
  void setIndent(std::string_view prefix, std::string_view indent) {
    prefix_ = prefix;
    indent_ = indent;
  }
  /// Appends the text of `v` and one line feed, or appends nothing and fails.
  Result<void> encode(const DataValue& v);

 private:
  std::string& out_;
  std::string prefix_;
  std::string indent_;
};

}  // namespace crdforge
