// Out of line: the callers' loops stay small, and a growth is rare (see string_room.hpp).
#include "text/string_room.hpp"

namespace crdforge {

void growUnfilled(std::string& s, size_t used, size_t want) {
  size_t next = s.size() + s.size() / 2 + 256;
  if (next < s.capacity()) next = s.capacity();
  if (next < want) next = want;
  s.resize(used);
  // The size is set from `next`, not taken from the callback's argument: when the
  // string grows, this library passes the grown capacity there instead.
  s.resize_and_overwrite(next, [next](char*, size_t) { return next; });
}

}  // namespace crdforge
