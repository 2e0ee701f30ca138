// What a scalar becomes, as a value and as a mapping key: the rules that the conversion
// of node trees and the building of values from the parser's events share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "yaml/resolve_scalar.hpp"

namespace crdforge {

/// The texts that plain, untagged scalars type as null; such keys give "".
inline bool isNullText(std::string_view t) {
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

/// Whether a plain, untagged scalar starting with `c` may type as something other than a
/// string: null (~, null), a boolean (true, false), a number or a timestamp (a digit, a
/// sign, a point). Any other plain scalar is a string (see resolve_scalar.hpp).
inline bool mayType(char c) {
  switch (c) {
  case '~':
  case 'n':
  case 'N':
  case 't':
  case 'T':
  case 'f':
  case 'F':
  case '+':
  case '-':
  case '.':
    return true;
  default:
    return c >= '0' && c <= '9';
  }
}

/// The value of an untagged scalar, which never fails to type (resolveScalar fails only
/// on a tag). One that is not plain, or plain but starting with none of the characters
/// that typing looks at, is a string of its own text; a long one may refer to the text
/// instead of copying it (`borrow`).
inline DataValue untaggedScalar(std::string_view text, ScalarStyle style, bool borrow) {
  if (style != ScalarStyle::Plain || (!text.empty() && !mayType(text[0]))) {
    return borrow ? DataValue::unownedString(text) : DataValue::string(text);
  }
  return typePlain(text);
}

/// Whether a key scalar is a merge key as the YAML 1.1 reading takes it (when merge keys
/// are read at all, see ReadOptions): << written plain without a tag, or tagged !!merge.
inline bool isMergeKeyScalar(std::string_view text, ScalarStyle style, std::string_view tag) {
  if (text != "<<") return false;
  return tag.empty() ? style == ScalarStyle::Plain : tag == "!!merge";
}

/// The key that a scalar of `text`, `style` and `tag` makes: "" for a null, the decoded
/// bytes of a !!binary (kept in `store`), else its text; nothing when its tag fails to
/// type it (keys never fail: the caller takes the text that was written). The view is
/// into `text` or `store`.
std::optional<std::string_view> scalarKey(std::string_view text, ScalarStyle style,
                                          std::string_view tag, std::string& store);

}  // namespace crdforge
