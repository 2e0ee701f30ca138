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

using Container = std::variant<OrderedMap*, List*>;

void pushContainer(std::vector<Container>& stack, const DataValue& v) {
  if (v.isMap()) {
    stack.emplace_back(v.asMap().get());
  } else if (v.isList()) {
    stack.emplace_back(v.asList().get());
  }
}

// Adds the closing entry, growing the entries by exactly one: the reader sized them to
// fit, and the usual doubling would leave most of a large tree's room unused.
void closeMap(OrderedMap& map) {
  map.reserve(map.Len() + 1);
  map.appendNew(kAdditionalProperties, DataValue::boolean(false));
}

// Queues the containers of `map` and, when `close`, closes it if it needs it: one pass
// over the entries finds both keys, which costs less than two lookups.
void visitMap(OrderedMap& map, bool close, std::vector<Container>& stack) {
  bool hasProperties = false;
  bool hasAdditional = false;
  for (const auto& e : map.entries()) {
    std::string_view key = e.key;
    if (key == kProperties) {
      hasProperties = true;
    } else if (key == kAdditionalProperties) {
      hasAdditional = true;
    }
    pushContainer(stack, e.value);
  }
  // The stack holds the children themselves, not places in `map`, so growing it is safe.
  if (close && hasProperties && !hasAdditional) closeMap(map);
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
  std::vector<Container> stack;
  stack.reserve(64);  // the common depth, without growing step by step
  if (data.isMap()) {
    visitMap(*data.asMap(), !skip, stack);
  } else if (data.isList()) {
    for (const auto& item : data.asList()->items) pushContainer(stack, item);
  }
  // Below the root nothing is skipped, and every mapping is decided by its own keys
  // alone, so the order of visits does not matter.
  while (!stack.empty()) {
    Container c = stack.back();
    stack.pop_back();
    if (auto* m = std::get_if<OrderedMap*>(&c)) {
      visitMap(**m, true, stack);
    } else {
      for (const auto& item : std::get<List*>(c)->items) pushContainer(stack, item);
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
