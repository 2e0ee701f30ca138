// The resource's own fields and the fields pruning removes. The server checks apiVersion,
// kind and metadata (ObjectMeta) at the root and in every embedded resource beside what
// the schema says of them; it prunes every undeclared field of an object value, and
// strict field validation refuses each one it prunes, so such an object is closed unless
// it keeps unknown fields. The fixed schemas of these fields are written once per file,
// under the root's "definitions".
#include <span>
#include <string>

#include "kubernetes/rules.hpp"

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

// The text `value` exactly, or any text when it is not known.
DataValue exactly(const std::string& value) {
  if (value.empty()) return typeOnly("string");
  return mapOf({{"type", text("string")}, {"const", text(value)}});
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

DataValue SharedSchemas::refer(SharedSchema schema) {
  referred_[static_cast<size_t>(schema)] = true;
  std::string ref = "#/definitions/";
  ref.append(sharedSchemaName(schema));
  return single("$ref", text(ref));
}

std::vector<LiteralEntry> SharedSchemas::definitions() {
  std::vector<LiteralEntry> out;
  for (size_t i = 0; i < kSharedSchemas; ++i) {
    auto schema = static_cast<SharedSchema>(i);
    if (referred_[i])
      out.emplace_back(sharedSchemaName(schema), checks.shared(schema, namespaced_));
  }
  return out;
}

ResourceFields resourceFields(Kind kind, bool embedded, const ResourceVersion& resource,
                              SharedSchemas& shared) {
  if (kind == Kind::Root) {
    return {exactly(resource.apiVersion), exactly(resource.kind),
            shared.refer(SharedSchema::ObjectMeta)};
  }
  if (kind == Kind::Status || !embedded) {
    return {typeOnly("string"), typeOnly("string"), shared.refer(SharedSchema::ObjectMetaTypes)};
  }
  return {shared.refer(SharedSchema::EmbeddedApiVersion), shared.refer(SharedSchema::EmbeddedKind),
          shared.refer(SharedSchema::EmbeddedObjectMeta)};
}

DataValue withResourceFields(const DataValue* properties, const ResourceFields& fields) {
  const OrderedMap* own = properties && properties->isMap() ? properties->asMap().get() : nullptr;
  std::vector<LiteralEntry> out;
  if (own) {
    out.reserve(own->Len() + 3);
    for (const auto& e : own->entries()) {
      if (!isResourceField(e.key)) out.emplace_back(e.key, e.value);
    }
  }
  auto declared = [&](std::string_view name) { return own ? own->find(name) : nullptr; };
  out.emplace_back("apiVersion", withDeclared(fields.apiVersion, declared("apiVersion")));
  out.emplace_back("kind", withDeclared(fields.kind, declared("kind")));
  out.emplace_back("metadata", withDeclared(fields.metadata, declared("metadata")));
  return mapOf(std::move(out));
}

void markDialect(const Node& node, Edits& edits) {
  if (!node.root()) return;
  edits.first("$schema", text(kDraft07));
  edits.drop("$schema");
}

// The node's "properties" with the resource fields of its place.
DataValue withOwnResourceFields(DataValue properties, const Node& node) {
  // Where a rule declares them, the node is the root, an embedded resource or one under
  // status.
  return withResourceFields(&properties,
                            resourceFields(node.at.kind, true, node.resource, node.shared));
}

namespace {

// apiVersion and kind, and at the root metadata too.
std::span<const std::string_view> requiredResourceFields(const Node& node) {
  return std::span(kResourceFields).first(node.root() ? 3 : 2);
}

}  // namespace

void declareResourceFields(const Node& node, Edits& edits) {
  const Keywords& keys = node.keys;
  bool embedded = node.at.kind == Kind::Main && isTrue(keys.embedded) &&
                  (!keys.properties || keys.properties->isMap());
  if (!node.root() && !embedded) return;
  // Made here, so that the root's definitions, written from what the rules referred to,
  // hold the shared schemas among them whatever the order of the root's entries.
  ResourceFields fields = resourceFields(node.at.kind, embedded, node.resource, node.shared);
  if (keys.properties) {
    edits.change("properties", withOwnResourceFields);
  } else {
    edits.add("properties", withResourceFields(nullptr, fields));
  }
  if (keys.required) {
    edits.change("required", [](DataValue required, const Node& n) {
      return requiredWith(required, requiredResourceFields(n));
    });
  } else {
    edits.add("required", requiredWith({}, requiredResourceFields(node)));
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

// The shared schemas the file refers to, under the root's "definitions" (the rules that
// refer to them have all run: the root is visited last). The server refuses a definition
// with "definitions" of its own; one that has them keeps their other entries.
void writeSharedSchemas(const Node& node, Edits& edits) {
  if (!node.root()) return;
  std::vector<LiteralEntry> shared = node.shared.definitions();
  if (shared.empty()) return;
  if (!node.schema.find("definitions")) {
    edits.last("definitions", mapOf(std::move(shared)));
    return;
  }
  // The definitions as the walk left them: made for consumers where it makes them so.
  edits.change("definitions", [](DataValue own, const Node& n) {
    std::vector<LiteralEntry> out;
    if (own.isMap()) {
      for (const auto& e : own.asMap()->entries()) {
        if (!isSharedSchemaName(e.key)) out.emplace_back(e.key, e.value);
      }
    }
    for (LiteralEntry& e : n.shared.definitions()) out.push_back(std::move(e));
    return mapOf(std::move(out));
  });
}

}  // namespace crdforge::kubernetes
