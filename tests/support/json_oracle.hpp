// The JSON encoder the tests hold the tool's writer to. It follows the definition of the
// text literally: every mapping is encoded as if by an encoder of its own (its
// MarshalJSON), whose caller checks the mapping's text for nesting depth and wraps any
// error in "json: error calling MarshalJSON for type OrderedMap: "; the indented form is
// the compact text indented afterwards, with a depth check of the whole text. The tool
// instead derives the same outcome in one walk (data/json_text.hpp) and lays the
// indented form out later (data/json_layout.hpp).
//
// Scalars (strings, numbers, timestamps) get their text from the tool's own writer: the
// tests pin those texts by literal tables, and what this encoder adds is the structure,
// the errors' wrapping and the depth rules.
#pragma once

#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"
#include "error.hpp"

namespace crdforge::testing {

/// The compact form of `v` (no trailing line feed). It has no depth check of the whole
/// text: a list root deeper than 10000 levels is written when none of its mappings is
/// too deep by itself.
Result<std::string> encodeJSON(const DataValue& v);

/// What the MarshalJSON of `m` returns: its compact text, without the check of that text
/// and the wrapping of its errors, which belong to whoever called it.
Result<std::string> marshalJSON(const OrderedMap& m);

/// An encoder appending to a caller-owned buffer.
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

}  // namespace crdforge::testing
