// The consumer keywords (rules.hpp): the last edit of every node under
// KUBERNETES_SEMANTICS, and consumerKeywords, a rewriteWalk that makes only that edit.
#include "kubernetes/consumer_keywords.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/literal.hpp"
#include "data/ordered_map.hpp"
#include "kubernetes/rules.hpp"
#include "rewrite/rewrite_walk.hpp"

namespace crdforge::kubernetes {

namespace {

// Draft-07's keywords by length ("$id" is left out: see rules.hpp), so that a key is
// compared with the few of its own length, and most keys ("format", the extensions)
// with none.
constexpr std::string_view kDraft07Keywords[] = {
    "if",
    "not",
    "$ref",
    "type",
    "enum",
    "then",
    "else",
    "allOf",
    "anyOf",
    "oneOf",
    "const",
    "items",
    "title",
    "$schema",
    "default",
    "maximum",
    "minimum",
    "pattern",
    "$comment",
    "contains",
    "examples",
    "maxItems",
    "minItems",
    "readOnly",
    "required",
    "maxLength",
    "minLength",
    "writeOnly",
    "properties",
    "multipleOf",
    "uniqueItems",
    "definitions",
    "description",
    "dependencies",
    "propertyNames",
    "maxProperties",
    "minProperties",
    "additionalItems",
    "contentEncoding",
    "exclusiveMaximum",
    "exclusiveMinimum",
    "contentMediaType",
    "patternProperties",
    "additionalProperties",
};
constexpr size_t kLongestKeyword = 20;

// For each length, the range of kDraft07Keywords that has it.
struct LengthRange {
  uint8_t begin = 0, end = 0;
};
constexpr std::array<LengthRange, kLongestKeyword + 1> kByLength = [] {
  std::array<LengthRange, kLongestKeyword + 1> out{};
  for (size_t i = 0; i < std::size(kDraft07Keywords); ++i) {
    size_t n = kDraft07Keywords[i].size();
    if (out[n].end == 0) out[n].begin = static_cast<uint8_t>(i);
    out[n].end = static_cast<uint8_t>(i + 1);
  }
  return out;
}();
static_assert([] {
  for (size_t i = 1; i < std::size(kDraft07Keywords); ++i) {
    if (kDraft07Keywords[i].size() < kDraft07Keywords[i - 1].size()) return false;
  }
  return std::size(kDraft07Keywords) == 44;
}());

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

constexpr std::string_view kValidations = "x-kubernetes-validations";
constexpr std::string_view kListType = "x-kubernetes-list-type";
constexpr std::string_view kMapKeys = "x-kubernetes-list-map-keys";

// The index I of a rule entry's marker, "x-kubernetes-validations[I]" at the start of its
// "$comment".
std::optional<size_t> markedRule(const DataValue& entry) {
  const DataValue* comment = entry.isMap() ? entry.asMap()->find("$comment") : nullptr;
  if (!comment || !comment->isString()) return std::nullopt;
  std::string_view c = comment->asString();
  std::string prefix = std::string(kValidations) + "[";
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

// Entries of the node being finished (keys and values as the node holds them).
const DataValue* findIn(std::span<const LiteralEntry> entries, std::string_view key) {
  for (const LiteralEntry& e : entries) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

bool hasIn(std::span<const LiteralEntry> entries, std::string_view key) {
  return findIn(entries, key) != nullptr;
}

// The rules whose compiled check the node's "allOf" holds, by their markers.
std::vector<size_t> compiledRules(const RuleMarks& marks) {
  std::vector<size_t> compiled;
  if (marks.allOf && !marks.allOf->isList()) return compiled;
  if (marks.allOf) {
    for (const DataValue& e : marks.allOf->asList()->items) {
      if (auto i = markedRule(e)) compiled.push_back(*i);
    }
  }
  for (const DataValue& e : marks.checks) {
    if (auto i = markedRule(e)) compiled.push_back(*i);
  }
  return compiled;
}

// The lines of "$comment" for the rules of `rules` that the node's "allOf" does not hold.
void rulesLeft(const RuleMarks& marks, const DataValue& rules, std::vector<std::string>& lines) {
  if (!rules.isList()) return;
  const std::vector<size_t> compiled = compiledRules(marks);
  const auto& items = rules.asList()->items;
  for (size_t i = 0; i < items.size(); ++i) {
    const DataValue* rule = stringAt(items[i], "rule");
    if (!rule || std::find(compiled.begin(), compiled.end(), i) != compiled.end()) continue;
    std::string line(kValidations);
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
void mapKeys(const DataValue* type, const DataValue* keys, std::vector<std::string>& lines) {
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

// {"anyOf": [{"type": "null"}, X]} (in a mapping that has no if, then or else of its own).
bool isNullOr(const DataValue& anyOf) {
  return anyOf.isList() && anyOf.asList()->items.size() == 2 &&
         isNullOnly(anyOf.asList()->items[0]);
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

// "not": `inside` of `m`, negated where that names the field at fault: in place of the
// "not" when `m` says nothing else, else as an "allOf" of its own.
void placeNegation(std::span<const LiteralEntry> m, DataValue inside, OrderedMap& out) {
  DataValue n = negated(inside, 0);
  bool alone = true;
  for (const LiteralEntry& e : m) {
    alone = alone && (e.first == "not" || e.first == "$comment" || e.first == "title" ||
                      e.first == "description");
  }
  if (n.isNull() || (!alone && hasIn(m, "allOf"))) {
    out.appendNew("not", std::move(inside));
  } else if (alone) {
    for (const auto& e : n.asMap()->entries()) out.appendNew(e.key, e.value);
  } else {
    out.appendNew("allOf", listOf({std::move(n)}));
  }
}

// A walk that makes only the consumer edits: every draft-07 schema position, each node
// finished by forConsumers.
struct ConsumerPolicy {
  std::vector<LiteralEntry>& room;  // of the nodes made

  void children(const DataValue& node, uint32_t, std::vector<WalkChild>& out) const {
    if (!node.isMap()) return;
    const auto& entries = node.asMap()->entries();
    for (uint32_t i = 0; i < entries.size(); ++i) {
      consumerSchemasAt(i, entries[i].key, entries[i].value, 0, out);
    }
  }
  std::optional<DataValue> visit(WalkNode& node) const { return visitForConsumers(node, room); }
};

}  // namespace

bool isDraft07Keyword(std::string_view key) {
  if (key.size() > kLongestKeyword) return false;
  const LengthRange r = kByLength[key.size()];
  // Keywords of one length mostly differ in their first byte.
  for (size_t i = r.begin; i < r.end; ++i) {
    const std::string_view k = kDraft07Keywords[i];
    if (k[0] == key[0] && equalBytes(k.data(), key.data(), k.size())) return true;
  }
  return false;
}

bool walkedByTheRewrite(std::string_view key) {
  return key == "properties" || key == "items" || key == "additionalProperties" ||
         isCombinator(key);
}

void consumerSchemasAt(uint32_t i, std::string_view key, const DataValue& v, uint32_t role,
                       std::vector<WalkChild>& out) {
  Holds holds = holdsOf(key);
  if (holds == Holds::Schema && v.isMap()) {
    out.push_back(WalkChild{i, kWholeEntry, role, &v});
  } else if ((holds == Holds::List || (holds == Holds::Schema && key == "items")) && v.isList()) {
    const auto& items = v.asList()->items;
    for (uint32_t j = 0; j < items.size(); ++j) {
      if (items[j].isMap()) out.push_back(WalkChild{i, j, role, &items[j]});
    }
  } else if (holds == Holds::Map && v.isMap()) {
    const auto& values = v.asMap()->entries();
    for (uint32_t j = 0; j < values.size(); ++j) {
      if (values[j].value.isMap()) out.push_back(WalkChild{i, j, role, &values[j].value});
    }
  }
}

namespace {

// What the edit of a node looks up among its keys, found in one pass (the first entry of
// each key, as a lookup finds it).
struct NodeKeys {
  const DataValue* validations = nullptr;
  const DataValue* listType = nullptr;
  const DataValue* mapKeys = nullptr;
  bool conditional = false;  // if, then or else
  bool examples = false;
  bool comment = false;
  bool edits = false;  // a key that needsConsumerEdits
};

NodeKeys keysOf(std::span<const LiteralEntry> m) {
  NodeKeys keys;
  auto first = [](const DataValue*& slot, const DataValue& v) {
    if (!slot) slot = &v;
  };
  for (const LiteralEntry& e : m) {
    std::string_view k = e.first;
    keys.edits = keys.edits || needsConsumerEdits(k);
    if (k == kValidations) {
      first(keys.validations, e.second);
    } else if (k == kListType) {
      first(keys.listType, e.second);
    } else if (k == kMapKeys) {
      first(keys.mapKeys, e.second);
    } else if (k == "if" || k == "then" || k == "else") {
      keys.conditional = true;
    } else if (k == "examples") {
      keys.examples = true;
    } else if (k == "$comment") {
      keys.comment = true;
    }
  }
  return keys;
}

DataValue forConsumers(std::vector<LiteralEntry>& m, const RuleMarks& marks, const NodeKeys& keys) {
  std::vector<std::string> notes;
  if (keys.validations) rulesLeft(marks, *keys.validations, notes);
  mapKeys(keys.listType, keys.mapKeys, notes);
  MapPtr out = NewOrderedMap(m.size() + 1);
  bool noted = notes.empty();
  auto note = [&](std::string text) {
    for (const std::string& n : notes) text.append(text.empty() ? "" : "\n").append(n);
    out->appendNew("$comment", DataValue::string(text));
    noted = true;
  };
  for (LiteralEntry& e : m) {
    std::string_view k = e.first;
    if (k == "$comment" && !notes.empty()) {
      note(e.second.isString() ? std::string(e.second.asString()) : "");
    } else if (k == "anyOf" && !keys.conditional) {
      DataValue anyOf = std::move(e.second);
      if (isNullOr(anyOf)) {
        out->appendNew("if", anyOf.asList()->items[0]);
        out->appendNew("else", anyOf.asList()->items[1]);
      } else if (std::optional<DataValue> choice = ternary(anyOf)) {
        for (const auto& c : choice->asMap()->entries()) out->appendNew(c.key, c.value);
      } else {
        out->appendNew(k, std::move(anyOf));
      }
    } else if (k == "not") {
      placeNegation(m, std::move(e.second), *out);
    } else if (isDraft07Keyword(k)) {
      out->appendNew(k, std::move(e.second));
    } else if (k == "example" && !keys.examples) {
      out->appendNew("examples", listOf({e.second}));
    } else if ((k == kValidations || k == kListType || k == kMapKeys) && !noted && !keys.comment) {
      note({});
    }
  }
  return DataValue::map(std::move(out));
}

}  // namespace

DataValue finishForConsumers(std::vector<LiteralEntry>& entries, const RuleMarks& marks) {
  const NodeKeys keys = keysOf(entries);
  if (!keys.edits) return mapWithEntries(entries);
  return forConsumers(entries, marks, keys);
}

bool consumersChange(const WalkNode& node) {
  if (node.childChanged()) return true;
  for (const auto& e : node.source().asMap()->entries()) {
    if (needsConsumerEdits(e.key)) return true;
  }
  return false;
}

std::optional<DataValue> visitForConsumers(WalkNode& node, std::vector<LiteralEntry>& entries) {
  if (!node.source().isMap() || !consumersChange(node)) return std::nullopt;
  const OrderedMap& m = *node.source().asMap();
  entries.clear();
  entries.reserve(m.Len());
  for (uint32_t i = 0; i < m.Len(); ++i) entries.emplace_back(m.entries()[i].key, node.entry(i));
  return finishForConsumers(entries, RuleMarks{m.find("allOf"), {}});
}

}  // namespace crdforge::kubernetes

namespace crdforge {

DataValue consumerKeywords(const DataValue& schema) {
  ConsumerWalk room;
  return consumerKeywords(schema, room);
}

DataValue consumerKeywords(const DataValue& schema, ConsumerWalk& room) {
  kubernetes::ConsumerPolicy policy{room.entries};
  return rewriteWalk(schema, 0, policy, room.walk);
}

}  // namespace crdforge
