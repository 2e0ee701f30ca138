// Nulls and defaults. Before validation the server prunes a null where the field is not
// nullable and has no default, and puts the default in place of a missing or null field
// that has one; a nullable field's null stays and meets the type and the enum only. So a
// schema lets through the nulls that pruning or a default removes, refuses the null of a
// required field that pruning removes (it is then missing), lets a required field with a
// default be missing, and makes "nullable": true a schema that also accepts null.
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "kubernetes/rules.hpp"
#include "text/keyed_hash.hpp"

namespace crdforge::kubernetes {

namespace {

DataValue enumWithNull(const DataValue& values) {
  if (!values.isList()) return values;
  for (const DataValue& v : values.asList()->items) {
    if (v.isNull()) return values;
  }
  std::vector<DataValue> items(values.asList()->items.begin(), values.asList()->items.end());
  items.emplace_back();
  return listOf(std::move(items));
}

DataValue notNull() { return single("not", typeOnly("null")); }

// A missing field with a default is filled in before validation (only the structural
// schema's own required list can count on it; see propertyPlace). `properties` is the
// schema's own.
bool defaultFillsIn(const OrderedMap* properties, std::string_view name) {
  return hasDefault(mapAt(properties, name));
}

}  // namespace

NullRule nullRule(const OrderedMap* field, bool required, const ResourceVersion& resource) {
  // Nothing is pruned where unknown fields are kept, and definitions that keep them
  // cannot have defaults.
  if (resource.keepsUnknownFields || !field || isTrue(field->find("nullable"))) {
    return NullRule::Keep;
  }
  if (hasDefault(field)) return NullRule::Accept;
  return required ? NullRule::Refuse : NullRule::Accept;
}

void refusePrunedNulls(const Node& node, Edits& edits) {
  const Keywords& keys = node.keys;
  // A typed schema refuses null already, and so does the string-or-integer choice.
  if (node.at.null == NullRule::Refuse && !keys.type && !node.widenType && !node.intOrString) {
    edits.check(notNull());
  }
  // `required` under a junctor or in a rule counts a field the server prunes as missing:
  // where the schema declares no such property itself, its null is refused beside it.
  if (!seesPrunedValue(node.at.kind) || !keys.required || !keys.required->isList() ||
      node.resource.keepsUnknownFields) {
    return;
  }
  std::vector<LiteralEntry> refused;
  std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> named;
  for (const DataValue& r : keys.required->asList()->items) {
    if (!r.isString() || propertyOf(&node.schema, r.asString())) continue;
    const OrderedMap* field = propertyOf(node.at.structural, r.asString());
    if (!field || isTrue(field->find("nullable")) || hasDefault(field)) continue;
    if (named.insert(r.asString()).second) refused.emplace_back(r.asString(), notNull());
  }
  if (!refused.empty()) edits.check(single("properties", mapOf(std::move(refused))));
}

void dropDefaultedRequired(const Node& node, Edits& edits) {
  const DataValue* required = node.keys.required;
  if (!node.structural() || !required || !required->isList()) return;
  const OrderedMap* properties = mapAt(&node.schema, "properties");
  if (!properties) return;
  auto fills = [properties](const DataValue& r) {
    return r.isString() && defaultFillsIn(properties, r.asString());
  };
  const auto& names = required->asList()->items;
  if (std::none_of(names.begin(), names.end(), fills)) return;
  ListPtr kept = newList();
  for (const DataValue& r : names) {
    if (!fills(r)) kept->items.push_back(r);
  }
  edits.set("required", DataValue::list(std::move(kept)));
}

void acceptNulls(const Node& node, Edits& edits) {
  const Keywords& keys = node.keys;
  if (keys.nullable) edits.drop("nullable");
  if (node.acceptNull && keys.type) {
    edits.change("type", [](DataValue type, const Node&) { return typeWith(type, {"null"}); });
  }
  if (node.at.null == NullRule::Accept && keys.enumValues) {
    // A null that pruning or a default removes never meets the enum; a nullable
    // field's null does, and the server's enum check refuses it unless listed.
    edits.set("enum", enumWithNull(*keys.enumValues));
  }
  // The server checks a null that reaches validation against the type and the enum only:
  // with no type to refuse it, the combinators must let it through too.
  bool untypedNull = node.at.null == NullRule::Keep && !keys.type && !node.intOrString &&
                     (node.at.kind == Kind::Main || node.at.kind == Kind::Branch);
  bool addsChoice = node.intOrString && !keys.hasChoice;
  if ((node.acceptNull || untypedNull) && (keys.hasCombinator || addsChoice)) {
    edits.combinatorsBehindNull();
  }
}

}  // namespace crdforge::kubernetes
