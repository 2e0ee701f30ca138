#include "pattern/regex_text.hpp"

#include <cstdint>
#include <vector>

#include "data/ordered_map.hpp"

namespace crdforge {

std::string quoteRe2(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    bool word =
        (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    if (u >= 0x21 && u < 0x7f && !word) out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> caseFoldedRe2(std::string_view s, bool upper) {
  std::string out;
  for (char c : s) {
    bool small = c >= 'a' && c <= 'z', capital = c >= 'A' && c <= 'Z';
    if (upper ? small : capital) return std::nullopt;
    if (small || capital) {
      out += '[';
      out += c;
      out += static_cast<char>(small ? c - 'a' + 'A' : c - 'A' + 'a');
      out += ']';
    } else {
      out += quoteRe2(std::string_view(&c, 1));
    }
  }
  return out;
}

namespace {

std::string alternation(const std::vector<std::string>& parts) {
  if (parts.size() == 1) return parts[0];
  std::string out = "(?:";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "|" : "") + parts[i];
  return out + ")";
}

std::string digitRun(char from, char to) {
  if (from == to) return std::string(1, from);
  return std::string("[") + from + "-" + to + "]";
}

std::string anyDigits(size_t n) {
  if (n == 0) return "";
  return n == 1 ? "[0-9]" : "[0-9]{" + std::to_string(n) + "}";
}

// The decimals from x to y, both of the same length. Proof: those that share x's first
// digit and follow it with x's rest or more; those whose first digit lies strictly
// between (any rest); those that share y's first digit and follow it with y's rest or
// less. A rest of all zeros (all nines) joins its digit to the middle. One level per
// digit: at most the 20 of a uint64.
std::string sameLength(std::string_view x, std::string_view y) {
  if (x == y) return std::string(x);
  if (x[0] == y[0]) return x[0] + sameLength(x.substr(1), y.substr(1));
  size_t rest = x.size() - 1;
  std::vector<std::string> parts;
  char first = x[0], last = y[0];
  if (x.substr(1).find_first_not_of('0') != std::string_view::npos) {
    parts.push_back(x[0] + sameLength(x.substr(1), std::string(rest, '9')));
    ++first;
  }
  bool high = y.substr(1).find_first_not_of('9') != std::string_view::npos;
  if (high) --last;
  if (first <= last) parts.push_back(digitRun(first, last) + anyDigits(rest));
  if (high) parts.push_back(y[0] + sameLength(std::string(rest, '0'), y.substr(1)));
  return alternation(parts);
}

// The decimals without leading zeros ("0" for zero) from a to b, a <= b: one run of
// same-length decimals per length.
std::string magnitudes(uint64_t a, uint64_t b) {
  std::string from = std::to_string(a), to = std::to_string(b);
  std::vector<std::string> parts;
  for (size_t n = from.size(); n <= to.size(); ++n) {
    std::string lo = n == from.size() ? from : "1" + std::string(n - 1, '0');
    std::string hi = n == to.size() ? to : std::string(n, '9');
    parts.push_back(sameLength(lo, hi));
  }
  return alternation(parts);
}

}  // namespace

// Proof: ParseInt takes one sign, "+" or "-", then what ParseUint reads in base 10, one or
// more ASCII digits (no underscores in base 10) that it reads as their value whatever
// leading zeros come first; it fails outside the int64 range. So a text reads as n in
// [lo, hi] exactly when it is "+" or nothing, zeros, and the decimal of n for the n >= 0,
// or "-", zeros, and the decimal of -n for the n <= 0 (zero both ways).
std::string decimalRangeRe2(int64_t lo, int64_t hi) {
  std::vector<std::string> parts;
  if (hi >= 0) {
    parts.push_back("\\+?0*" +
                    magnitudes(static_cast<uint64_t>(lo > 0 ? lo : 0), static_cast<uint64_t>(hi)));
  }
  if (lo <= 0) {
    // -lo without overflow at INT64_MIN.
    uint64_t most = static_cast<uint64_t>(-(lo + 1)) + 1;
    uint64_t least = hi < 0 ? static_cast<uint64_t>(-(hi + 1)) + 1 : 0;
    parts.push_back("-0*" + magnitudes(least, most));
  }
  std::string out = "^(?:" + parts[0];
  if (parts.size() > 1) out += "|" + parts[1];
  return out + ")$";
}

std::string quoteForValidators(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// X when `fact` is {"not": X} and nothing more, else nullptr.
const DataValue* soleDenial(const DataValue& fact) {
  return fact.isMap() && fact.asMap()->Len() == 1 ? fact.asMap()->find("not") : nullptr;
}

}  // namespace

// Proof, keyword by keyword: a length is a count of code points ([\s\S] is one code point
// in both validators' Unicode reading); "pattern" is a search, which matches at the start
// after any prefix; "const" and "enum" are the whole text; "not", "allOf" and "anyOf" are
// a negative lookahead, a sequence of lookaheads and an alternation of them.
Result<std::string> keyAssertion(const DataValue& fact) {
  if (!fact.isMap()) return fail("key fact of this form");
  std::string out;
  for (const auto& e : fact.asMap()->entries()) {
    std::string_view k = e.key;
    const DataValue& v = e.value;
    if ((k == "minLength" || k == "maxLength") && v.kind() == DataKind::Int && v.asInt() >= 0 &&
        v.asInt() < 1000) {
      int64_t n = v.asInt() + (k == "maxLength" ? 1 : 0);
      out +=
          (k == "minLength" ? "(?=" : "(?!") + std::string("[\\s\\S]{") + std::to_string(n) + "})";
    } else if (k == "pattern" && v.isString()) {
      std::string_view p = v.asString();
      // Two patterns in one expression could not both name a group.
      if (p.find("(?<") != std::string_view::npos || p.find("(?P") != std::string_view::npos)
        return fail("key pattern with named groups");
      out += "(?=[\\s\\S]*?(?:" + std::string(p) + "))";
    } else if (k == "const" && v.isString()) {
      out += "(?=" + quoteForValidators(v.asString()) + "(?![\\s\\S]))";
    } else if (k == "enum" && v.isList()) {
      std::string alternatives;
      for (const DataValue& x : v.asList()->items) {
        if (!x.isString()) continue;
        if (!alternatives.empty()) alternatives += "|";
        alternatives += quoteForValidators(x.asString());
      }
      out += alternatives.empty() ? "(?!)" : "(?=(?:" + alternatives + ")(?![\\s\\S]))";
    } else if (k == "not") {
      const DataValue* twice = soleDenial(v);
      auto inner = keyAssertion(twice ? *twice : v);
      if (!inner) return inner;
      out += twice ? *inner : "(?!" + *inner + ")";
    } else if ((k == "allOf" || k == "anyOf") && v.isList() && !v.asList()->items.empty()) {
      std::string joined;
      for (size_t i = 0; i < v.asList()->items.size(); ++i) {
        auto part = keyAssertion(v.asList()->items[i]);
        if (!part) return part;
        if (k == "anyOf" && i) joined += "|";
        joined += *part;
      }
      out += k == "allOf" ? joined : "(?:" + joined + ")";
    } else {
      return fail("key fact of this form");
    }
  }
  return out;
}

}  // namespace crdforge
