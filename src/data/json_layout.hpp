// The indented form of JSON text, laid out from its compact form token by token: what
// the indented encoder writes for a tree, made from the compact text of that tree alone.
#pragma once

#include <string>
#include <string_view>

namespace crdforge {

/// Appends the indented form of `compact` (well-formed compact JSON text, as the encoders
/// write it) to `out`: an empty line prefix, `indent` once per level, {} and [] kept
/// together, ": " after keys, and one line feed at the end.
void layOutIndented(std::string_view compact, std::string_view indent, std::string& out);

}  // namespace crdforge
