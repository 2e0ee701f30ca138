// additionalProperties and replaceIntOrStringShared over DataValue trees, without recursion.
#include "schema/schema_rewrite.hpp"

#include <variant>
#include <vector>

#include "data/ordered_map.hpp"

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

DataValue stringOrInteger() {
  MapPtr m = NewOrderedMap();
  m->Set("oneOf", stringOrIntegerChoices());
  return DataValue::map(std::move(m));
}

// One container of the input on the way down. Its copy is made only once something
// below it changes; until then the result refers to the input's own container.
struct RewriteFrame {
  const DataValue* source;  // a mapping or a list of the input; the input is not changed
  size_t next;              // the next entry or item to look at
  DataValue copy;           // null until the first change below `source`
};

size_t childCount(const DataValue& v) {
  return v.isMap() ? v.asMap()->Len() : v.asList()->items.size();
}

// Gives `frame` its copy, holding the first `count` children of its source as they are.
void materialize(RewriteFrame& frame, size_t count) {
  if (!frame.copy.isNull()) return;
  if (frame.source->isMap()) {
    const auto& entries = frame.source->asMap()->entries();
    MapPtr m = NewOrderedMap();
    m->reserve(entries.size());
    for (size_t i = 0; i < count; ++i) m->appendNew(entries[i].key, entries[i].value);
    frame.copy = DataValue::map(std::move(m));
  } else {
    const auto& items = frame.source->asList()->items;
    ListPtr l = newList();
    l->items.reserve(items.size());
    l->items.assign(items.begin(), items.begin() + static_cast<ptrdiff_t>(count));
    frame.copy = DataValue::list(std::move(l));
  }
}

// Appends child `index` of the frame's source, as `value`, to the frame's copy.
void appendChild(RewriteFrame& frame, size_t index, DataValue value) {
  if (frame.source->isMap()) {
    frame.copy.asMap()->appendNew(frame.source->asMap()->entries()[index].key, std::move(value));
  } else {
    frame.copy.asList()->items.push_back(std::move(value));
  }
}

}  // namespace

DataValue typeOnly(std::string_view type) {
  MapPtr m = NewOrderedMap();
  m->Set("type", DataValue::string(type));
  return DataValue::map(std::move(m));
}

DataValue stringOrIntegerChoices() {
  ListPtr choices = newList();
  choices->items.reserve(2);
  choices->items.push_back(typeOnly("string"));
  choices->items.push_back(typeOnly("integer"));
  return DataValue::list(std::move(choices));
}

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
  if (!data.isMap() && !data.isList()) return data;
  std::vector<RewriteFrame> stack;
  stack.reserve(64);  // the common depth, without growing step by step
  stack.push_back(RewriteFrame{&data, 0, DataValue()});
  for (;;) {
    RewriteFrame& top = stack.back();
    const DataValue& source = *top.source;
    if (top.next < childCount(source)) {
      size_t index = top.next++;
      const DataValue& child =
          source.isMap() ? source.asMap()->entries()[index].value : source.asList()->items[index];
      // List elements are never replaced, whatever their "format"; a replaced entry goes
      // with whatever else it held, and nothing inside it is walked.
      if (source.isMap() && isIntOrString(child)) {
        materialize(top, index);
        appendChild(top, index, stringOrInteger());
      } else if (child.isMap() || child.isList()) {
        stack.push_back(RewriteFrame{&child, 0, DataValue()});
      } else if (!top.copy.isNull()) {
        appendChild(top, index, child);
      }
      continue;
    }
    // An unchanged container is referred to only where its parent has a copy: taking a
    // reference to every container of the tree would cost a count update each.
    const bool changed = !top.copy.isNull();
    DataValue done = std::move(top.copy);
    stack.pop_back();
    if (stack.empty()) return changed ? done : source;
    RewriteFrame& parent = stack.back();
    size_t index = parent.next - 1;
    if (changed) materialize(parent, index);
    if (!parent.copy.isNull()) appendChild(parent, index, changed ? std::move(done) : source);
  }
}

}  // namespace crdforge
