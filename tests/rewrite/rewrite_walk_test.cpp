#include "rewrite/rewrite_walk.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "data/ordered_map.hpp"
#include "support/tree_support.hpp"

namespace crdforge {
namespace {

using testing::show;
using testing::tree;

// Walks every mapping-valued entry whole, and the mappings in a "kids" list one element at
// a time. A mapping with "leaf" becomes {"seen":LEAF}; a mapping with "count" becomes
// {"count":N,...the other entries}, N being how many of its entries after "count" hold a
// rewritten leaf, as its visit sees them.
struct LeafPolicy {
  void children(const DataValue& node, uint32_t, std::vector<WalkChild>& out) const {
    const auto& entries = node.asMap()->entries();
    for (uint32_t i = 0; i < entries.size(); ++i) {
      const DataValue& v = entries[i].value;
      if (entries[i].key == std::string_view("kids") && v.isList()) {
        const auto& items = v.asList()->items;
        for (uint32_t j = 0; j < items.size(); ++j) {
          if (items[j].isMap()) out.push_back(WalkChild{i, j, 0, &items[j]});
        }
      } else if (v.isMap()) {
        out.push_back(WalkChild{i, kWholeEntry, 0, &v});
      }
    }
  }

  static bool seen(const DataValue& v) { return v.isMap() && v.asMap()->Has("seen"); }

  std::optional<DataValue> visit(WalkNode& node) const {
    const OrderedMap& m = *node.source().asMap();
    if (const DataValue* leaf = m.find("leaf")) {
      MapPtr out = NewOrderedMap();
      out->Set("seen", *leaf);
      return DataValue::map(std::move(out));
    }
    if (!m.Has("count")) return std::nullopt;
    // Entries before "count" are passed over, so that entry() must skip their changes.
    int64_t count = 0;
    MapPtr out = NewOrderedMap();
    out->Set("count", DataValue());
    bool after = false;
    for (size_t i = 0; i < m.Len(); ++i) {
      std::string_view key = m.entries()[i].key;
      if (!after) {
        after = key == std::string_view("count");
        continue;
      }
      DataValue v = node.entry(i);
      if (seen(v)) ++count;
      if (v.isList()) {
        for (const DataValue& item : v.asList()->items) count += seen(item);
      }
      out->Set(key, v);
    }
    *out->find("count") = DataValue::integer(count);
    return DataValue::map(std::move(out));
  }
};

TEST(RewriteWalk, VisitsAfterTheChildrenAndCopiesOnlyTheWayToAChange) {
  const std::string_view text =
      R"({"top":{"a":{"leaf":1},"count":0,"b":{"leaf":2},"kids":[{"leaf":3},{"x":{"y":1}},)"
      R"({"leaf":4}]},"keep":{"x":{"y":2}},"list":[{"leaf":5}]})";
  DataValue in = tree(text);
  LeafPolicy policy;
  DataValue out = rewriteWalk(in, 0, policy);
  EXPECT_EQ(show(out),
            R"({"top":{"count":3,"b":{"seen":2},"kids":[{"seen":3},{"x":{"y":1}},{"seen":4}]},)"
            R"("keep":{"x":{"y":2}},"list":[{"leaf":5}]})");
  EXPECT_EQ(show(in), text);  // the input is never changed
  // Unchanged subtrees are the input's own containers: a kept entry, a kept element, a
  // list the policy did not walk into.
  const OrderedMap& before = *in.asMap();
  const OrderedMap& after = *out.asMap();
  EXPECT_EQ(after.find("keep")->asMap(), before.find("keep")->asMap());
  EXPECT_EQ(after.find("list")->asList(), before.find("list")->asList());
  EXPECT_EQ(after.find("top")->asMap()->find("kids")->asList()->items[1].asMap(),
            before.find("top")->asMap()->find("kids")->asList()->items[1].asMap());
  // A walk that changes nothing returns the root itself.
  DataValue untouched = tree(R"({"a":{"b":[{"c":{}}]},"kids":[{"d":1}]})");
  EXPECT_EQ(rewriteWalk(untouched, 0, policy).asMap(), untouched.asMap());
}

}  // namespace
}  // namespace crdforge
