// The indented form of JSON text, laid out from its lines without their indentation
// (encodeLines in data/json_text.hpp): what the indented encoder writes for a tree, made
// once the tree is gone. The layout can go piece by piece, so a file can be written as
// it is laid out without ever holding its whole indented text (which grows with the
// square of the depth).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crdforge {

/// Lays out `lines` (as encodeLines writes them) with an empty line prefix and `indent`
/// once per level before each line: a line that begins with a closing bracket is one
/// level out from the line before it, and a line that ends with an opening bracket puts
/// the lines after it one level in.
class IndentedLayout {
 public:
  IndentedLayout(std::string_view lines, std::string_view indent);

  /// Appends the next part of the indented text to `out`, stopping once about `limit`
  /// bytes have been appended (within a line, if need be). Returns false when the text
  /// is complete.
  bool next(std::string& out, size_t limit);

 private:
  static constexpr size_t kBlock = 32;

  void coverIndentation(size_t bytes);

  std::string_view lines_;
  std::string_view indent_;
  size_t pos_ = 0;
  size_t indentBytes_ = 0;   // the indentation of the current level
  bool atLineStart_ = true;  // false when the last piece ended within a line
  bool done_ = false;
  // The indent repeated for more levels than the deepest so far, a block more at least.
  std::string indentation_;
};

/// The whole indented form of `lines`, appended to `out`.
void layOutIndented(std::string_view lines, std::string_view indent, std::string& out);

}  // namespace crdforge
