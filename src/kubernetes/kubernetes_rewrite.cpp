// kubernetesRewrite: a rewriteWalk over the schema positions. Each child schema gets a
// place that says how the server treats it (pruned and validated, validated only under a
// junctor, pruned only under the status subresource) and what happens to a null in it.
// A schema is rebuilt only when a rule changes it or one of its child schemas changed;
// otherwise the result refers to the input's own mapping, so the kept definition is never
// touched and the mostly unchanged leaves (with their long descriptions) are not copied.
#include "kubernetes/kubernetes_rewrite.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cel/cel_compiler.hpp"
#include "data/literal.hpp"
#include "data/ordered_map.hpp"
#include "kubernetes/kubernetes_fields.hpp"
#include "pattern/pattern_translate.hpp"
#include "rewrite/rewrite_walk.hpp"
#include "rewrite/schema_rewrite.hpp"

namespace crdforge {

namespace {

constexpr std::array<std::string_view, 4> kCombinators = {"allOf", "anyOf", "oneOf", "not"};
constexpr std::array<std::string_view, 3> kResourceFields = {"apiVersion", "kind", "metadata"};

// How the server treats the value under a schema.
enum class Kind : uint8_t {
  Root,    // the resource: pruned, its metadata ObjectMeta, then validated
  Main,    // a structural schema: pruned, nulls pruned, defaulted, validated
  Branch,  // under allOf/anyOf/oneOf/not, or a field pruning leaves alone: validated only
  Status,  // under the status subresource: pruned, then dropped before validation
};

bool seesPrunedValue(Kind kind) { return kind == Kind::Branch; }

// What happens to a null under the schema before validation.
enum class NullRule : uint8_t {
  Keep,    // it stays and is validated
  Accept,  // it is pruned, or replaced by a default: the schema lets it through
  Refuse,  // it is pruned from a required field: the schema refuses it
};

struct Place {
  Kind kind;
  NullRule null;
  // For a Branch, the structural schema at the same position, whose nulls and defaults
  // the value has been through; nullptr when none.
  const OrderedMap* structural;
  // An item (or an item of items) of a list marked x-kubernetes-preserve-unknown-fields:
  // pruning passes over it as over a preserved object, so it keeps undeclared fields.
  bool preservedItem = false;
};

bool isTrue(const DataValue* v) { return v && v->kind() == DataKind::Bool && v->asBool(); }
bool isBool(const DataValue* v) { return v && v->kind() == DataKind::Bool; }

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

bool isResourceField(std::string_view key) {
  for (std::string_view f : kResourceFields) {
    if (key == f) return true;
  }
  return false;
}

const OrderedMap* mapAt(const OrderedMap* m, std::string_view key) {
  const DataValue* v = m ? m->find(key) : nullptr;
  return v && v->isMap() ? v->asMap().get() : nullptr;
}

const OrderedMap* propertyOf(const OrderedMap* m, std::string_view name) {
  return mapAt(mapAt(m, "properties"), name);
}

// A default the server applies: present and not null.
bool hasDefault(const OrderedMap* m) {
  const DataValue* d = m ? m->find("default") : nullptr;
  return d && !d->isNull();
}

bool isRequired(const OrderedMap& m, std::string_view name) {
  const DataValue* required = m.find("required");
  if (!required || !required->isList()) return false;
  for (const DataValue& r : required->asList()->items) {
    if (r.equalsString(name)) return true;
  }
  return false;
}

// null or `inner`: what a nullable schema accepts once its own checks may reject null.
DataValue nullOr(DataValue inner) { return listOf({typeOnly("null"), std::move(inner)}); }

// The entries the rules read, found in one pass over a schema's entries.
struct Keys {
  const DataValue* type = nullptr;
  const DataValue* nullable = nullptr;
  const DataValue* maximum = nullptr;
  const DataValue* minimum = nullptr;
  const DataValue* exclusiveMaximum = nullptr;
  const DataValue* exclusiveMinimum = nullptr;
  const DataValue* properties = nullptr;
  const DataValue* additional = nullptr;
  const DataValue* required = nullptr;
  const DataValue* pattern = nullptr;
  const DataValue* format = nullptr;
  const DataValue* preserve = nullptr;
  const DataValue* embedded = nullptr;
  const DataValue* intOrString = nullptr;
  const DataValue* validations = nullptr;
  const DataValue* listType = nullptr;
  bool hasChoice = false;  // anyOf or oneOf
  bool hasCombinator = false;
};

Keys keysOf(const OrderedMap& m) {
  struct Field {
    std::string_view key;
    const DataValue* Keys::*slot;
  };
  static constexpr Field kFields[] = {
      {"type", &Keys::type},
      {"nullable", &Keys::nullable},
      {"maximum", &Keys::maximum},
      {"minimum", &Keys::minimum},
      {"exclusiveMaximum", &Keys::exclusiveMaximum},
      {"exclusiveMinimum", &Keys::exclusiveMinimum},
      {"properties", &Keys::properties},
      {"additionalProperties", &Keys::additional},
      {"required", &Keys::required},
      {"pattern", &Keys::pattern},
      {"format", &Keys::format},
      {"x-kubernetes-preserve-unknown-fields", &Keys::preserve},
      {"x-kubernetes-embedded-resource", &Keys::embedded},
      {"x-kubernetes-int-or-string", &Keys::intOrString},
      {"x-kubernetes-validations", &Keys::validations},
      {"x-kubernetes-list-type", &Keys::listType},
  };
  // Most keys ("description" above all) have a length that no key of the rules has, so
  // they are passed over without a comparison.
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

bool typeNames(const DataValue* type, std::string_view name) {
  if (!type) return false;
  if (type->isString()) return type->asString() == name;
  if (!type->isList()) return false;
  for (const DataValue& t : type->asList()->items) {
    if (t.equalsString(name)) return true;
  }
  return false;
}

// An exact respelling of a fixed pattern of the server's code.
DataValue respelled(std::string_view pattern) {
  return DataValue::string(translateRe2PatternMemo(pattern).text);
}

// What one schema needs, found from its own keys and its place.
struct Plan {
  Kind kind = Kind::Main;
  bool acceptNull = false;  // nullable, or a null that pruning or defaulting removes
  bool refuseNull = false;  // a schema without a type that must still refuse null
  bool dropKeys = false;    // "nullable" or "format" goes
  const DataValue* maximum = nullptr;
  const DataValue* minimum = nullptr;
  const DataValue* exclusiveMaximum = nullptr;  // only when boolean
  const DataValue* exclusiveMinimum = nullptr;  // only when boolean
  std::optional<std::string> pattern;           // a respelled pattern
  const ServerFormat* format = nullptr;         // a format the server checks
  bool widenType = false;  // strings and lists pass the type of a checked format
  bool addIntOrString = false;
  bool int64Range = false;  // integers past an int64 are floats to the server
  bool heldBounds = false;  // a bound is not what the server holds
  bool addMaximum = false;
  bool addMinimum = false;
  bool close = false;
  bool embedded = false;  // declare apiVersion, kind and metadata
  bool requiredChanges = false;
  bool wrapForNull = false;   // the combinators go into an anyOf with null
  bool uniqueItems = false;   // a list of list-type "set" or "map" holds no item twice
  bool countsPruned = false;  // minProperties/maxProperties count the pruned, defaulted value
  DataValue celChecks;        // the compiled validation rules, for "allOf"

  bool changesSchema() const {
    return kind == Kind::Root || acceptNull || refuseNull || dropKeys || exclusiveMaximum ||
           exclusiveMinimum || pattern || addIntOrString || addMaximum || addMinimum || close ||
           embedded || requiredChanges || heldBounds || uniqueItems || countsPruned ||
           !celChecks.isNull();
  }
};

// "type" with `add` among its names (a missing type stays missing).
DataValue typeWith(const DataValue& type, std::initializer_list<std::string_view> add) {
  ListPtr l = newList();
  if (type.isString()) {
    l->items.push_back(type);
  } else if (type.isList()) {
    l->items = type.asList()->items;
  } else {
    return type;
  }
  for (std::string_view name : add) {
    bool present = false;
    for (const DataValue& t : l->items) present = present || t.equalsString(name);
    if (!present) l->items.push_back(DataValue::string(name));
  }
  if (l->items.size() == 1) return l->items.front();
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

// A bound as the server holds it: a double, and for an integer value the int64 that the
// double truncates to (a bound past an int64 is left as it is).
DataValue heldBound(const DataValue& bound, bool integers) {
  double d = bound.kind() == DataKind::Int    ? static_cast<double>(bound.asInt())
             : bound.kind() == DataKind::Uint ? static_cast<double>(bound.asUint())
                                              : bound.asFloat();
  constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
  constexpr double kExactLimit = 9007199254740992.0;     // 2^53
  if (!(d > -kInt64Limit && d < kInt64Limit)) return bound;
  bool integral = bound.kind() != DataKind::Float;
  if (integers || (integral && (d > kExactLimit || d < -kExactLimit))) {
    return DataValue::integer(static_cast<int64_t>(d));
  }
  return bound;
}

// A compiled validation rule that lets null through: a null the server keeps or prunes is
// never given to the rules. Its "$comment", which names the rule, stays in front.
DataValue ruleOrNull(const DataValue& rule) {
  if (!rule.isMap()) return rule;
  MapPtr out = NewOrderedMap();
  MapPtr check = NewOrderedMap();
  for (const auto& e : rule.asMap()->entries()) {
    if (e.key == "$comment") {
      out->appendNew(e.key, e.value);
    } else {
      check->appendNew(e.key, e.value);
    }
  }
  out->appendNew("anyOf", nullOr(DataValue::map(std::move(check))));
  return DataValue::map(std::move(out));
}

class KubernetesPolicy {
 public:
  KubernetesPolicy(const ResourceVersion& resource, KubernetesRewriteCounts& counts)
      : resource_(resource), counts_(counts) {
    places_.push_back(Place{Kind::Root, NullRule::Keep, nullptr});
  }

  void children(const DataValue& node, uint32_t role, std::vector<WalkChild>& out);
  std::optional<DataValue> visit(WalkNode& node);

 private:
  uint32_t add(Place p) {
    places_.push_back(p);
    return static_cast<uint32_t>(places_.size() - 1);
  }
  NullRule nullRule(const OrderedMap* field, bool required) const;
  Place propertyPlace(const Place& parent, const OrderedMap& m, std::string_view name) const;
  Place valuePlace(const Place& parent, const OrderedMap* structural, bool items) const;
  Plan planFor(const Place& at, const OrderedMap& m);
  void prunedRequired(const Place& at, const OrderedMap& m, std::vector<DataValue>& checks) const;
  bool refusesPrunedNulls(const Place& at, const OrderedMap& m) const;
  bool dropsRequired(const Place& at, const OrderedMap& m, std::string_view name) const;
  DataValue rebuild(WalkNode& node, const Place& at, const Plan& p);
  DataValue resourceProperties(const DataValue* properties, Kind kind, bool embedded);
  DataValue statusShape(WalkNode& node, const Place& at);
  void scaleChecks(const DataValue& root, std::vector<DataValue>& checks) const;
  bool countChecks(const OrderedMap& m, std::string_view key, const DataValue& limit,
                   const Place& at, bool acceptNull, std::vector<DataValue>& checks) const;

  const ResourceVersion& resource_;
  KubernetesRewriteCounts& counts_;
  ServerChecks checks_;
  // The place of every child handed to the walk; a child's role is its index here.
  std::vector<Place> places_;
};

NullRule KubernetesPolicy::nullRule(const OrderedMap* field, bool required) const {
  // Nothing is pruned where unknown fields are kept, and definitions that keep them
  // cannot have defaults.
  if (resource_.keepsUnknownFields || !field || isTrue(field->find("nullable"))) {
    return NullRule::Keep;
  }
  if (hasDefault(field)) return NullRule::Accept;
  return required ? NullRule::Refuse : NullRule::Accept;
}

Place KubernetesPolicy::propertyPlace(const Place& parent, const OrderedMap& m,
                                      std::string_view name) const {
  const OrderedMap* own = propertyOf(&m, name);
  switch (parent.kind) {
  case Kind::Status:
    return Place{Kind::Status, NullRule::Keep, nullptr};
  case Kind::Root:
    if (name == "status" && resource_.statusSubresource) {
      return Place{Kind::Status, NullRule::Keep, nullptr};
    }
    if (isResourceField(name)) return Place{Kind::Branch, NullRule::Keep, nullptr};
    break;
  case Kind::Main:
    // Pruning leaves these alone in an embedded resource; their own checks still hold.
    if (isTrue(m.find("x-kubernetes-embedded-resource")) && isResourceField(name)) {
      return Place{Kind::Branch, NullRule::Keep, nullptr};
    }
    break;
  case Kind::Branch: {
    // The value is what null pruning made of it under the structural schema. A default
    // stands for a missing or null field there, and whether it passes the branch is not
    // known here: such a field is left as it is.
    const OrderedMap* structural = propertyOf(parent.structural, name);
    if (!structural || hasDefault(structural))
      return Place{parent.kind, NullRule::Keep, structural};
    return Place{parent.kind, nullRule(structural, isRequired(m, name)), structural};
  }
  }
  return Place{Kind::Main, nullRule(own, isRequired(m, name)), nullptr};
}

// The place of the items (`items`) or of the map values under `structural`.
Place KubernetesPolicy::valuePlace(const Place& parent, const OrderedMap* structural,
                                   bool items) const {
  if (parent.kind == Kind::Status) return Place{Kind::Status, NullRule::Keep, nullptr};
  // A null item is only replaced by a default; a null map value is pruned too.
  NullRule rule = nullRule(structural, false);
  if (items && !hasDefault(structural)) rule = NullRule::Keep;
  Kind kind = seesPrunedValue(parent.kind) ? parent.kind : Kind::Main;
  return Place{kind, rule, seesPrunedValue(kind) ? structural : nullptr};
}

void KubernetesPolicy::children(const DataValue& node, uint32_t role, std::vector<WalkChild>& out) {
  if (!node.isMap()) return;
  const Place at = places_[role];  // a copy: adding places may move the vector
  const OrderedMap& m = *node.asMap();
  const OrderedMap* structural = seesPrunedValue(at.kind) ? at.structural : &m;
  const auto& entries = m.entries();
  for (uint32_t i = 0; i < entries.size(); ++i) {
    std::string_view key = entries[i].key;
    const DataValue& v = entries[i].value;
    if (key == "properties" && v.isMap()) {
      const auto& props = v.asMap()->entries();
      for (uint32_t j = 0; j < props.size(); ++j) {
        if (!props[j].value.isMap()) continue;
        out.push_back(WalkChild{i, j, add(propertyPlace(at, m, props[j].key)), &props[j].value});
      }
    } else if (key == "additionalProperties" && v.isMap()) {
      out.push_back(
          WalkChild{i, kWholeEntry, add(valuePlace(at, mapAt(structural, key), false)), &v});
    } else if (key == "items" && v.isMap()) {
      Place item = valuePlace(at, mapAt(structural, key), true);
      item.preservedItem =
          (item.kind == Kind::Main || item.kind == Kind::Status) &&
          (at.preservedItem || isTrue(m.find("x-kubernetes-preserve-unknown-fields")));
      out.push_back(WalkChild{i, kWholeEntry, add(item), &v});
    } else if (key == "items" && v.isList()) {
      const auto& items = v.asList()->items;
      for (uint32_t j = 0; j < items.size(); ++j) {
        if (items[j].isMap()) {
          out.push_back(WalkChild{i, j, add(valuePlace(at, nullptr, true)), &items[j]});
        }
      }
    } else if (isCombinator(key) && at.kind != Kind::Status) {
      // A junctor's branches see the value at this same position, already pruned.
      uint32_t branch = add(Place{Kind::Branch, NullRule::Keep, structural});
      if (key == "not" && v.isMap()) {
        out.push_back(WalkChild{i, kWholeEntry, branch, &v});
      } else if (key != "not" && v.isList()) {
        const auto& items = v.asList()->items;
        for (uint32_t j = 0; j < items.size(); ++j) {
          if (items[j].isMap()) out.push_back(WalkChild{i, j, branch, &items[j]});
        }
      }
    }
  }
}

bool KubernetesPolicy::refusesPrunedNulls(const Place& at, const OrderedMap& m) const {
  std::vector<DataValue> checks;
  prunedRequired(at, m, checks);
  return !checks.empty();
}

// `required` under a junctor or in a rule counts a field the server prunes as missing:
// where the schema declares no such property itself, its null is refused beside it.
void KubernetesPolicy::prunedRequired(const Place& at, const OrderedMap& m,
                                      std::vector<DataValue>& checks) const {
  const DataValue* required = m.find("required");
  if (!required || !required->isList() || resource_.keepsUnknownFields) return;
  MapPtr notNull;
  for (const DataValue& r : required->asList()->items) {
    if (!r.isString() || propertyOf(&m, r.asString())) continue;
    const OrderedMap* field = propertyOf(at.structural, r.asString());
    if (!field || isTrue(field->find("nullable")) || hasDefault(field)) continue;
    if (!notNull) notNull = NewOrderedMap();
    if (!notNull->Has(r.asString()))
      notNull->appendNew(r.asString(), single("not", typeOnly("null")));
  }
  if (notNull) checks.push_back(single("properties", DataValue::map(std::move(notNull))));
}

bool KubernetesPolicy::dropsRequired(const Place& at, const OrderedMap& m,
                                     std::string_view name) const {
  // A missing field with a default is filled in before validation (only the structural
  // schema's own required list can count on it; see propertyPlace).
  return (at.kind == Kind::Main || at.kind == Kind::Root) && hasDefault(propertyOf(&m, name));
}

Plan KubernetesPolicy::planFor(const Place& at, const OrderedMap& m) {
  Keys keys = keysOf(m);
  Plan p;
  p.kind = at.kind;
  p.acceptNull = isTrue(keys.nullable) || at.null == NullRule::Accept;
  p.dropKeys = keys.nullable || keys.format;
  if (isBool(keys.exclusiveMaximum)) p.exclusiveMaximum = keys.exclusiveMaximum;
  if (isBool(keys.exclusiveMinimum)) p.exclusiveMinimum = keys.exclusiveMinimum;
  p.maximum = keys.maximum;
  p.minimum = keys.minimum;
  if (keys.pattern && keys.pattern->isString()) {
    const PatternTranslation& t = translateRe2PatternMemo(keys.pattern->asString());
    if (t.outcome == PatternOutcome::KeptAsWritten) {
      ++counts_.patternsKept;
    } else if (t.text != keys.pattern->asString()) {
      ++(t.outcome == PatternOutcome::Refused ? counts_.patternsRefused
                                              : counts_.patternsTranslated);
      p.pattern = t.text;
    }
  }
  bool intOrString = isTrue(keys.intOrString);
  p.addIntOrString = intOrString && !keys.hasChoice;
  bool numeric = intOrString || typeNames(keys.type, "integer") || typeNames(keys.type, "number");
  if (keys.format && keys.format->isString()) {
    const ServerFormat* f = checks_.format(keys.format->asString());
    if (f) {
      p.format = f;
      // The server's type check passes strings and lists wherever such a format stands
      // on a schema that is not numeric.
      p.widenType = !numeric;
      ++counts_.formatsChecked;
    } else {
      ++counts_.formatsDropped;
    }
  }
  // A typed schema refuses null already, and so does the string-or-integer choice.
  p.refuseNull = at.null == NullRule::Refuse && !keys.type && !p.widenType && !intOrString;
  p.int64Range = intOrString || typeNames(keys.type, "integer");
  bool hasMaximum = isNumber(keys.maximum) || isNumber(keys.exclusiveMaximum);
  bool hasMinimum = isNumber(keys.minimum) || isNumber(keys.exclusiveMinimum);
  for (const DataValue* b :
       {keys.maximum, keys.minimum, keys.exclusiveMaximum, keys.exclusiveMinimum}) {
    if (!isNumber(b)) continue;
    DataValue held = heldBound(*b, p.int64Range);
    p.heldBounds = p.heldBounds || held.kind() != b->kind() ||
                   (held.kind() == DataKind::Int && held.asInt() != b->asInt());
  }
  p.addMaximum = p.int64Range && !hasMaximum;
  p.addMinimum = p.int64Range && !hasMinimum;
  if (keys.required && keys.required->isList()) {
    for (const DataValue& r : keys.required->asList()->items) {
      if (r.isString() && dropsRequired(at, m, r.asString())) p.requiredChanges = true;
    }
  }
  bool structural = at.kind == Kind::Main || at.kind == Kind::Root;
  if (structural && !keys.additional) {
    // Pruning removes every undeclared field of an object value, and strict field
    // validation refuses each one it removes.
    bool objectLike = keys.type ? typeNames(keys.type, "object") : !p.widenType;
    bool preserve = isTrue(keys.preserve) || at.preservedItem;
    if (objectLike && !intOrString) {
      if (preserve || resource_.keepsUnknownFields) {
        ++counts_.leftOpen;
      } else {
        p.close = true;
        ++counts_.closed;
      }
    }
  }
  if (seesPrunedValue(at.kind)) p.requiredChanges = p.requiredChanges || refusesPrunedNulls(at, m);
  // Beside the schema the server refuses a set's repeated item and a map list's repeated
  // key fields, following only the structural schema. Two equal items have equal keys, so
  // "uniqueItems" holds exactly for sets and refuses a part of what the server refuses
  // for maps; items with equal keys that differ elsewhere, and items the server tells
  // apart that JSON equality does not (the integer 1 and the float 1.0), are left to it.
  p.uniqueItems = structural && keys.listType &&
                  (keys.listType->equalsString("set") || keys.listType->equalsString("map")) &&
                  !isTrue(m.find("uniqueItems"));
  // The root and embedded resources count apiVersion, kind and metadata too: left as
  // written.
  p.countsPruned = at.kind == Kind::Main && !isTrue(keys.embedded) &&
                   !resource_.keepsUnknownFields &&
                   (isNumber(m.find("minProperties")) || isNumber(m.find("maxProperties")));
  p.embedded = at.kind == Kind::Main && isTrue(keys.embedded) &&
               (!keys.properties || keys.properties->isMap());
  // The server checks a null that reaches validation against the type and the enum only:
  // with no type to refuse it, the combinators must let it through too.
  bool untypedNull = at.null == NullRule::Keep && !keys.type && !intOrString &&
                     (at.kind == Kind::Main || at.kind == Kind::Branch);
  p.wrapForNull = (p.acceptNull || untypedNull) && (keys.hasCombinator || p.addIntOrString);
  if (keys.validations) p.celChecks = celRuleChecks(m);
  counts_.nullable += isTrue(keys.nullable);
  counts_.nullsAccepted += at.null == NullRule::Accept && !isTrue(keys.nullable);
  counts_.intOrString += p.addIntOrString;
  counts_.bounds += size_t{p.exclusiveMaximum != nullptr} + size_t{p.exclusiveMinimum != nullptr};
  return p;
}

// `declared`, the schema's own (rewritten) entry for a resource field, if it says more
// than the fixed schema `fixed`: then both hold.
DataValue withDeclared(DataValue fixed, const DataValue* declared) {
  if (!declared || !declared->isMap()) return fixed;
  bool saysMore = false;
  for (const auto& e : declared->asMap()->entries()) {
    std::string_view k = e.key;
    saysMore = saysMore || !(k == "type" || k == "description" || k == "title");
  }
  if (!saysMore) return fixed;
  MapPtr m = NewOrderedMap();
  m->appendNew("allOf", listOf({std::move(fixed), *declared}));
  return DataValue::map(std::move(m));
}

DataValue typedText(std::initializer_list<std::pair<std::string_view, DataValue>> more) {
  MapPtr m = NewOrderedMap();
  m->appendNew("type", DataValue::string("string"));
  for (const auto& [k, v] : more) m->appendNew(k, v);
  return DataValue::map(std::move(m));
}

// `properties` (rewritten; nullptr for none) with apiVersion, kind and metadata as the
// server checks them at the root, in an embedded resource, or under status.
DataValue KubernetesPolicy::resourceProperties(const DataValue* properties, Kind kind,
                                               bool embedded) {
  const OrderedMap* own = properties && properties->isMap() ? properties->asMap().get() : nullptr;
  DataValue apiVersion;
  DataValue kindField;
  DataValue metadata;
  if (kind == Kind::Root) {
    auto exactly = [](const std::string& value) {
      return value.empty() ? typedText({}) : typedText({{"const", DataValue::string(value)}});
    };
    apiVersion = exactly(resource_.apiVersion);
    kindField = exactly(resource_.kind);
    metadata = checks_.objectMeta(MetaRules::Root, resource_.namespaced);
  } else if (kind == Kind::Status || !embedded) {
    apiVersion = typedText({});
    kindField = typedText({});
    metadata = checks_.objectMeta(MetaRules::DecodeOnly, true);
  } else {
    // Non-empty; a GROUP/VERSION, and a kind that is a DNS-1035 label in any case.
    apiVersion = typedText(
        {{"minLength", DataValue::integer(1)}, {"pattern", respelled("^[^/]*(?:/[^/]*)?$")}});
    kindField = typedText({{"maxLength", DataValue::integer(63)},
                           {"pattern", respelled("^[A-Za-z](?:[-A-Za-z0-9]*[A-Za-z0-9])?$")}});
    metadata = checks_.objectMeta(MetaRules::Embedded, true);
  }
  MapPtr m = NewOrderedMap();
  if (own) {
    m->reserve(own->Len() + 3);
    for (const auto& e : own->entries()) {
      if (!isResourceField(e.key)) m->appendNew(e.key, e.value);
    }
  }
  const DataValue* none = nullptr;
  m->appendNew("apiVersion", withDeclared(apiVersion, own ? own->find("apiVersion") : none));
  m->appendNew("kind", withDeclared(kindField, own ? own->find("kind") : none));
  m->appendNew("metadata", withDeclared(metadata, own ? own->find("metadata") : none));
  ++counts_.embedded;
  return DataValue::map(std::move(m));
}

// `required` without the names a default fills in, and with `more`.
DataValue requiredList(const DataValue& required, const std::function<bool(std::string_view)>& drop,
                       std::initializer_list<std::string_view> more) {
  ListPtr l = newList();
  if (required.isList()) {
    for (const DataValue& r : required.asList()->items) {
      if (!(r.isString() && drop(r.asString()))) l->items.push_back(r);
    }
  }
  for (std::string_view name : more) {
    bool present = false;
    for (const DataValue& r : l->items) present = present || r.equalsString(name);
    if (!present) l->items.push_back(DataValue::string(name));
  }
  return DataValue::list(std::move(l));
}

// Whether `value` passes a replica count or label selector check as scaleChecks writes it.
bool fitsLeaf(const DataValue& value, const DataValue& leaf) {
  const DataValue* type = leaf.asMap()->find("type");
  if (type->equalsString("string")) return value.isString();
  if (value.kind() == DataKind::Uint) return false;
  return value.kind() == DataKind::Int && value.asInt() >= 0 && value.asInt() <= INT32_MAX;
}

// The scale subresource's replica counts are int32 integers at least 0 where present,
// its label selector a text; a count under status is gone with the status.
void KubernetesPolicy::scaleChecks(const DataValue& root, std::vector<DataValue>& checks) const {
  auto check = [&](const std::string& path, DataValue leaf) {
    if (path.size() < 2 || path[0] != '.') return;
    std::vector<std::string_view> fields;
    std::string_view rest(path);
    rest.remove_prefix(1);
    for (size_t dot; (dot = rest.find('.')) != std::string_view::npos;
         rest.remove_prefix(dot + 1)) {
      fields.push_back(rest.substr(0, dot));
    }
    fields.push_back(rest);
    if (fields.front() == "status" && resource_.statusSubresource) return;
    // A null that pruning removes is no value at all, and one a default replaces is the
    // default, which passes when the leaf's check does.
    const OrderedMap* at = root.asMap().get();
    for (std::string_view f : fields) at = propertyOf(at, f);
    bool defaultPasses = !hasDefault(at) || fitsLeaf(*at->find("default"), leaf);
    if (at && !resource_.keepsUnknownFields && !isTrue(at->find("nullable")) && defaultPasses) {
      *leaf.asMap()->find("type") =
          listOf({*leaf.asMap()->find("type"), DataValue::string("null")});
    }
    DataValue schema = std::move(leaf);
    for (size_t i = fields.size(); i-- > 0;) {
      MapPtr props = NewOrderedMap();
      props->appendNew(fields[i], std::move(schema));
      MapPtr m = NewOrderedMap();
      m->appendNew("properties", DataValue::map(std::move(props)));
      schema = DataValue::map(std::move(m));
    }
    checks.push_back(std::move(schema));
  };
  auto replicas = [] {
    MapPtr m = NewOrderedMap();
    m->appendNew("type", DataValue::string("integer"));
    m->appendNew("minimum", DataValue::integer(0));
    m->appendNew("maximum", DataValue::integer(INT32_MAX));
    return DataValue::map(std::move(m));
  };
  check(resource_.specReplicasPath, replicas());
  check(resource_.statusReplicasPath, replicas());
  check(resource_.labelSelectorPath, typeOnly("string"));
}

// How a present field counts in minProperties and maxProperties once the server has
// pruned nulls and filled in defaults.
enum class Counted {
  Always,      // a field with a default: present after defaulting, sent or not
  UnlessNull,  // a null the server prunes
  Whenever,    // present counts, null included (nullable, or kept unknown)
};

Counted countedAs(const OrderedMap* field) {
  if (hasDefault(field)) return Counted::Always;
  if (!field || isTrue(field->find("nullable"))) return Counted::Whenever;
  return Counted::UnlessNull;
}

// The value of a field that does not count: null where the server prunes it, nothing
// where presence counts.
DataValue uncounted(Counted c) {
  return c == Counted::UnlessNull ? typeOnly("null") : DataValue::boolean(false);
}

// minProperties and maxProperties as the server counts (after null pruning and
// defaulting), where a schema can say it: a field with a default always counts, so with
// D of them "at least N" needs N-D more fields that count and "at most X" leaves room for
// X-D. Exact forms exist for needing one (not all fields are uncounted), for no room (all
// are) and, when no undeclared field can stand there, for room for one (each counted
// field leaves the others uncounted, with "if"/"then"). False when the bound stays as it
// is written.
bool KubernetesPolicy::countChecks(const OrderedMap& m, std::string_view key,
                                   const DataValue& limit, const Place& at, bool acceptNull,
                                   std::vector<DataValue>& checks) const {
  const OrderedMap* props = mapAt(&m, "properties");
  const DataValue* additional = m.find("additionalProperties");
  bool closed = !isTrue(m.find("x-kubernetes-preserve-unknown-fields")) && !at.preservedItem &&
                !(additional && (additional->isMap() || isTrue(additional)));
  Counted extra =
      additional && additional->isMap() ? countedAs(additional->asMap().get()) : Counted::Whenever;
  if (extra == Counted::Always) extra = Counted::Whenever;   // a map value is never added
  std::vector<std::pair<std::string_view, Counted>> fields;  // every declared field
  int64_t defaulted = 0;
  if (props) {
    for (const auto& e : props->entries()) {
      fields.emplace_back(e.key, countedAs(e.value.isMap() ? e.value.asMap().get() : nullptr));
      defaulted += fields.back().second == Counted::Always;
    }
  }
  // Every field that may count left uncounted, but `except`.
  auto noneCounted = [&](std::string_view except) {
    MapPtr ps = NewOrderedMap();
    for (const auto& [name, c] : fields) {
      bool skip = name == except || c == Counted::Always;
      ps->appendNew(name, skip ? anySchema() : uncounted(c));
    }
    MapPtr out = NewOrderedMap();
    out->appendNew("properties", DataValue::map(std::move(ps)));
    if (!closed) out->appendNew("additionalProperties", uncounted(extra));
    return DataValue::map(std::move(out));
  };
  // A denial refuses null too, which the type may let through.
  auto refusing = [&](DataValue check) {
    checks.push_back(acceptNull ? single("anyOf", nullOr(std::move(check))) : std::move(check));
  };
  if (limit.kind() == DataKind::Uint) return false;
  double n = limit.kind() == DataKind::Float ? limit.asFloat() : static_cast<double>(limit.asInt());
  if (!(n >= 0 && n < 1e9) || n != static_cast<double>(static_cast<int64_t>(n))) return false;
  int64_t left = static_cast<int64_t>(n) - defaulted;
  if (key == "minProperties") {
    if (left <= 0) return true;
    if (left > 1) return false;
    refusing(single("not", noneCounted({})));
    return true;
  }
  if (left < 0) {
    refusing(single("not", anySchema()));
    return true;
  }
  if (left == 0) {
    checks.push_back(noneCounted({}));
    return true;
  }
  if (left > 1 || !closed) return false;
  if (fields.size() - static_cast<size_t>(defaulted) <= 1) return true;
  for (const auto& [name, c] : fields) {
    if (c == Counted::Always) continue;
    MapPtr counted = NewOrderedMap();
    counted->appendNew("required", listOf({DataValue::string(name)}));
    if (c == Counted::UnlessNull) {
      counted->appendNew("properties", single(name, single("not", typeOnly("null"))));
    }
    MapPtr rule = NewOrderedMap();
    rule->appendNew("if", DataValue::map(std::move(counted)));
    rule->appendNew("then", noneCounted(name));
    checks.push_back(DataValue::map(std::move(rule)));
  }
  return true;
}

DataValue KubernetesPolicy::rebuild(WalkNode& node, const Place& at, const Plan& p) {
  const OrderedMap& m = *node.source().asMap();
  const auto& entries = m.entries();
  bool root = p.kind == Kind::Root;
  MapPtr out = NewOrderedMap();
  out->reserve(entries.size() + 4);
  if (root) out->appendNew("$schema", DataValue::string(kDraft07));
  std::vector<DataValue> checks;  // more schemas the value must pass: into "allOf"
  MapPtr choices;                 // the combinators that null must bypass
  bool hasType = false;
  bool hasProperties = false;
  bool hasRequired = false;
  auto drop = [&](std::string_view name) { return dropsRequired(at, m, name); };
  for (uint32_t i = 0; i < entries.size(); ++i) {
    std::string_view k = entries[i].key;
    if (root && k == "$schema") continue;
    if (k == "nullable" || k == "format") continue;
    DataValue v = node.entry(i);
    if (k == "maximum" && isTrue(p.exclusiveMaximum) && isNumber(p.maximum)) continue;
    if (k == "minimum" && isTrue(p.exclusiveMinimum) && isNumber(p.minimum)) continue;
    if (k == "exclusiveMaximum" && p.exclusiveMaximum) {
      if (isTrue(p.exclusiveMaximum) && isNumber(p.maximum)) {
        out->appendNew(k, heldBound(*p.maximum, p.int64Range));
      }
      continue;
    }
    if (k == "exclusiveMinimum" && p.exclusiveMinimum) {
      if (isTrue(p.exclusiveMinimum) && isNumber(p.minimum)) {
        out->appendNew(k, heldBound(*p.minimum, p.int64Range));
      }
      continue;
    }
    if ((k == "maximum" || k == "minimum" || k == "exclusiveMaximum" || k == "exclusiveMinimum") &&
        isNumber(&v)) {
      v = heldBound(v, p.int64Range);
    }
    if (k == "type") {
      hasType = true;
      if (p.widenType) v = typeWith(v, {"string", "array"});
      if (p.acceptNull) v = typeWith(v, {"null"});
    } else if (k == "enum" && at.null == NullRule::Accept) {
      // A null that pruning or a default removes never meets the enum; a nullable
      // field's null does, and the server's enum check refuses it unless listed.
      v = enumWithNull(v);
    } else if (k == "uniqueItems" && p.uniqueItems) {
      continue;
    } else if ((k == "minProperties" || k == "maxProperties") && p.countsPruned &&
               countChecks(m, k, v, at, p.acceptNull, checks)) {
      continue;
    } else if (k == "pattern" && p.pattern) {
      v = DataValue::string(*p.pattern);
    } else if (k == "required") {
      hasRequired = true;
      if (root) {
        v = requiredList(v, drop, {"apiVersion", "kind", "metadata"});
      } else if (p.embedded) {
        v = requiredList(v, drop, {"apiVersion", "kind"});
      } else if (p.requiredChanges) {
        v = requiredList(v, drop, {});
      }
    } else if (k == "properties") {
      hasProperties = true;
      if (root || p.embedded) v = resourceProperties(&v, p.kind, p.embedded);
    } else if (p.wrapForNull && isCombinator(k)) {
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
  if (p.widenType && !hasType) {
    // No type: the server passes null, texts and lists, and refuses other values.
    DataValue any = listOf({DataValue::string("string"), DataValue::string("array")});
    if (at.null != NullRule::Refuse) any = typeWith(any, {"null"});
    out->appendNew("type", any);
  }
  if (p.uniqueItems) out->appendNew("uniqueItems", DataValue::boolean(true));
  if (p.addMaximum) out->appendNew("maximum", DataValue::integer(INT64_MAX));
  if (p.addMinimum) out->appendNew("minimum", DataValue::integer(INT64_MIN));
  if ((root || p.embedded) && !hasProperties) {
    out->appendNew("properties", resourceProperties(nullptr, p.kind, p.embedded));
  }
  if ((root || p.embedded) && !hasRequired) {
    out->appendNew(
        "required",
        requiredList({}, drop,
                     root
                         ? std::initializer_list<std::string_view>{"apiVersion", "kind", "metadata"}
                         : std::initializer_list<std::string_view>{"apiVersion", "kind"}));
  }
  if (p.refuseNull) checks.push_back(single("not", typeOnly("null")));
  if (seesPrunedValue(at.kind)) prunedRequired(at, m, checks);
  if (p.format && !p.format->check.isNull()) checks.push_back(p.format->check);
  if (!p.celChecks.isNull()) {
    for (const DataValue& c : p.celChecks.asList()->items) {
      checks.push_back(p.acceptNull ? ruleOrNull(c) : c);
    }
  }
  if (root) scaleChecks(node.source(), checks);
  if (!checks.empty()) {
    DataValue* allOf = out->find("allOf");
    ListPtr l = newList();
    if (allOf && allOf->isList()) l->items = allOf->asList()->items;
    for (DataValue& c : checks) l->items.push_back(std::move(c));
    if (allOf && allOf->isList()) {
      *allOf = DataValue::list(std::move(l));
    } else {
      out->appendNew("allOf", DataValue::list(std::move(l)));
    }
  }
  if (p.close) out->appendNew("additionalProperties", DataValue::boolean(false));
  return DataValue::map(std::move(out));
}

// Under the status subresource the value is pruned and then dropped: only its fields
// are checked, and the ObjectMeta type of an embedded resource's metadata.
DataValue KubernetesPolicy::statusShape(WalkNode& node, const Place& at) {
  const OrderedMap& m = *node.source().asMap();
  const auto& entries = m.entries();
  bool embedded = isTrue(m.find("x-kubernetes-embedded-resource"));
  bool preserve = isTrue(m.find("x-kubernetes-preserve-unknown-fields")) || at.preservedItem;
  MapPtr out = NewOrderedMap();
  bool hasProperties = false;
  bool hasAdditional = false;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    std::string_view k = entries[i].key;
    if (k == "properties" && entries[i].value.isMap()) {
      hasProperties = true;
      DataValue v = node.entry(i);
      out->appendNew(k, embedded ? resourceProperties(&v, Kind::Status, true) : v);
    } else if (k == "additionalProperties" || k == "items") {
      hasAdditional = hasAdditional || k == "additionalProperties";
      out->appendNew(k, node.entry(i));
    } else if (k == "description" || k == "x-kubernetes-embedded-resource" ||
               k == "x-kubernetes-preserve-unknown-fields") {
      out->appendNew(k, entries[i].value);
    }
  }
  if (embedded && !hasProperties) {
    out->appendNew("properties", resourceProperties(nullptr, Kind::Status, true));
  }
  if (!preserve && !hasAdditional && !resource_.keepsUnknownFields) {
    out->appendNew("additionalProperties", DataValue::boolean(false));
  }
  ++counts_.statusShapes;
  return DataValue::map(std::move(out));
}

std::optional<DataValue> KubernetesPolicy::visit(WalkNode& node) {
  if (!node.source().isMap()) return std::nullopt;
  const Place at = places_[node.role()];
  if (at.kind == Kind::Status) return statusShape(node, at);
  Plan p = planFor(at, *node.source().asMap());
  if (!node.childChanged() && !p.changesSchema()) return std::nullopt;
  return rebuild(node, at, p);
}

}  // namespace

DataValue kubernetesRewrite(const DataValue& schema, const ResourceVersion& resource,
                            KubernetesRewriteCounts* counts) {
  if (!schema.isMap()) return schema;
  KubernetesRewriteCounts ignored;
  KubernetesPolicy policy(resource, counts ? *counts : ignored);
  return rewriteWalk(schema, 0, policy);
}

}  // namespace crdforge
