/*
 * Builds literal trees from the leaves up, making each mapping at its final size so that its
 * entries never move to a larger array. Filling goes through appendNew, which looks up no key: a
 * repeated key would leave two entries, and find would return the first.
 */
#include "data/literal.hpp"

#include <iterator>

#include "data/ordered_map.hpp"

namespace crdforge {

DataValue mapOf(std::initializer_list<LiteralEntry> entries) {
  MapPtr m = NewOrderedMap(entries.size());
  // An initializer_list yields only const elements, so values are copied here, not moved.
  for (const LiteralEntry& e : entries) m->appendNew(e.first, e.second);
  return DataValue::map(std::move(m));
}

DataValue mapOf(std::vector<LiteralEntry> entries) { return mapWithEntries(entries); }

DataValue mapWithEntries(std::span<LiteralEntry> entries) {
  MapPtr m = NewOrderedMap(entries.size());
  // The key's bytes are copied into the entry, so its view need not outlive the call.
  for (LiteralEntry& e : entries) m->appendNew(e.first, std::move(e.second));
  return DataValue::map(std::move(m));
}

DataValue single(std::string_view key, DataValue value) {
  MapPtr m = NewOrderedMap(1);
  m->appendNew(key, std::move(value));
  return DataValue::map(std::move(m));
}

DataValue listOf(std::initializer_list<DataValue> items) {
  ListPtr l = newList();
  l->items.assign(items.begin(), items.end());
  return DataValue::list(std::move(l));
}

DataValue listOf(std::vector<DataValue> items) {
  ListPtr l = newList();
  l->items.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return DataValue::list(std::move(l));
}

DataValue text(std::string_view s) { return DataValue::string(s); }

DataValue typeOnly(std::string_view type) { return single("type", text(type)); }

// A new mapping per call, so changing one result leaves the others alone.
DataValue anySchema() { return DataValue::map(NewOrderedMap()); }

DataValue noSchema() { return single("not", anySchema()); }

}  // namespace crdforge
