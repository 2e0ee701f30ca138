// Room in a std::string for text written through a raw pointer, without filling it first.
#pragma once

#include <cstddef>
#include <string>

namespace crdforge {

/// Grows `s`, whose first `used` bytes are text, to a size of at least `want` without
/// filling the new bytes: they are written before the caller cuts the string to its text.
/// Only the text is copied when the room moves (by half again, at the least), and the
/// room the string has already is taken whole, so that a buffer used for one text after
/// another keeps it.
void growUnfilled(std::string& s, size_t used, size_t want);

}  // namespace crdforge
