// The scale and status subresources. With the scale subresource the server checks the
// replica counts and the label selector at their paths; with the status subresource a
// create drops the status after pruning it, so under it only the fields are checked.
#include <cstdint>
#include <string>

#include "kubernetes/rules.hpp"

namespace crdforge::kubernetes {

namespace {

// Whether `value` passes a replica count or label selector check as checkScale writes it.
bool fitsLeaf(const DataValue& value, const DataValue& leaf) {
  const DataValue* type = leaf.asMap()->find("type");
  if (type->equalsString("string")) return value.isString();
  if (value.kind() == DataKind::Uint) return false;
  return value.kind() == DataKind::Int && value.asInt() >= 0 && value.asInt() <= INT32_MAX;
}

// `leaf` at the scale subresource's `path` (".spec.replicas"), or nothing for a path that
// is not one or that lies under a status the create drops.
void checkAt(const Node& node, const std::string& path, DataValue leaf, Edits& edits) {
  if (path.size() < 2 || path[0] != '.') return;
  std::vector<std::string_view> fields;
  std::string_view rest(path);
  rest.remove_prefix(1);
  for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
    fields.push_back(rest.substr(0, dot));
  }
  fields.push_back(rest);
  if (fields.front() == "status" && node.resource.statusSubresource) return;
  // A null that pruning removes is no value at all, and one a default replaces is the
  // default, which passes when the leaf's check does.
  const OrderedMap* at = &node.schema;
  for (std::string_view f : fields) at = propertyOf(at, f);
  bool defaultPasses = !hasDefault(at) || fitsLeaf(*at->find("default"), leaf);
  if (at && !node.resource.keepsUnknownFields && !isTrue(at->find("nullable")) && defaultPasses) {
    DataValue* type = leaf.asMap()->find("type");
    *type = listOf({*type, text("null")});
  }
  DataValue schema = std::move(leaf);
  for (size_t i = fields.size(); i-- > 0;) {
    schema = single("properties", single(fields[i], std::move(schema)));
  }
  edits.check(std::move(schema));
}

// What a schema under the status subresource keeps: its fields, and what says how
// pruning treats them.
bool keptUnderStatus(std::string_view key, const DataValue& value) {
  return (key == "properties" && value.isMap()) || key == "additionalProperties" ||
         key == "items" || key == "description" || key == "x-kubernetes-embedded-resource" ||
         key == "x-kubernetes-preserve-unknown-fields";
}

}  // namespace

// The replica counts are int32 integers at least 0 where present, the label selector a
// text.
void checkScale(const Node& node, Edits& edits) {
  if (!node.root()) return;
  auto replicas = [] {
    return mapOf({{"type", text("integer")},
                  {"minimum", DataValue::integer(0)},
                  {"maximum", DataValue::integer(INT32_MAX)}});
  };
  checkAt(node, node.resource.specReplicasPath, replicas(), edits);
  checkAt(node, node.resource.statusReplicasPath, replicas(), edits);
  checkAt(node, node.resource.labelSelectorPath, typeOnly("string"), edits);
}

// The value is pruned and then dropped: only its fields are checked, and the ObjectMeta
// type of an embedded resource's metadata.
void statusShape(const Node& node, Edits& edits) {
  const Keywords& keys = node.keys;
  edits.keepOnly(keptUnderStatus);
  if (isTrue(keys.embedded)) {
    // Made here for what it refers to (see declareResourceFields).
    ResourceFields fields = resourceFields(Kind::Status, true, node.resource, node.shared);
    if (keys.properties && keys.properties->isMap()) {
      edits.change("properties", withOwnResourceFields);
    } else {
      edits.add("properties", withResourceFields(nullptr, fields));
    }
  }
  bool preserve = isTrue(keys.preserve) || node.at.preservedItem;
  if (!preserve && !keys.additional && !node.resource.keepsUnknownFields) {
    edits.last("additionalProperties", DataValue::boolean(false));
  }
}

}  // namespace crdforge::kubernetes
