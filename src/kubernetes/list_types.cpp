// List types. Beside the schema the server refuses a set's repeated item and a map
// list's repeated key fields, following only the structural schema. Two equal items have
// equal keys, so "uniqueItems" holds exactly for sets and refuses a part of what the
// server refuses for maps; items with equal keys that differ elsewhere, and items the
// server tells apart that JSON equality does not (the integer 1 and the float 1.0), are
// left to it.
#include "kubernetes/rules.hpp"

namespace crdforge::kubernetes {

void uniqueListItems(const Node& node, Edits& edits) {
  const DataValue* listType = node.keys.listType;
  if (!node.structural() || !listType ||
      !(listType->equalsString("set") || listType->equalsString("map")) ||
      isTrue(node.keys.uniqueItems)) {
    return;
  }
  edits.drop("uniqueItems");
  edits.add("uniqueItems", DataValue::boolean(true));
}

}  // namespace crdforge::kubernetes
