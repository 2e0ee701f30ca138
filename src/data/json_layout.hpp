// The indented form of JSON text, laid out from its compact form token by token: what
// the indented encoder writes for a tree, made from the compact text of that tree alone.
// The layout can go piece by piece, so a file can be written as it is laid out without
// ever holding its whole indented text (which grows with the square of the depth).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crdforge {

/// Lays out `compact` (well-formed compact JSON text, as the encoders write it) with an
/// empty line prefix, `indent` once per level, {} and [] kept together, ": " after keys,
/// and one line feed at the end.
class IndentedLayout {
 public:
  IndentedLayout(std::string_view compact, std::string_view indent);

  /// Appends the next part of the indented text to `out`, stopping once about `limit`
  /// bytes have been appended (a string longer than that is cut). Returns false when
  /// the text is complete.
  bool next(std::string& out, size_t limit);

 private:
  class Writer;

  std::string_view compact_;
  std::string_view indent_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  size_t stringRest_ = 0;  // bytes of a string cut at the end of the last piece
  bool done_ = false;
  std::string newline_;  // a line feed and as many indents as the deepest level so far
};

/// The whole indented form of `compact`, appended to `out`.
void layOutIndented(std::string_view compact, std::string_view indent, std::string& out);

/// The size of the indented form of `compact`: what IndentedLayout writes, counted in
/// one pass without writing it.
uint64_t indentedSize(std::string_view compact, std::string_view indent);

}  // namespace crdforge
