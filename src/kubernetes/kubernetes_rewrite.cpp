// kubernetesRewrite: a rewriteWalk over the schema positions. Each child schema gets a
// place that says how the server treats it (pruned and validated, validated only under a
// junctor, pruned only under the status subresource) and what happens to a null in it.
// Each visited schema is read once (its keywords) and given to the rules (rules.hpp); a
// schema is rebuilt only when a rule asks for an edit or one of its child schemas
// changed, otherwise the result refers to the input's own mapping, so the kept
// definition is never touched and the mostly unchanged leaves (with their long
// descriptions) are not copied.
#include "kubernetes/kubernetes_rewrite.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kubernetes/rules.hpp"
#include "rewrite/rewrite_walk.hpp"
#include "text/keyed_hash.hpp"

namespace crdforge {

namespace {

using namespace kubernetes;

// The names a schema's "required" lists, looked up once per property: a schema may
// declare tens of thousands of properties, every one of them required. A short list is
// searched as it stands.
class RequiredNames {
 public:
  explicit RequiredNames(const OrderedMap& m) {
    const DataValue* required = m.find("required");
    if (!required || !required->isList()) return;
    list_ = std::span(required->asList()->items);
    if (list_.size() <= kScanned) return;
    for (const DataValue& r : list_) {
      if (r.isString()) names_.insert(r.asString());
    }
  }
  bool has(std::string_view name) const {
    if (list_.size() > kScanned) return names_.contains(name);
    for (const DataValue& r : list_) {
      if (r.equalsString(name)) return true;
    }
    return false;
  }

 private:
  static constexpr size_t kScanned = 16;
  std::span<const DataValue> list_;
  std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> names_;
};

// The role of a schema only the consumer keywords see: one where the rewrite does not
// walk (definitions, patternProperties, if/then/else, ...), or below one.
constexpr uint32_t kForConsumersOnly = UINT32_MAX;

class KubernetesPolicy {
 public:
  KubernetesPolicy(const ResourceVersion& resource, ServerChecks& checks, bool forConsumers)
      : resource_(resource),
        shared_(checks, resource.namespaced),
        forConsumers_(forConsumers),
        edits_(forConsumers) {
    places_.push_back(Place{Kind::Root, NullRule::Keep, nullptr});
  }

  void children(const DataValue& node, uint32_t role, std::vector<WalkChild>& out);
  std::optional<DataValue> visit(WalkNode& node);

 private:
  uint32_t add(Place p) {
    places_.push_back(p);
    return static_cast<uint32_t>(places_.size() - 1);
  }
  Place propertyPlace(const Place& parent, bool embedded, const RequiredNames& required,
                      std::string_view name, const OrderedMap* own) const;
  Place valuePlace(const Place& parent, const OrderedMap* structural, bool items) const;

  const ResourceVersion& resource_;
  SharedSchemas shared_;
  bool forConsumers_;
  Edits edits_;                                // each node's, in the same room
  std::vector<LiteralEntry> consumerEntries_;  // the room of the nodes only consumers see
  // The place of every child handed to the walk; a child's role is its index here.
  std::vector<Place> places_;
};

// `own` is the property's schema; `embedded`, whether the schema that declares it is an
// embedded resource.
Place KubernetesPolicy::propertyPlace(const Place& parent, bool embedded,
                                      const RequiredNames& required, std::string_view name,
                                      const OrderedMap* own) const {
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
    if (embedded && isResourceField(name)) {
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
    return Place{parent.kind, nullRule(structural, required.has(name), resource_), structural};
  }
  }
  return Place{Kind::Main, nullRule(own, required.has(name), resource_), nullptr};
}

// The place of the items (`items`) or of the map values under `structural`.
Place KubernetesPolicy::valuePlace(const Place& parent, const OrderedMap* structural,
                                   bool items) const {
  if (parent.kind == Kind::Status) return Place{Kind::Status, NullRule::Keep, nullptr};
  // A null item is only replaced by a default; a null map value is pruned too.
  NullRule rule = nullRule(structural, false, resource_);
  if (items && !hasDefault(structural)) rule = NullRule::Keep;
  Kind kind = seesPrunedValue(parent.kind) ? parent.kind : Kind::Main;
  return Place{kind, rule, seesPrunedValue(kind) ? structural : nullptr};
}

void KubernetesPolicy::children(const DataValue& node, uint32_t role, std::vector<WalkChild>& out) {
  if (!node.isMap()) return;
  const OrderedMap& m = *node.asMap();
  const auto& entries = m.entries();
  if (role == kForConsumersOnly) {
    for (uint32_t i = 0; i < entries.size(); ++i) {
      consumerSchemasAt(i, entries[i].key, entries[i].value, kForConsumersOnly, out);
    }
    return;
  }
  const Place at = places_[role];  // a copy: adding places may move the vector
  const OrderedMap* structural = seesPrunedValue(at.kind) ? at.structural : &m;
  // Under status only the fields stay, all of them where the rewrite walks.
  const bool consumersOnlyToo = forConsumers_ && at.kind != Kind::Status;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    std::string_view key = entries[i].key;
    const DataValue& v = entries[i].value;
    if (consumersOnlyToo && !walkedByTheRewrite(key)) {
      consumerSchemasAt(i, key, v, kForConsumersOnly, out);
    } else if (key == "properties" && v.isMap()) {
      const auto& props = v.asMap()->entries();
      const RequiredNames required(m);
      const bool embedded =
          at.kind == Kind::Main && isTrue(m.find("x-kubernetes-embedded-resource"));
      for (uint32_t j = 0; j < props.size(); ++j) {
        if (!props[j].value.isMap()) continue;
        Place place =
            propertyPlace(at, embedded, required, props[j].key, props[j].value.asMap().get());
        out.push_back(WalkChild{i, j, add(place), &props[j].value});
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

std::optional<DataValue> KubernetesPolicy::visit(WalkNode& walked) {
  if (walked.role() == kForConsumersOnly) return visitForConsumers(walked, consumerEntries_);
  if (!walked.source().isMap()) return std::nullopt;
  const OrderedMap& schema = *walked.source().asMap();
  const Place at = places_[walked.role()];
  const Keywords keys = keywordsOf(schema);
  const Node node(schema, keys, at, resource_, shared_);
  Edits& edits = edits_;
  edits.clear();
  if (at.kind == Kind::Status) {
    statusShape(node, edits);
  } else {
    for (Rule rule : kRules) rule(node, edits);
  }
  // Most nodes are rebuilt for the rules; the keys are looked at only for the others.
  if (edits.empty() && !(forConsumers_ && consumersChange(walked))) return std::nullopt;
  return edits.rebuild(walked, node);
}

DataValue rewritten(const DataValue& schema, const ResourceVersion& resource, ServerChecks& checks,
                    bool forConsumers) {
  if (!schema.isMap()) return schema;
  KubernetesPolicy policy(resource, checks, forConsumers);
  return rewriteWalk(schema, 0, policy);
}

}  // namespace

DataValue kubernetesRewrite(const DataValue& schema, const ResourceVersion& resource,
                            ServerChecks& checks) {
  return rewritten(schema, resource, checks, false);
}

DataValue kubernetesSchema(const DataValue& schema, const ResourceVersion& resource,
                           ServerChecks& checks) {
  return rewritten(schema, resource, checks, true);
}

}  // namespace crdforge
