// kubernetesRewrite: a rewriteWalk over the schema positions. A schema is rebuilt only
// when it changes itself or one of its child schemas changed;
// otherwise the result refers to the input's own mapping, so the kept definition is never
// touched and the mostly unchanged leaves (with their long descriptions) are not copied.
#include "schema/kubernetes_rewrite.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/ordered_map.hpp"
#include "schema/cel_compiler.hpp"
#include "schema/pattern_translate.hpp"
#include "schema/rewrite_walk.hpp"
#include "schema/schema_rewrite.hpp"

namespace crdforge {

namespace {

constexpr std::array<std::string_view, 4> kCombinators = {"allOf", "anyOf", "oneOf", "not"};
// The places of the walk: the root, a schema below it, and a schema below it with the
// legacy "format": "int-or-string", which is replaced whole without a look inside.
constexpr uint32_t kRoot = 0;
constexpr uint32_t kSchema = 1;
constexpr uint32_t kLegacy = 2;

bool isTrue(const DataValue* v) { return v && v->kind() == DataKind::Bool && v->asBool(); }

bool isNumber(const DataValue* v) {
  return v && (v->kind() == DataKind::Int || v->kind() == DataKind::Uint ||
               v->kind() == DataKind::Float);
}

bool isCombinator(std::string_view key) {
  for (std::string_view c : kCombinators) {
    if (key == c) return true;
  }
  return false;
}

bool isLegacyIntOrString(const OrderedMap& m) {
  const DataValue* format = m.find("format");
  return format && format->equalsString("int-or-string");
}

// null or `inner`: what a nullable schema accepts once its own checks may reject null.
DataValue nullOr(DataValue inner) {
  ListPtr choices = newList();
  choices->items.push_back(typeOnly("null"));
  choices->items.push_back(std::move(inner));
  return DataValue::list(std::move(choices));
}

// A child schema: a mapping in a schema position.
void addChild(uint32_t entry, uint32_t element, const DataValue& v, std::vector<WalkChild>& out) {
  if (!v.isMap()) return;
  out.push_back(WalkChild{entry, element, isLegacyIntOrString(*v.asMap()) ? kLegacy : kSchema, &v});
}

void addChildSchemas(const DataValue& schema, std::vector<WalkChild>& out) {
  const auto& entries = schema.asMap()->entries();
  for (uint32_t i = 0; i < entries.size(); ++i) {
    std::string_view key = entries[i].key;
    const DataValue& v = entries[i].value;
    bool mapOfSchemas = key == "properties";
    bool oneSchema = key == "items" || key == "additionalProperties" || key == "not";
    bool listOfSchemas = key == "items" || key == "allOf" || key == "anyOf" || key == "oneOf";
    if (mapOfSchemas && v.isMap()) {
      const auto& props = v.asMap()->entries();
      for (uint32_t j = 0; j < props.size(); ++j) addChild(i, j, props[j].value, out);
    } else if (oneSchema && v.isMap()) {
      addChild(i, kWholeEntry, v, out);
    } else if (listOfSchemas && v.isList()) {
      const auto& items = v.asList()->items;
      for (uint32_t j = 0; j < items.size(); ++j) addChild(i, j, items[j], out);
    }
  }
}

// What one schema needs, found from its own keys.
struct Plan {
  bool nullableKey = false;
  bool nullable = false;
  const DataValue* maximum = nullptr;
  const DataValue* minimum = nullptr;
  const DataValue* exclusiveMaximum = nullptr;  // only when boolean
  const DataValue* exclusiveMinimum = nullptr;  // only when boolean
  std::optional<std::string> pattern;           // a respelled pattern
  bool hasCombinator = false;
  bool addIntOrString = false;
  bool close = false;
  bool complete = false;  // declare apiVersion, kind and metadata
  bool hasProperties = false;
  bool wrapForNull = false;  // the combinators go into an anyOf with null
  DataValue celChecks;       // the compiled validation rules, for "allOf"

  bool changesSchema(bool root) const {
    return root || nullableKey || exclusiveMaximum || exclusiveMinimum || pattern ||
           addIntOrString || close || complete || !celChecks.isNull();
  }
};

// The entries the rules read, found in one pass over a schema's entries.
struct Keys {
  const DataValue* nullable = nullptr;
  const DataValue* maximum = nullptr;
  const DataValue* minimum = nullptr;
  const DataValue* exclusiveMaximum = nullptr;
  const DataValue* exclusiveMinimum = nullptr;
  const DataValue* properties = nullptr;
  const DataValue* additional = nullptr;
  const DataValue* pattern = nullptr;
  const DataValue* preserve = nullptr;
  const DataValue* embedded = nullptr;
  const DataValue* intOrString = nullptr;
  const DataValue* validations = nullptr;
  bool hasChoice = false;  // anyOf or oneOf
  bool hasCombinator = false;
};

Keys keysOf(const OrderedMap& m) {
  struct Field {
    std::string_view key;
    const DataValue* Keys::*slot;
  };
  static constexpr Field kFields[] = {
      {"nullable", &Keys::nullable},
      {"maximum", &Keys::maximum},
      {"minimum", &Keys::minimum},
      {"exclusiveMaximum", &Keys::exclusiveMaximum},
      {"exclusiveMinimum", &Keys::exclusiveMinimum},
      {"properties", &Keys::properties},
      {"additionalProperties", &Keys::additional},
      {"pattern", &Keys::pattern},
      {"x-kubernetes-preserve-unknown-fields", &Keys::preserve},
      {"x-kubernetes-embedded-resource", &Keys::embedded},
      {"x-kubernetes-int-or-string", &Keys::intOrString},
      {"x-kubernetes-validations", &Keys::validations},
  };
  // Most keys ("type", "description", "format") have a length that no key of the rules
  // has, so they are passed over without a comparison.
  static constexpr uint64_t kLengths = [] {
    uint64_t bits = 0;
    for (const Field& f : kFields) bits |= uint64_t{1} << f.key.size();
    for (std::string_view c : kCombinators) bits |= uint64_t{1} << c.size();
    return bits;
  }();
  Keys keys;
  for (const auto& e : m.entries()) {
    std::string_view k = e.key;
    if (k.size() >= 64 || ((kLengths >> k.size()) & 1) == 0) continue;
    for (const Field& f : kFields) {
      if (k == f.key) {
        keys.*f.slot = &e.value;
        break;
      }
    }
    keys.hasChoice = keys.hasChoice || k == "anyOf" || k == "oneOf";
    keys.hasCombinator = keys.hasCombinator || isCombinator(k);
  }
  return keys;
}

bool isBool(const DataValue* v) { return v && v->kind() == DataKind::Bool; }

Plan planFor(const OrderedMap& m, bool root, bool closeRoot, KubernetesRewriteCounts& counts) {
  Keys keys = keysOf(m);
  Plan p;
  p.nullableKey = keys.nullable != nullptr;
  p.nullable = isTrue(keys.nullable);
  p.maximum = keys.maximum;
  p.minimum = keys.minimum;
  if (isBool(keys.exclusiveMaximum)) p.exclusiveMaximum = keys.exclusiveMaximum;
  if (isBool(keys.exclusiveMinimum)) p.exclusiveMinimum = keys.exclusiveMinimum;
  p.hasProperties = keys.properties != nullptr;
  p.hasCombinator = keys.hasCombinator;
  if (keys.pattern && keys.pattern->isString()) {
    const PatternTranslation& t = translateRe2PatternMemo(keys.pattern->asString());
    if (t.outcome == PatternOutcome::KeptAsWritten) {
      ++counts.patternsKept;
    } else if (t.text != keys.pattern->asString()) {
      ++(t.outcome == PatternOutcome::Refused ? counts.patternsRefused : counts.patternsTranslated);
      p.pattern = t.text;
    }
  }
  const DataValue* additional = keys.additional;
  bool preserve = isTrue(keys.preserve);
  p.addIntOrString = isTrue(keys.intOrString) && !keys.hasChoice;
  if (p.hasProperties && !additional && (!root || closeRoot)) {
    p.close = !preserve;
    ++(preserve ? counts.leftOpen : counts.closed);
  }
  bool closed = p.close || (isBool(additional) && !additional->asBool());
  if (closed && (isTrue(keys.embedded) || (root && closeRoot))) {
    p.complete = !keys.properties || keys.properties->isMap();
  }
  p.wrapForNull = p.nullable && (p.hasCombinator || p.addIntOrString);
  if (keys.validations) p.celChecks = celRuleChecks(m);
  counts.nullable += p.nullable;
  counts.intOrString += p.addIntOrString;
  counts.bounds += size_t{p.exclusiveMaximum != nullptr} + size_t{p.exclusiveMinimum != nullptr};
  return p;
}

// "type" that also names null.
DataValue typeWithNull(const DataValue& type) {
  if (type.isString()) {
    if (type.asString() == "null") return type;
    ListPtr l = newList();
    l->items.push_back(type);
    l->items.push_back(DataValue::string("null"));
    return DataValue::list(std::move(l));
  }
  if (!type.isList()) return type;
  for (const DataValue& t : type.asList()->items) {
    if (t.equalsString("null")) return type;
  }
  ListPtr l = newList();
  l->items = type.asList()->items;
  l->items.push_back(DataValue::string("null"));
  return DataValue::list(std::move(l));
}

DataValue enumWithNull(const DataValue& values) {
  if (!values.isList()) return values;
  for (const DataValue& v : values.asList()->items) {
    if (v.isNull()) return values;
  }
  ListPtr l = newList();
  l->items = values.asList()->items;
  l->items.push_back(DataValue());
  return DataValue::list(std::move(l));
}

// `properties` (a mapping, or null for none) with the fields every resource carries.
DataValue withResourceFields(const DataValue& properties, KubernetesRewriteCounts& counts) {
  MapPtr m = NewOrderedMap();
  if (properties.isMap()) {
    m->reserve(properties.asMap()->Len() + 3);
    for (const auto& e : properties.asMap()->entries()) m->appendNew(e.key, e.value);
  }
  bool added = false;
  for (auto [name, type] : {std::pair{"apiVersion", "string"}, std::pair{"kind", "string"},
                            std::pair{"metadata", "object"}}) {
    if (m->Has(name)) continue;
    m->appendNew(name, typeOnly(type));
    added = true;
  }
  counts.embedded += added;
  return DataValue::map(std::move(m));
}

// Entries that a rule drops or replaces in place; the rest are copied as they are.
bool rewriteEntry(const Plan& p, std::string_view k, const DataValue& v, OrderedMap& out,
                  KubernetesRewriteCounts& counts) {
  if (k == "nullable") return true;
  if (k == "maximum" && isTrue(p.exclusiveMaximum) && isNumber(p.maximum)) return true;
  if (k == "minimum" && isTrue(p.exclusiveMinimum) && isNumber(p.minimum)) return true;
  if (k == "exclusiveMaximum" && p.exclusiveMaximum) {
    if (isTrue(p.exclusiveMaximum) && isNumber(p.maximum)) out.appendNew(k, *p.maximum);
    return true;
  }
  if (k == "exclusiveMinimum" && p.exclusiveMinimum) {
    if (isTrue(p.exclusiveMinimum) && isNumber(p.minimum)) out.appendNew(k, *p.minimum);
    return true;
  }
  if (k == "type" && p.nullable) return out.appendNew(k, typeWithNull(v)), true;
  if (k == "enum" && p.nullable) return out.appendNew(k, enumWithNull(v)), true;
  if (k == "pattern" && p.pattern) return out.appendNew(k, DataValue::string(*p.pattern)), true;
  if (k == "properties" && p.complete) return out.appendNew(k, withResourceFields(v, counts)), true;
  return false;
}

DataValue rebuild(WalkNode& node, bool root, const Plan& p, KubernetesRewriteCounts& counts) {
  const auto& entries = node.source().asMap()->entries();
  MapPtr out = NewOrderedMap();
  out->reserve(entries.size() + 3);
  if (root) out->appendNew("$schema", DataValue::string(kDraft07));
  MapPtr choices;  // the combinators that null must bypass
  for (uint32_t i = 0; i < entries.size(); ++i) {
    std::string_view k = entries[i].key;
    if (root && k == "$schema") continue;
    DataValue v = node.entry(i);
    if (rewriteEntry(p, k, v, *out, counts)) continue;
    if (p.wrapForNull && isCombinator(k)) {
      // Each check is kept, but behind an alternative that lets null through.
      if (!choices) {
        choices = NewOrderedMap();
        out->appendNew("anyOf", DataValue());
      }
      choices->appendNew(k, std::move(v));
      continue;
    }
    out->appendNew(k, std::move(v));
  }
  if (p.addIntOrString) {
    if (!p.wrapForNull) {
      out->appendNew("oneOf", stringOrIntegerChoices());
    } else {
      if (!choices) {
        choices = NewOrderedMap();
        out->appendNew("anyOf", DataValue());
      }
      choices->appendNew("oneOf", stringOrIntegerChoices());
    }
  }
  if (choices) *out->find("anyOf") = nullOr(DataValue::map(std::move(choices)));
  if (p.complete && !p.hasProperties) out->appendNew("properties", withResourceFields({}, counts));
  if (p.close) out->appendNew("additionalProperties", DataValue::boolean(false));
  if (!p.celChecks.isNull()) {
    // The rules' keywords join the node's own "allOf" (they let null through themselves).
    DataValue* allOf = out->find("allOf");
    if (allOf && allOf->isList()) {
      ListPtr l = newList();
      l->items = allOf->asList()->items;
      for (const DataValue& c : p.celChecks.asList()->items) l->items.push_back(c);
      *allOf = DataValue::list(std::move(l));
    } else if (!allOf) {
      out->appendNew("allOf", p.celChecks);
    }
  }
  return DataValue::map(std::move(out));
}

// The legacy "format": "int-or-string" schema: the plain choice, and null beside it when
// the schema was nullable.
DataValue legacyIntOrString(const OrderedMap& m, KubernetesRewriteCounts& counts) {
  ++counts.intOrString;
  MapPtr out = NewOrderedMap();
  if (isTrue(m.find("nullable"))) {
    ++counts.nullable;
    MapPtr choice = NewOrderedMap();
    choice->appendNew("oneOf", stringOrIntegerChoices());
    out->appendNew("anyOf", nullOr(DataValue::map(std::move(choice))));
  } else {
    out->appendNew("oneOf", stringOrIntegerChoices());
  }
  return DataValue::map(std::move(out));
}

struct KubernetesPolicy {
  bool closeRoot;
  KubernetesRewriteCounts& counts;

  void children(const DataValue& node, uint32_t role, std::vector<WalkChild>& out) const {
    if (role != kLegacy) addChildSchemas(node, out);
  }

  std::optional<DataValue> visit(WalkNode& node) const {
    const OrderedMap& m = *node.source().asMap();
    if (node.role() == kLegacy) return legacyIntOrString(m, counts);
    bool root = node.role() == kRoot;
    Plan p = planFor(m, root, closeRoot, counts);
    if (!node.childChanged() && !p.changesSchema(root)) return std::nullopt;
    return rebuild(node, root, p, counts);
  }
};

}  // namespace

DataValue kubernetesRewrite(const DataValue& schema, bool closeRoot,
                            KubernetesRewriteCounts* counts) {
  if (!schema.isMap()) return schema;
  KubernetesRewriteCounts ignored;
  KubernetesPolicy policy{closeRoot, counts ? *counts : ignored};
  return rewriteWalk(schema, kRoot, policy);
}

}  // namespace crdforge
