// A string hash keyed by a secret drawn once per process, for every table whose keys
// come from the input: mapping keys, anchor names, tag handles.
//
// With a fixed hash function anyone can compute offline a set of keys that all land on
// one value, and a table of n of them then costs n squared comparisons (200,000 mapping
// keys took 79 s). A random seed alone does not help against hash functions whose
// collisions do not depend on the seed, so the function is SipHash-1-3, which was
// designed so that its output reveals nothing usable about the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crdforge {

/// SipHash-1-3 and SipHash-2-4 of the bytes of `s` under the 128-bit key (`k0`, `k1`):
/// one round per 8 bytes and three at the end, or two and four.
uint64_t sipHash13(uint64_t k0, uint64_t k1, std::string_view s) noexcept;
uint64_t sipHash24(uint64_t k0, uint64_t k1, std::string_view s) noexcept;

/// SipHash-1-3 of `s` under this process's secret key.
uint64_t keyedHash(std::string_view s) noexcept;

/// keyedHash as a hasher for the standard containers, with lookup by std::string_view.
/// Not noexcept on purpose: the standard library then keeps each entry's hash, so that
/// lookups compare hashes before keys and growing the table does not hash them again.
struct KeyedHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return keyedHash(s); }
};

}  // namespace crdforge
