/*
 * Reads schema nodes and literals, and writes the facts about them that predicates are made of.
 * The schema readers hand back a type, or a pointer into the schema they were given, so that
 * schema must outlive the pointer. On the writing side a fact starts as a small schema, for
 * example from patternFact; leafPred pairs it with its denial, and at() wraps both in the path
 * that leads to the value. Whatever has no exact reading leaves through refuse() as a thrown
 * Refusal, so callers get no error value to test.
 */
#include "cel/compiler_values.hpp"

#include <cmath>
#include <utility>

#include "data/literal.hpp"
#include "pattern/pattern_translate.hpp"

namespace crdforge::cel {

void refuse(CelStatus status, std::string why) { throw Refusal{status, std::move(why)}; }

// A missing key counts as false, and so does a value of another kind, such as the string "true".
bool isTrueAt(const OrderedMap& m, std::string_view key) {
  const DataValue* v = m.find(key);
  return v && v->kind() == DataKind::Bool && v->asBool();
}

// The flags are tested before "type", so a schema that carries both a type and int-or-string is
// still refused. A returned List or Map promises that "items" or "additionalProperties" is a map,
// which itemsOf and valuesOf build on.
Ty typeOf(const OrderedMap& s, const std::string& what, bool nullable) {
  if (!nullable && isTrueAt(s, "nullable")) refuse(CelStatus::Field, what + (" is nullable"));
  if (isTrueAt(s, "x-kubernetes-int-or-string")) {
    refuse(CelStatus::Field, what + (" is int-or-string"));
  }
  if (isTrueAt(s, "x-kubernetes-embedded-resource")) {
    refuse(CelStatus::Field, what + (" is an embedded resource"));
  }
  const DataValue* type = s.find("type");
  if (!type || !type->isString()) refuse(CelStatus::Field, what + (" has no type"));
  std::string_view t = type->asString();
  if (t == "string") {
    const DataValue* format = s.find("format");
    std::string_view f = format && format->isString() ? format->asString() : "";
    if (f == "byte" || f == "duration" || f == "date" || f == "date-time")
      refuse(CelStatus::Field, what + " has format " + std::string(f));
    return Ty::String;
  }
  if (t == "integer") return Ty::Int;
  if (t == "number") return Ty::Double;
  if (t == "boolean") return Ty::Bool;
  if (t == "array") {
    if (!mapAt(s.find("items"))) refuse(CelStatus::Field, what + (" has no items schema"));
    return Ty::List;
  }
  if (t == "object") {
    // The server's type of an object with declared properties has those fields alone, so
    // the fields it keeps beyond them are out of every rule's reach.
    if (mapAt(s.find("properties"))) return Ty::Object;
    // This test has to come before the one for a value schema: an object with both would otherwise
    // be typed as a Map although it keeps fields of unknown shape.
    if (isTrueAt(s, "x-kubernetes-preserve-unknown-fields")) {
      refuse(CelStatus::Field, what + (" keeps unknown fields"));
    }
    if (mapAt(s.find("additionalProperties"))) return Ty::Map;
    refuse(CelStatus::Field, what + (" has neither properties nor a value schema"));
  }
  refuse(CelStatus::Field, what + (" has an unknown type"));
}

// Dereferences the schema, so a map key, whose schema is nullptr, must not be passed.
const OrderedMap* valuesOf(const Val& map) {
  return mapAt(map.schema->find("additionalProperties"));
}

// Expects a list that typeOf has typed: the items schema is used without a null test.
const OrderedMap* itemsOf(const Val& list) {
  const OrderedMap* items = mapAt(list.schema->find("items"));
  if (items->find("default")) refuse(CelStatus::Field, "the items of the list have a default");
  return items;
}

// The result is mutable so that the caller can fill in the fields its kind uses; once held as a
// ValPtr it is read-only.
std::shared_ptr<Val> newVal(Val::Kind kind) {
  auto v = std::make_shared<Val>();
  v->kind = kind;
  return v;
}

// The length test matters: in {"type": T, "not": X} the denial is just one of two demands, and
// taking X alone would lose the other.
const DataValue* soleNot(const DataValue& fact) {
  return fact.isMap() && fact.asMap()->Len() == 1 ? fact.asMap()->find("not") : nullptr;
}

DataValue notNullAnd(DataValue inner) {
  DataValue null = typeOnly("null");
  if (!inner.isMap())
    return single("allOf", listOf({single("not", std::move(null)), std::move(inner)}));
  const OrderedMap& m = *inner.asMap();
  // A free "not" key can carry the null test beside the other keys: {"pattern": P} becomes
  // {"pattern": P, "not": null}, with no allOf around it.
  if (!m.find("not")) {
    MapPtr out = NewOrderedMap();
    for (const auto& e : m.entries()) out->appendNew(e.key, e.value);
    out->appendNew("not", std::move(null));
    return DataValue::map(std::move(out));
  }
  // Neither null nor X is the same as not (null or X), so a pure denial stays a single "not".
  if (const DataValue* denied = soleNot(inner))
    return single("not", single("anyOf", listOf({null, *denied})));
  // Here "not" is taken and has neighbours, as in the fact intOrder builds for integers outside a
  // range, so the two demands are joined from outside.
  return single("allOf", listOf({single("not", std::move(null)), std::move(inner)}));
}

DataValue presentFact(const std::string& name, bool nullIsAbsent) {
  MapPtr m = NewOrderedMap();
  m->appendNew("required", listOf({DataValue::string(name)}));
  // Both keys are needed: "required" accepts a field that is null, and "properties" says nothing
  // about a field that is missing.
  if (nullIsAbsent) m->appendNew("properties", single(name, single("not", typeOnly("null"))));
  return DataValue::map(std::move(m));
}

// A default that is itself null counts as no default. Without a schema the answer is true.
bool prunesNull(const OrderedMap* s) {
  if (!s) return true;
  const DataValue* d = s->find("default");
  return !isTrueAt(*s, "nullable") && !(d && !d->isNull());
}

// Builds from the leaf outwards, so the last step is wrapped first. For steps a, [1] and fact F,
// the first pass gives minItems 2 with items [any, F and not null], and the second requires a and
// puts that under it.
DataValue at(const std::vector<Step>& steps, DataValue fact) {
  for (size_t i = steps.size(); i-- > 0;) {
    const Step& step = steps[i];
    MapPtr m = NewOrderedMap();
    if (step.index < 0) {
      m->appendNew("required", listOf({DataValue::string(step.name)}));
      m->appendNew("properties", single(step.name, notNullAnd(std::move(fact))));
    } else {
      // The positions before the item get a schema that accepts anything; index 0 needs none.
      std::vector<DataValue> items(static_cast<size_t>(step.index), anySchema());
      items.push_back(notNullAnd(std::move(fact)));
      m->appendNew("minItems", DataValue::integer(step.index + 1));
      m->appendNew("items", listOf(std::move(items)));
    }
    fact = DataValue::map(std::move(m));
  }
  return fact;
}

Pred leafPred(const Val& path, DataValue fact) {
  // Taken before the next line moves the fact away. The denial is wrapped in the path too, so
  // where the path is missing neither side holds; that is why the result is total just for an
  // empty path.
  DataValue denial = single("not", fact);
  return Pred{atom(at(path.steps, std::move(fact))), atom(at(path.steps, std::move(denial))),
              path.steps.empty()};
}

bool isNumberLit(const CelNode& n) {
  return n.kind == CelKind::Int || n.kind == CelKind::Uint || n.kind == CelKind::Double;
}

DataValue numberValue(const CelNode& n) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (n.kind == CelKind::Int) {
    if (std::fabs(static_cast<double>(n.intValue)) > kExact)
      refuse(CelStatus::Shape, "large literal");
    return DataValue::integer(n.intValue);
  }
  if (n.kind == CelKind::Uint) {
    if (static_cast<double>(n.uintValue) > kExact) refuse(CelStatus::Shape, "large literal");
    return DataValue::integer(static_cast<int64_t>(n.uintValue));
  }
  // JSON has no spelling for NaN or an infinity.
  if (!std::isfinite(n.doubleValue)) refuse(CelStatus::Shape, "non-finite literal");
  return DataValue::floating(n.doubleValue);
}

// {"pattern": P} with an RE2 pattern respelled for both validators.
// Proof: CEL's matches() and JSON Schema's "pattern" both search the whole string for a
// match anywhere; translateRe2Pattern gives a spelling that matches the same strings.
DataValue patternFact(const std::string& re2) {
  PatternTranslation p = translateRe2Pattern(re2);
  // An approximate pattern would break the proof above, so any other outcome refuses the rule.
  if (p.outcome != PatternOutcome::Respelled) {
    refuse(CelStatus::Shape, "pattern without an exact spelling: " + re2);
  }
  return single("pattern", DataValue::string(p.text));
}

}  // namespace crdforge::cel
