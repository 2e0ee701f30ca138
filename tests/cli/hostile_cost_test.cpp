// Time in proportion to the input, whatever its shape. Each case is a hostile input and
// a benign one of the same size, both made at run time, and the test compares the CPU
// time the tool takes on each in the same run: a ratio, never a time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/cpu_time.hpp"
#include "support/run_binary.hpp"

namespace crdforge {
namespace {

using testing::bestCpuSeconds;
using testing::runCrdforge;
using testing::RunResult;
using testing::TempDir;

// Before the mends the hostile inputs here took from 15 to more than 100 times as long as
// their benign twins; the same work now stays within a small factor (1 to 3 on a quiet
// machine). The bound leaves room for a loaded machine, where CPU time per instruction
// varies with what shares the caches, and still fails every quadratic path.
constexpr double kMaxRatio = 5.0;

// ---- Keys that share one value of the standard library's string hash ----
//
// That hash has a fixed seed and, on 64-bit targets, takes 8-byte words through an
// invertible mix, so the last word of a key that gives any chosen value can be computed
// from the words before it.

constexpr uint64_t kMul = 0xc6a4a7935bd1e995;
constexpr uint64_t kSeed = 0xc70f6907;

constexpr uint64_t shiftMix(uint64_t v) { return v ^ (v >> 47); }

constexpr uint64_t inverseOf(uint64_t odd) {
  uint64_t x = odd;  // Newton's iteration doubles the correct low bits each time
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}
constexpr uint64_t kMulInverse = inverseOf(kMul);

constexpr uint64_t mixWord(uint64_t w) { return shiftMix(w * kMul) * kMul; }
constexpr uint64_t unmixWord(uint64_t m) { return shiftMix(m * kMulInverse) * kMulInverse; }

std::string bytesOf(uint64_t w) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((w >> (8 * i)) & 0xff);
  return s;
}

// `count` keys of 16 bytes that all hash to one value: eight letters counting up, then
// the word that reaches the value, kept when all its bytes are below 0x80 (so that a
// YAML text can hold them through escapes).
std::vector<std::string> collidingKeys(size_t count) {
  constexpr uint64_t kTarget = 0x0123456789abcdef;
  // The hash's last steps, undone: hash = shiftMix(shiftMix(h) * kMul).
  const uint64_t last = shiftMix(shiftMix(kTarget) * kMulInverse);
  const uint64_t start = kSeed ^ (16 * kMul);
  std::vector<std::string> keys;
  for (uint64_t n = 0; keys.size() < count; ++n) {
    uint64_t first = 0;
    for (uint64_t v = n, i = 0; i < 8; ++i, v /= 26) first |= ('a' + v % 26) << (8 * i);
    uint64_t second = unmixWord((last * kMulInverse) ^ ((start ^ mixWord(first)) * kMul));
    bool kept = true;
    for (int i = 0; i < 8 && kept; ++i) kept = (second >> (8 * i) & 0x80) == 0;
    if (kept) keys.push_back(bytesOf(first) + bytesOf(second));
  }
  return keys;
}

// The same halves paired otherwise: the same bytes, the same size, no common hash.
std::vector<std::string> repaired(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (size_t i = 0; i < keys.size(); ++i) {
    out.push_back(keys[i].substr(0, 8) + keys[(i + 1) % keys.size()].substr(8));
  }
  return out;
}

// The premise of a case: the standard library hashes all of `keys` alike.
void expectOneStandardHash(const std::vector<std::string>& keys) {
  const size_t first = std::hash<std::string_view>{}(keys[0]);
  for (const std::string& k : keys) ASSERT_EQ(std::hash<std::string_view>{}(k), first);
}

std::string yamlQuoted(std::string_view key) {
  std::string out = "\"";
  for (char c : key) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xf]);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

// A definition whose labels are `keys`, each with the value 1.
std::string definitionWithLabels(const std::vector<std::string>& keys) {
  std::string text = "kind: CustomResourceDefinition\nmetadata:\n  labels:\n";
  for (const std::string& key : keys) text += "    " + yamlQuoted(key) + ": 1\n";
  return text +
         "spec:\n  names: {kind: W}\n  versions: [{name: v1, schema: {openAPIV3Schema: {}}}]\n";
}

// ---- %TAG directives ----

std::string numbered(size_t i) {
  std::string digits = std::to_string(i);
  return std::string(6 - digits.size(), '0') + digits;
}

std::string tagDirective(size_t i) {
  return "%TAG !h" + numbered(i) + "! tag:example.com,2000:" + numbered(i) + "/\n";
}

struct CostCase {
  const char* name;
  std::function<std::string()> hostile;
  std::function<std::string()> benign;
  double maxRatio = kMaxRatio;
};

TEST(HostileCost, HostileInputsCostAboutWhatTheirBenignTwinsCost) {
  constexpr size_t kKeys = 30000;
  constexpr size_t kDirectives = 40000;
  constexpr size_t kTagged = 100000;
  constexpr size_t kHandles = 2000;
  constexpr size_t kPrefix = 16384;
  const std::vector<CostCase> cases = {
      {"mapping keys sharing one standard hash value, against the same key halves paired "
       "otherwise",
       [] {
         std::vector<std::string> keys = collidingKeys(kKeys);
         expectOneStandardHash(keys);
         return definitionWithLabels(keys);
       },
       [] { return definitionWithLabels(repaired(collidingKeys(kKeys))); }},
      {"many %TAG directives before one document, against as many before twenty documents",
       [] {
         std::string text;
         for (size_t i = 0; i < kDirectives; ++i) text += tagDirective(i);
         for (size_t i = 0; i < 20; ++i) text += "--- 1\n...\n";
         return text;
       },
       [] {
         std::string text;
         for (size_t i = 0; i < kDirectives; ++i) {
           text += tagDirective(i);
           if ((i + 1) % (kDirectives / 20) == 0) text += "--- 1\n...\n";
         }
         return text;
       },
       // One table of 40,000 handles misses the cache where twenty of 2,000 do not: about
       // three times the cost per directive, against twenty times before.
       10.0},
      {"tagged nodes under many directives, against the same nodes under one",
       [] {
         std::string text;
         for (size_t i = 0; i < kHandles; ++i) text += tagDirective(i);
         text += "--- [";
         for (size_t i = 0; i < kTagged; ++i) text += "!h" + numbered(i % kHandles) + "!x,";
         return text + "]\n...\n--- 1\n";
       },
       [] {
         std::string text;
         for (size_t i = 0; i + 1 < kHandles; ++i) text += tagDirective(i);
         text += "--- 1\n...\n" + tagDirective(kHandles - 1) + "--- [";
         for (size_t i = 0; i < kTagged; ++i) text += "!h" + numbered(kHandles - 1) + "!x,";
         return text + "]\n";
       }},
      {"tagged nodes under a long %TAG prefix, against a short prefix and a long comment",
       [] {
         std::string text =
             "%TAG !t! tag:example.com,2000:" + std::string(kPrefix, 'p') + "\n--- [";
         for (size_t i = 0; i < kTagged / 4; ++i) text += "!t!x,";
         return text + "]\n";
       },
       [] {
         std::string text =
             "%TAG !t! tag:example.com,2000:\n#" + std::string(kPrefix - 2, 'p') + "\n--- [";
         for (size_t i = 0; i < kTagged / 4; ++i) text += "!t!x,";
         return text + "]\n";
       }},
  };
  for (const CostCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hostile = c.hostile();
    std::string benign = c.benign();
    ASSERT_EQ(hostile.size(), benign.size());
    double hostileSeconds = bestCpuSeconds(hostile);
    double benignSeconds = bestCpuSeconds(benign);
    EXPECT_LE(hostileSeconds, c.maxRatio * benignSeconds)
        << "hostile " << hostileSeconds << " s, benign " << benignSeconds << " s";
  }
}

}  // namespace
}  // namespace crdforge
