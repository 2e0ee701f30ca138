// minProperties and maxProperties as the server counts: on the value after null pruning
// and defaulting. A field with a default always counts, a null the server prunes never.
#include <cstdint>

#include "kubernetes/rules.hpp"

namespace crdforge::kubernetes {

namespace {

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

// The bound `limit` of `key` as the server counts, where a schema can say it: a field
// with a default always counts, so with D of them "at least N" needs N-D more fields that
// count and "at most X" leaves room for X-D. Exact forms exist for needing one (not all
// fields are uncounted), for no room (all are) and, when no undeclared field can stand
// there, for room for one. Each is linear in the number of fields. False when the bound
// stays as it is written.
bool countChecks(const Node& node, std::string_view key, const DataValue& limit, Edits& edits) {
  const Keywords& keys = node.keys;
  const OrderedMap* props =
      keys.properties && keys.properties->isMap() ? keys.properties->asMap().get() : nullptr;
  const DataValue* additional = keys.additional;
  bool closed = !isTrue(keys.preserve) && !node.at.preservedItem &&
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
  // Every field that may count left uncounted.
  auto noneCounted = [&] {
    std::vector<LiteralEntry> ps;
    ps.reserve(fields.size());
    for (const auto& [name, c] : fields) {
      ps.emplace_back(name, c == Counted::Always ? anySchema() : uncounted(c));
    }
    if (closed) return single("properties", mapOf(std::move(ps)));
    return mapOf(
        {{"properties", mapOf(std::move(ps))}, {"additionalProperties", uncounted(extra)}});
  };
  // A denial refuses null too, which the type may let through.
  auto refusing = [&](DataValue check) {
    edits.check(node.acceptNull ? single("anyOf", nullOr(std::move(check))) : std::move(check));
  };
  if (limit.kind() == DataKind::Uint) return false;
  double n = limit.kind() == DataKind::Float ? limit.asFloat() : static_cast<double>(limit.asInt());
  if (!(n >= 0 && n < 1e9) || n != static_cast<double>(static_cast<int64_t>(n))) return false;
  int64_t left = static_cast<int64_t>(n) - defaulted;
  if (key == "minProperties") {
    if (left <= 0) return true;
    if (left > 1) return false;
    refusing(single("not", noneCounted()));
    return true;
  }
  if (left < 0) {
    refusing(noSchema());
    return true;
  }
  if (left == 0) {
    edits.check(noneCounted());
    return true;
  }
  if (left > 1 || !closed) return false;
  if (fields.size() - static_cast<size_t>(defaulted) <= 1) return true;
  // Room for one: no field counts, or exactly one does. The branches of a oneOf holding
  // "none counts" and "field F counts" for each F pass together only when two fields
  // count, so it holds exactly when at most one does, with each field named twice.
  std::vector<DataValue> one = {noneCounted()};
  for (const auto& [name, c] : fields) {
    if (c == Counted::Always) continue;
    one.push_back(c == Counted::UnlessNull
                      ? mapOf({{"required", listOf({text(name)})},
                               {"properties", single(name, single("not", typeOnly("null")))}})
                      : single("required", listOf({text(name)})));
  }
  // Counting is for objects: another value (null among them) passes, as it passes the
  // server's count.
  edits.check(
      mapOf({{"if", typeOnly("object")}, {"then", single("oneOf", listOf(std::move(one)))}}));
  return true;
}

}  // namespace

void countPrunedProperties(const Node& node, Edits& edits) {
  const Keywords& keys = node.keys;
  // The root and embedded resources count apiVersion, kind and metadata too: left as
  // written.
  if (node.at.kind != Kind::Main || isTrue(keys.embedded) || node.resource.keepsUnknownFields ||
      !(isNumber(keys.minProperties) || isNumber(keys.maxProperties))) {
    return;
  }
  // In the order the schema writes them, so are their checks.
  std::pair<std::string_view, const DataValue*> bounds[] = {{"minProperties", keys.minProperties},
                                                            {"maxProperties", keys.maxProperties}};
  if (keys.minProperties && keys.maxProperties && keys.maxProperties < keys.minProperties) {
    std::swap(bounds[0], bounds[1]);
  }
  for (const auto& [key, limit] : bounds) {
    if (limit && countChecks(node, key, *limit, edits)) edits.drop(key);
  }
}

}  // namespace crdforge::kubernetes
