// additionalProperties and replaceIntOrStringShared over DataValue trees, without recursion:
// the first closes mappings in place, the second runs on rewriteWalk.
#include "rewrite/schema_rewrite.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "data/literal.hpp"
#include "data/ordered_map.hpp"
#include "rewrite/rewrite_walk.hpp"

namespace crdforge {

namespace {

constexpr std::string_view kProperties = "properties";
constexpr std::string_view kAdditionalProperties = "additionalProperties";
constexpr std::string_view kFormat = "format";
constexpr std::string_view kIntOrString = "int-or-string";

// Adds the closing entry, growing the entries by exactly one: the reader sized them to
// fit, and the usual doubling would leave most of a large tree's room unused.
void closeMap(OrderedMap& map) {
  map.reserve(map.Len() + 1);
  map.appendNew(kAdditionalProperties, DataValue::boolean(false));
}

// Closes `map` when it needs it: one pass over the entries finds both keys, which costs
// less than two lookups.
void closeIfOpen(OrderedMap& map) {
  bool hasProperties = false;
  bool hasAdditional = false;
  for (const auto& e : map.entries()) {
    std::string_view key = e.key;
    if (key == kProperties) {
      hasProperties = true;
    } else if (key == kAdditionalProperties) {
      hasAdditional = true;
    }
  }
  if (hasProperties && !hasAdditional) closeMap(map);
}

bool isIntOrString(const DataValue& v) {
  if (!v.isMap()) return false;
  const DataValue* format = v.asMap()->find(kFormat);
  return format && format->equalsString(kIntOrString);
}

DataValue stringOrInteger() { return single("oneOf", stringOrIntegerChoices()); }

// The int-or-string rewrite's places: every container is walked, and an entry's value
// that is an int-or-string schema is replaced without a look inside.
constexpr uint32_t kWalked = 0;
constexpr uint32_t kReplaced = 1;

struct IntOrStringPolicy {
  void children(const DataValue& node, uint32_t role, std::vector<WalkChild>& out) const {
    if (role == kReplaced) return;
    if (node.isMap()) {
      const auto& entries = node.asMap()->entries();
      for (uint32_t i = 0; i < entries.size(); ++i) {
        const DataValue& v = entries[i].value;
        if (!v.isMap() && !v.isList()) continue;
        out.push_back(WalkChild{i, kWholeEntry, isIntOrString(v) ? kReplaced : kWalked, &v});
      }
      return;
    }
    // List elements are never replaced, whatever their "format".
    const auto& items = node.asList()->items;
    for (uint32_t i = 0; i < items.size(); ++i) {
      if (items[i].isMap() || items[i].isList()) {
        out.push_back(WalkChild{i, kWholeEntry, kWalked, &items[i]});
      }
    }
  }

  // A replaced entry goes with whatever else it held.
  std::optional<DataValue> visit(const WalkNode& node) const {
    if (node.role() == kReplaced) return stringOrInteger();
    return std::nullopt;
  }
};

}  // namespace

DataValue stringOrIntegerChoices() { return listOf({typeOnly("string"), typeOnly("integer")}); }

DataValue additionalProperties(DataValue data, bool skip) {
  // A container and the next of its children to visit: the walk holds one per level,
  // not every container of a level (a mapping may hold a million).
  struct Frame {
    std::variant<OrderedMap*, List*> container;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.reserve(64);  // the common depth, without growing step by step
  auto enter = [&stack](const DataValue& v, bool close) {
    if (v.isMap()) {
      if (close) closeIfOpen(*v.asMap());
      stack.push_back(Frame{v.asMap().get(), 0});
    } else if (v.isList()) {
      stack.push_back(Frame{v.asList().get(), 0});
    }
  };
  // Below the root nothing is skipped, and every mapping is decided by its own keys
  // alone, so the order of visits does not matter. A child is taken by its place, so
  // the closing entry a mapping gains moves nothing that is still to come.
  enter(data, !skip);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const DataValue* child = nullptr;
    if (auto* m = std::get_if<OrderedMap*>(&f.container)) {
      if (f.next < (*m)->Len()) child = &(*m)->entries()[f.next++].value;
    } else if (List* l = std::get<List*>(f.container); f.next < l->items.size()) {
      child = &l->items[f.next++];
    }
    if (child == nullptr) {
      stack.pop_back();
    } else {
      enter(*child, true);
    }
  }
  return data;
}

DataValue replaceIntOrStringShared(const DataValue& data) {
  // Only the containers on the way to a replaced entry are new; every subtree without a
  // replacement is the input's own. The result is written out and dropped before anything
  // changes the input again, so the sharing cannot be seen.
  IntOrStringPolicy policy;
  return rewriteWalk(data, kWalked, policy);
}

}  // namespace crdforge
