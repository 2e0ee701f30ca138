// The resource's own fields and the fields pruning removes. The server checks apiVersion,
// kind and metadata (ObjectMeta) at the root and in every embedded resource beside what
// the schema says of them; it prunes every undeclared field of an object value, and
// strict field validation refuses each one it prunes, so such an object is closed unless
// it keeps unknown fields.
#include <span>

#include "kubernetes/rules.hpp"
#include "pattern/pattern_translate.hpp"

namespace crdforge::kubernetes {

namespace {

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
  return single("allOf", listOf({std::move(fixed), *declared}));
}

DataValue typedText(std::string_view key, DataValue value) {
  return mapOf({{"type", text("string")}, {key, std::move(value)}});
}

// The text `value` exactly, or any text when it is not known.
DataValue exactly(const std::string& value) {
  return value.empty() ? typeOnly("string") : typedText("const", text(value));
}

// An exact respelling of a fixed pattern of the server's code.
DataValue respelled(std::string_view pattern) {
  return text(translateRe2PatternMemo(pattern).text);
}

// `required` with `more` at its end where missing (a required that is no list has none).
DataValue requiredWith(const DataValue& required, std::span<const std::string_view> more) {
  std::vector<DataValue> names;
  if (required.isList())
    names.assign(required.asList()->items.begin(), required.asList()->items.end());
  for (std::string_view name : more) {
    bool present = false;
    for (const DataValue& r : names) present = present || r.equalsString(name);
    if (!present) names.push_back(text(name));
  }
  return listOf(std::move(names));
}

}  // namespace

DataValue resourceProperties(const DataValue* properties, Kind kind, bool embedded,
                             const ResourceVersion& resource, ServerChecks& fixed) {
  const OrderedMap* own = properties && properties->isMap() ? properties->asMap().get() : nullptr;
  DataValue apiVersion;
  DataValue kindField;
  DataValue metadata;
  if (kind == Kind::Root) {
    apiVersion = exactly(resource.apiVersion);
    kindField = exactly(resource.kind);
    metadata = fixed.objectMeta(MetaRules::Root, resource.namespaced);
  } else if (kind == Kind::Status || !embedded) {
    apiVersion = typeOnly("string");
    kindField = typeOnly("string");
    metadata = fixed.objectMeta(MetaRules::DecodeOnly, true);
  } else {
    // Non-empty; a GROUP/VERSION, and a kind that is a DNS-1035 label in any case.
    apiVersion = mapOf({{"type", text("string")},
                        {"minLength", DataValue::integer(1)},
                        {"pattern", respelled("^[^/]*(?:/[^/]*)?$")}});
    kindField = mapOf({{"type", text("string")},
                       {"maxLength", DataValue::integer(63)},
                       {"pattern", respelled("^[A-Za-z](?:[-A-Za-z0-9]*[A-Za-z0-9])?$")}});
    metadata = fixed.objectMeta(MetaRules::Embedded, true);
  }
  std::vector<LiteralEntry> fields;
  if (own) {
    fields.reserve(own->Len() + 3);
    for (const auto& e : own->entries()) {
      if (!isResourceField(e.key)) fields.emplace_back(e.key, e.value);
    }
  }
  auto declared = [&](std::string_view name) { return own ? own->find(name) : nullptr; };
  fields.emplace_back("apiVersion", withDeclared(apiVersion, declared("apiVersion")));
  fields.emplace_back("kind", withDeclared(kindField, declared("kind")));
  fields.emplace_back("metadata", withDeclared(metadata, declared("metadata")));
  return mapOf(std::move(fields));
}

void markDialect(const Node& node, Edits& edits) {
  if (!node.root()) return;
  edits.first("$schema", text(kDraft07));
  edits.drop("$schema");
}

void declareResourceFields(const Node& node, Edits& edits) {
  const Keywords& keys = node.keys;
  bool embedded = node.at.kind == Kind::Main && isTrue(keys.embedded) &&
                  (!keys.properties || keys.properties->isMap());
  if (!node.root() && !embedded) return;
  Kind kind = node.at.kind;
  if (keys.properties) {
    edits.change("properties", [&node, kind, embedded](DataValue properties) {
      return resourceProperties(&properties, kind, embedded, node.resource, node.fixed);
    });
  } else {
    edits.add("properties", resourceProperties(nullptr, kind, embedded, node.resource, node.fixed));
  }
  // apiVersion and kind, and at the root metadata too.
  std::span<const std::string_view> more = std::span(kResourceFields).first(node.root() ? 3 : 2);
  if (keys.required) {
    edits.change("required", [more](DataValue required) { return requiredWith(required, more); });
  } else {
    edits.add("required", requiredWith({}, more));
  }
}

void closeUnknownFields(const Node& node, Edits& edits) {
  const Keywords& keys = node.keys;
  if (!node.structural() || keys.additional || node.intOrString) return;
  bool objectLike = keys.type ? typeNames(keys.type, "object") : !node.widenType;
  bool preserve = isTrue(keys.preserve) || node.at.preservedItem;
  if (objectLike && !preserve && !node.resource.keepsUnknownFields) {
    edits.last("additionalProperties", DataValue::boolean(false));
  }
}

}  // namespace crdforge::kubernetes
