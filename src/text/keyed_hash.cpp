#include "text/keyed_hash.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace crdforge {

namespace {

constexpr uint64_t rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotate(v1, 13) ^ v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotate(v1, 17) ^ v2;
    v2 = rotate(v2, 32);
  }
  template <int kRounds>
  void absorb(uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < kRounds; ++i) round();
    v0 ^= m;
  }
};

template <int kCompression, int kFinal>
uint64_t sip(uint64_t k0, uint64_t k1, std::string_view s) noexcept {
  SipState st{k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261,
              k1 ^ 0x7465646279746573};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t whole = s.size() & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= uint64_t{p[i + static_cast<size_t>(b)]} << (8 * b);
    st.absorb<kCompression>(m);
  }
  // The last word holds the remaining bytes and, in its top byte, the length.
  uint64_t last = uint64_t{s.size() & 0xff} << 56;
  for (size_t i = whole; i < s.size(); ++i) last |= uint64_t{p[i]} << (8 * (i - whole));
  st.absorb<kCompression>(last);
  st.v2 ^= 0xff;
  for (int i = 0; i < kFinal; ++i) st.round();
  return st.v0 ^ st.v1 ^ st.v2 ^ st.v3;
}

struct ProcessKey {
  uint64_t k0, k1;
};

// Drawn from the kernel's generator. Should that fail (a kernel without getrandom, a
// seccomp filter), clock, process number and an address still differ between runs,
// which is all a seed can do against an input written in advance.
ProcessKey drawKey() noexcept {
  uint64_t words[2] = {0, 0};
  if (getrandom(words, sizeof words, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof words)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^
                   static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(getpid()) << 32 ^
                   reinterpret_cast<uintptr_t>(&now);
    words[0] = sip<2, 4>(mix, 0x9e3779b97f4a7c15, "k0");
    words[1] = sip<2, 4>(mix, 0x9e3779b97f4a7c15, "k1");
  }
  return {words[0], words[1]};
}

}  // namespace

uint64_t sipHash13(uint64_t k0, uint64_t k1, std::string_view s) noexcept {
  return sip<1, 3>(k0, k1, s);
}

uint64_t sipHash24(uint64_t k0, uint64_t k1, std::string_view s) noexcept {
  return sip<2, 4>(k0, k1, s);
}

uint64_t keyedHash(std::string_view s) noexcept {
  static const ProcessKey key = drawKey();
  return sip<1, 3>(key.k0, key.k1, s);
}

}  // namespace crdforge
