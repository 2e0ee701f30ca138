// consumerKeywords: a rewriteWalk over every draft-07 schema position.
#include "kubernetes/consumer_keywords.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "data/literal.hpp"
#include "data/ordered_map.hpp"
#include "rewrite/rewrite_walk.hpp"

namespace crdforge {

namespace {

// Draft-07's keywords, sorted for binary search; "$id" is left out (see the header).
constexpr std::array<std::string_view, 44> kDraft07 = {
    "$comment",
    "$ref",
    "$schema",
    "additionalItems",
    "additionalProperties",
    "allOf",
    "anyOf",
    "const",
    "contains",
    "contentEncoding",
    "contentMediaType",
    "default",
    "definitions",
    "dependencies",
    "description",
    "else",
    "enum",
    "examples",
    "exclusiveMaximum",
    "exclusiveMinimum",
    "if",
    "items",
    "maxItems",
    "maxLength",
    "maxProperties",
    "maximum",
    "minItems",
    "minLength",
    "minProperties",
    "minimum",
    "multipleOf",
    "not",
    "oneOf",
    "pattern",
    "patternProperties",
    "properties",
    "propertyNames",
    "readOnly",
    "required",
    "then",
    "title",
    "type",
    "uniqueItems",
    "writeOnly",
};
static_assert(std::is_sorted(kDraft07.begin(), kDraft07.end()));

bool isDraft07Keyword(std::string_view key) {
  return std::binary_search(kDraft07.begin(), kDraft07.end(), key);
}

// Where a keyword's value holds schemas.
enum class Holds : uint8_t {
  Nothing,
  Schema,  // the value is one (items may also be a list of them)
  List,    // each element of the list is one
  Map,     // each value of the mapping is one
};

Holds holdsOf(std::string_view key) {
  if (key == "properties" || key == "patternProperties" || key == "definitions" ||
      key == "dependencies") {
    return Holds::Map;
  }
  if (key == "allOf" || key == "anyOf" || key == "oneOf") return Holds::List;
  if (key == "items" || key == "additionalProperties" || key == "additionalItems" || key == "not" ||
      key == "if" || key == "then" || key == "else" || key == "contains" ||
      key == "propertyNames") {
    return Holds::Schema;
  }
  return Holds::Nothing;
}

constexpr std::string_view kRules = "x-kubernetes-validations";
constexpr std::string_view kListType = "x-kubernetes-list-type";
constexpr std::string_view kMapKeys = "x-kubernetes-list-map-keys";

// The index I of a rule entry's marker, "x-kubernetes-validations[I]" at the start of its
// "$comment".
std::optional<size_t> markedRule(const DataValue& entry) {
  const DataValue* comment = entry.isMap() ? entry.asMap()->find("$comment") : nullptr;
  if (!comment || !comment->isString()) return std::nullopt;
  std::string_view c = comment->asString();
  std::string prefix = std::string(kRules) + "[";
  if (!c.starts_with(prefix)) return std::nullopt;
  c.remove_prefix(prefix.size());
  size_t index = 0;
  auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), index);
  if (ec != std::errc() || end == c.data() || end == c.data() + c.size() || *end != ']') {
    return std::nullopt;
  }
  return index;
}

const DataValue* stringAt(const DataValue& m, std::string_view key) {
  const DataValue* v = m.isMap() ? m.asMap()->find(key) : nullptr;
  return v && v->isString() ? v : nullptr;
}

// The lines of "$comment" for the rules of `rules` that `node`'s "allOf" does not hold.
void rulesLeft(const OrderedMap& node, const DataValue& rules, std::vector<std::string>& lines) {
  if (!rules.isList()) return;
  std::unordered_set<size_t> compiled;
  if (const DataValue* allOf = node.find("allOf"); allOf && allOf->isList()) {
    for (const DataValue& e : allOf->asList()->items) {
      if (auto i = markedRule(e)) compiled.insert(*i);
    }
  }
  const auto& items = rules.asList()->items;
  for (size_t i = 0; i < items.size(); ++i) {
    const DataValue* rule = stringAt(items[i], "rule");
    if (!rule || compiled.count(i)) continue;
    std::string line(kRules);
    line.append("[").append(std::to_string(i)).append("], left to the cluster: ");
    line.append(rule->asString());
    for (std::string_view key : {"message", "messageExpression"}) {
      if (const DataValue* v = stringAt(items[i], key)) {
        line.append("; ").append(key).append(": ").append(v->asString());
      }
    }
    lines.push_back(std::move(line));
  }
}

// The line of "$comment" for a list of list-type "map", which names its keys.
void mapKeys(const OrderedMap& node, std::vector<std::string>& lines) {
  const DataValue* type = node.find(kListType);
  const DataValue* keys = node.find(kMapKeys);
  if (!type || !type->equalsString("map") || !keys || !keys->isList()) return;
  std::string names;
  for (const DataValue& k : keys->asList()->items) {
    if (!k.isString()) continue;
    if (!names.empty()) names.append(", ");
    names.append(k.asString());
  }
  if (names.empty()) return;
  lines.push_back(std::string(kListType) + " map, keyed by " + names +
                  ": the cluster refuses two items with the same keys");
}

bool isNullOnly(const DataValue& v) {
  if (!v.isMap() || v.asMap()->Len() != 1) return false;
  const DataValue* type = v.asMap()->find("type");
  return type && type->equalsString("null");
}

// {"anyOf": [{"type": "null"}, X]}, in a mapping that has no if, then or else of its own.
bool isNullOr(const OrderedMap& m, const DataValue& anyOf) {
  return anyOf.isList() && anyOf.asList()->items.size() == 2 &&
         isNullOnly(anyOf.asList()->items[0]) && !m.Has("if") && !m.Has("then") && !m.Has("else");
}

// ---- negations and choices ----
//
// {"not": X} makes consumers report that the value matches X ("must NOT be valid"), not
// which field is at fault. The rule compiler writes "field f is set" as
// {"required": [f]} and, where the server prunes f's null, with
// {"properties": {f: {"not": {"type": "null"}}}} beside it; their negations have forms of
// their own that name f: {"type": "object", "properties": {f: false}}, and f: {"type":
// "null"} where a null counts as unset. (The type keeps the verdict on values that are no
// object: "required" passes them, so its negation refuses them.) A negated allOf is
// {"if": the others, "then": one part negated}, a negated anyOf the allOf of its negated
// parts, a double negation its inside; every other part keeps its "not". Each step is an
// identity of the schemas' logic, so the verdict on every value stays.

// Bounds the negation's own recursion: deeper parts keep their "not".
constexpr int kNegationDepth = 8;

// `s`'s value of `key` when that is its only entry.
const DataValue* onlyEntry(const DataValue& s, std::string_view key) {
  if (!s.isMap() || s.asMap()->Len() != 1) return nullptr;
  return s.asMap()->find(key);
}

// A field named by a schema of one of the forms: its name, and whether a null counts as
// unset.
struct Field {
  std::string_view name;
  bool nullUnset = false;
};

// {"required": [f]}, or with {"properties": {f: {"not": {"type": "null"}}}}.
std::optional<Field> presence(const DataValue& s) {
  if (!s.isMap()) return std::nullopt;
  const OrderedMap& m = *s.asMap();
  const DataValue* required = m.find("required");
  if (!required || !required->isList() || required->asList()->items.size() != 1 ||
      !required->asList()->items[0].isString()) {
    return std::nullopt;
  }
  std::string_view name = required->asList()->items[0].asString();
  if (m.Len() == 1) return Field{name, false};
  const DataValue* props = m.find("properties");
  const DataValue* field = m.Len() == 2 && props ? onlyEntry(*props, name) : nullptr;
  const DataValue* inner = field ? onlyEntry(*field, "not") : nullptr;
  if (!inner || !isNullOnly(*inner)) return std::nullopt;
  return Field{name, true};
}

// {"type": "object", "properties": {f: false}}, or f: {"type": "null"}: what the
// negation of presence writes.
std::optional<Field> absence(const DataValue& s) {
  if (!s.isMap() || s.asMap()->Len() != 2) return std::nullopt;
  const OrderedMap& m = *s.asMap();
  const DataValue* type = m.find("type");
  const DataValue* props = m.find("properties");
  if (!type || !type->equalsString("object") || !props || !props->isMap() ||
      props->asMap()->Len() != 1) {
    return std::nullopt;
  }
  const auto& field = props->asMap()->entries()[0];
  bool refused = field.value.kind() == DataKind::Bool && !field.value.asBool();
  if (!refused && !isNullOnly(field.value)) return std::nullopt;
  return Field{field.key, !refused};
}

// A schema that holds exactly where `s` does not, in the forms above; null when none is
// better than {"not": s}.
DataValue negated(const DataValue& s, int depth) {
  if (std::optional<Field> f = presence(s)) {
    DataValue unset = f->nullUnset ? typeOnly("null") : DataValue::boolean(false);
    return mapOf({{"type", text("object")}, {"properties", single(f->name, std::move(unset))}});
  }
  if (std::optional<Field> f = absence(s)) {
    DataValue set = single("required", listOf({text(f->name)}));
    if (f->nullUnset) {
      set.asMap()->appendNew("properties", single(f->name, single("not", typeOnly("null"))));
    }
    return set;
  }
  if (const DataValue* inner = onlyEntry(s, "not")) return *inner;
  if (depth >= kNegationDepth) return DataValue();
  // Not all of them: where all others hold, the last one whose negation names a field
  // must not.
  if (const DataValue* parts = onlyEntry(s, "allOf"); parts && parts->isList()) {
    const auto& items = parts->asList()->items;
    for (size_t i = items.size(); i-- > 0;) {
      DataValue n = negated(items[i], depth + 1);
      if (n.isNull()) continue;
      if (items.size() == 1) return n;
      std::vector<DataValue> others;
      for (size_t j = 0; j < items.size(); ++j) {
        if (j != i) others.push_back(items[j]);
      }
      DataValue condition =
          others.size() == 1 ? others[0] : single("allOf", listOf(std::move(others)));
      return mapOf({{"if", std::move(condition)}, {"then", std::move(n)}});
    }
    return DataValue();
  }
  // None of them: each one negated.
  if (const DataValue* parts = onlyEntry(s, "anyOf"); parts && parts->isList()) {
    std::vector<DataValue> out;
    bool better = false;
    for (const DataValue& part : parts->asList()->items) {
      DataValue n = negated(part, depth + 1);
      better = better || !n.isNull();
      out.push_back(n.isNull() ? single("not", part) : std::move(n));
    }
    if (better && !out.empty()) return single("allOf", listOf(std::move(out)));
  }
  return DataValue();
}

// Whether `a` and `b` say a field is set and unset, in the forms above.
bool complementary(const DataValue& a, const DataValue& b) {
  auto opposite = [](const DataValue& x, const DataValue& y) {
    std::optional<Field> p = presence(x), q = absence(y);
    return p && q && p->name == q->name && p->nullUnset == q->nullUnset;
  };
  return opposite(a, b) || opposite(b, a);
}

// The parts of a conjunction: an allOf's elements, or the schema itself.
std::vector<DataValue> conjuncts(const DataValue& s) {
  if (const DataValue* parts = onlyEntry(s, "allOf"); parts && parts->isList()) {
    const auto& items = parts->asList()->items;
    return std::vector<DataValue>(items.begin(), items.end());
  }
  return {s};
}

DataValue conjunction(std::vector<DataValue> parts) {
  if (parts.size() == 1) return std::move(parts[0]);
  return single("allOf", listOf(std::move(parts)));
}

// {"anyOf": [C and A, not C and B]}, what a choice on whether a field is set compiles to
// ("exactly one of a and b"), as {"if": C, "then": A, "else": B}: a refusal then comes from
// the branch the value took, where any of both tied.
std::optional<DataValue> ternary(const DataValue& anyOf) {
  if (!anyOf.isList() || anyOf.asList()->items.size() != 2) return std::nullopt;
  std::vector<DataValue> a = conjuncts(anyOf.asList()->items[0]);
  std::vector<DataValue> b = conjuncts(anyOf.asList()->items[1]);
  if (a.size() < 2 || b.size() < 2 || !complementary(a[0], b[0])) return std::nullopt;
  DataValue condition = a[0];
  a.erase(a.begin());
  b.erase(b.begin());
  return mapOf({{"if", std::move(condition)},
                {"then", conjunction(std::move(a))},
                {"else", conjunction(std::move(b))}});
}

struct ConsumerPolicy {
  void children(const DataValue& node, uint32_t, std::vector<WalkChild>& out) const {
    if (!node.isMap()) return;
    const auto& entries = node.asMap()->entries();
    for (uint32_t i = 0; i < entries.size(); ++i) {
      const DataValue& v = entries[i].value;
      Holds holds = holdsOf(entries[i].key);
      if (holds == Holds::Schema && v.isMap()) {
        out.push_back(WalkChild{i, kWholeEntry, 0, &v});
      } else if ((holds == Holds::List || (holds == Holds::Schema && entries[i].key == "items")) &&
                 v.isList()) {
        const auto& items = v.asList()->items;
        for (uint32_t j = 0; j < items.size(); ++j) {
          if (items[j].isMap()) out.push_back(WalkChild{i, j, 0, &items[j]});
        }
      } else if (holds == Holds::Map && v.isMap()) {
        const auto& values = v.asMap()->entries();
        for (uint32_t j = 0; j < values.size(); ++j) {
          if (values[j].value.isMap()) out.push_back(WalkChild{i, j, 0, &values[j].value});
        }
      }
    }
  }

  std::optional<DataValue> visit(WalkNode& node) const {
    if (!node.source().isMap()) return std::nullopt;
    const OrderedMap& m = *node.source().asMap();
    bool changes = node.childChanged();
    for (const auto& e : m.entries()) {
      changes = changes || !isDraft07Keyword(e.key) || e.key == "not" || e.key == "anyOf";
    }
    if (!changes) return std::nullopt;
    return rebuild(node, m);
  }

  // "not": `inside` of `m`, negated where that names the field at fault: in place of the
  // "not" when `m` says nothing else, else as an "allOf" of its own.
  static void placeNegation(const OrderedMap& m, DataValue inside, OrderedMap& out) {
    DataValue n = negated(inside, 0);
    bool alone = true;
    for (const auto& e : m.entries()) {
      alone = alone &&
              (e.key == "not" || e.key == "$comment" || e.key == "title" || e.key == "description");
    }
    if (n.isNull() || (!alone && m.Has("allOf"))) {
      out.appendNew("not", std::move(inside));
    } else if (alone) {
      for (const auto& e : n.asMap()->entries()) out.appendNew(e.key, e.value);
    } else {
      out.appendNew("allOf", listOf({std::move(n)}));
    }
  }

  static DataValue rebuild(WalkNode& node, const OrderedMap& m) {
    std::vector<std::string> notes;
    if (const DataValue* rules = m.find(kRules)) rulesLeft(m, *rules, notes);
    mapKeys(m, notes);
    const auto& entries = m.entries();
    MapPtr out = NewOrderedMap();
    out->reserve(entries.size() + 1);
    bool noted = notes.empty();
    auto note = [&](std::string text) {
      for (const std::string& n : notes) text.append(text.empty() ? "" : "\n").append(n);
      out->appendNew("$comment", DataValue::string(text));
      noted = true;
    };
    for (uint32_t i = 0; i < entries.size(); ++i) {
      std::string_view k = entries[i].key;
      if (k == "$comment" && !notes.empty()) {
        note(entries[i].value.isString() ? std::string(entries[i].value.asString()) : "");
      } else if (k == "anyOf" && !m.Has("if") && !m.Has("then") && !m.Has("else")) {
        DataValue anyOf = node.entry(i);
        if (isNullOr(m, anyOf)) {
          out->appendNew("if", anyOf.asList()->items[0]);
          out->appendNew("else", anyOf.asList()->items[1]);
        } else if (std::optional<DataValue> choice = ternary(anyOf)) {
          for (const auto& e : choice->asMap()->entries()) out->appendNew(e.key, e.value);
        } else {
          out->appendNew(k, std::move(anyOf));
        }
      } else if (k == "not") {
        placeNegation(m, node.entry(i), *out);
      } else if (isDraft07Keyword(k)) {
        out->appendNew(k, node.entry(i));
      } else if (k == "example" && !m.Has("examples")) {
        out->appendNew("examples", listOf({entries[i].value}));
      } else if ((k == kRules || k == kListType || k == kMapKeys) && !noted && !m.Has("$comment")) {
        note({});
      }
    }
    return DataValue::map(std::move(out));
  }
};

}  // namespace

DataValue consumerKeywords(const DataValue& schema) {
  ConsumerPolicy policy;
  return rewriteWalk(schema, 0, policy);
}

}  // namespace crdforge
