// keywordsOf, Node and the small readings of a schema that several rules share.
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>

#include "data/value_arena.hpp"
#include "kubernetes/rules.hpp"

namespace crdforge::kubernetes {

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

Keywords keywordsOf(const OrderedMap& m) {
  struct Field {
    std::string_view key;
    const DataValue* Keywords::*slot;
  };
  static constexpr Field kFields[] = {
      {"type", &Keywords::type},
      {"nullable", &Keywords::nullable},
      {"enum", &Keywords::enumValues},
      {"maximum", &Keywords::maximum},
      {"minimum", &Keywords::minimum},
      {"exclusiveMaximum", &Keywords::exclusiveMaximum},
      {"exclusiveMinimum", &Keywords::exclusiveMinimum},
      {"minProperties", &Keywords::minProperties},
      {"maxProperties", &Keywords::maxProperties},
      {"properties", &Keywords::properties},
      {"additionalProperties", &Keywords::additional},
      {"required", &Keywords::required},
      {"pattern", &Keywords::pattern},
      {"format", &Keywords::format},
      {"uniqueItems", &Keywords::uniqueItems},
      {"x-kubernetes-preserve-unknown-fields", &Keywords::preserve},
      {"x-kubernetes-embedded-resource", &Keywords::embedded},
      {"x-kubernetes-int-or-string", &Keywords::intOrString},
      {"x-kubernetes-validations", &Keywords::validations},
      {"x-kubernetes-list-type", &Keywords::listType},
  };
  // The fields of each key length, as bits of their index in kFields: most keys
  // ("description" above all) have a length that no field has, and the others are held
  // to the few fields of their length.
  static_assert(std::size(kFields) <= 32, "a field is a bit of a 32-bit word");
  static constexpr auto kByLength = [] {
    std::array<uint32_t, 64> fields{};
    for (size_t i = 0; i < std::size(kFields); ++i) fields[kFields[i].key.size()] |= 1u << i;
    return fields;
  }();
  static constexpr uint64_t kCombinatorLengths = [] {
    uint64_t bits = 0;
    for (std::string_view c : kCombinators) bits |= uint64_t{1} << c.size();
    return bits;
  }();
  Keywords keys;
  for (const auto& e : m.entries()) {
    std::string_view k = e.key;
    if (k.size() >= kByLength.size()) continue;
    for (uint32_t fields = kByLength[k.size()]; fields != 0; fields &= fields - 1) {
      const Field& f = kFields[std::countr_zero(fields)];
      if (f.key[0] == k[0] && equalBytes(f.key.data(), k.data(), k.size())) {
        keys.*f.slot = &e.value;
        break;
      }
    }
    if (((kCombinatorLengths >> k.size()) & 1) != 0) {
      keys.hasChoice = keys.hasChoice || k == "anyOf" || k == "oneOf";
      keys.hasCombinator = keys.hasCombinator || isCombinator(k);
    }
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

namespace {

// [NAME, "null"] for each type name NAME, made once for the process: nearly every
// property of a definition gains null in its type, and a list is never changed once
// made, so they all hold the same one. nullptr for a name that is not a type's.
const DataValue* typeOrNull(std::string_view name) {
  static constexpr std::string_view kNames[] = {"string",  "integer", "number",
                                                "boolean", "object",  "array"};
  // Never destroyed, like what they hold (keepForProcess).
  static DataValue* const made = [] {
    HeapValueScope heap;
    auto* lists = new DataValue[std::size(kNames)];
    for (size_t i = 0; i < std::size(kNames); ++i) {
      lists[i] = keepForProcess(listOf({text(kNames[i]), text("null")}));
    }
    return lists;
  }();
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == name) return &made[i];
  }
  return nullptr;
}

}  // namespace

DataValue typeWith(const DataValue& type, std::initializer_list<std::string_view> add) {
  if (type.isString() && add.size() == 1 && *add.begin() == "null") {
    if (const DataValue* kept = typeOrNull(type.asString())) return *kept;
  }
  if (!type.isString() && !type.isList()) return type;
  std::span<const DataValue> own =
      type.isString() ? std::span<const DataValue>(&type, 1) : std::span(type.asList()->items);
  // The names of `add` are distinct: only the type's own can hold one already.
  auto named = [&](std::string_view name) {
    for (const DataValue& t : own) {
      if (t.equalsString(name)) return true;
    }
    return false;
  };
  size_t missing = 0;
  for (std::string_view name : add) missing += !named(name);
  if (own.size() + missing == 1) return own.empty() ? text(*add.begin()) : own.front();
  if (missing == 0 && type.isList()) return type;
  ListPtr names = newList();
  names->items.reserve(own.size() + missing);
  names->items.insert(names->items.end(), own.begin(), own.end());
  for (std::string_view name : add) {
    if (!named(name)) names->items.push_back(text(name));
  }
  return DataValue::list(std::move(names));
}

Node::Node(const OrderedMap& m, const Keywords& keywords, const Place& place,
           const ResourceVersion& resourceVersion, SharedSchemas& sharedSchemas)
    : schema(m),
      keys(keywords),
      at(place),
      resource(resourceVersion),
      shared(sharedSchemas),
      acceptNull(isTrue(keys.nullable) || at.null == NullRule::Accept),
      intOrString(isTrue(keys.intOrString)),
      format(keys.format && keys.format->isString() ? shared.checks.format(keys.format->asString())
                                                    : nullptr) {
  // The server's type check passes strings and lists wherever a format it checks stands
  // on a schema that is not numeric.
  widenType =
      format && !intOrString && !typeNames(keys.type, "integer") && !typeNames(keys.type, "number");
}

}  // namespace crdforge::kubernetes
