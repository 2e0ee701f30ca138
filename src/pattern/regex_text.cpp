#include "pattern/regex_text.hpp"

#include <cstdint>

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
