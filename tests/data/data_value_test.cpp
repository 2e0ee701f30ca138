// DataValue and OrderedMap: value semantics for scalars, reference semantics for
// containers, insertion order, and destruction of very deep trees.
#include "data/data_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/ordered_map.hpp"

namespace crdforge {
namespace {

// Every length around the word sizes, and a difference at every position: the words
// overlap in the middle, and a byte that neither word covers would pass unseen.
TEST(DataValue, EqualBytesSeesADifferenceAtEveryPositionOfEveryLength) {
  for (size_t n = 0; n <= 24; ++n) {
    const std::string a(n, 'k');
    std::string b = a;
    EXPECT_TRUE(equalBytes(a.data(), b.data(), n)) << n;
    for (size_t i = 0; i < n; ++i) {
      b[i] = 'x';
      EXPECT_FALSE(equalBytes(a.data(), b.data(), n)) << n << " at " << i;
      b[i] = 'k';
    }
  }
}

TEST(DataValue, StringsInlineAndOnTheHeapCopyAsValues) {
  for (std::string text :
       {std::string(), std::string("short"), std::string(14, 'w'), std::string(15, 'x'),
        std::string(16, 'y'), std::string(1000, 'z'), std::string("a\0b", 3)}) {
    DataValue a = DataValue::string(text);
    DataValue b = a;
    DataValue c = std::move(a);
    EXPECT_EQ(b.asString(), text);
    EXPECT_EQ(c.asString(), text);
    EXPECT_EQ(c.isInlineString(), text.size() <= DataValue::kInlineMax);
  }
}

TEST(DataValue, AnUnownedStringRefersToItsBytesOnlyPastTheInlineSize) {
  // The value's bytes beside a borrowed text: up to kInlineMax it is a copy, past it the
  // value is the text's own address, and a copy of that owns bytes of its own.
  for (size_t n :
       {size_t{0}, size_t{1}, DataValue::kInlineMax, DataValue::kInlineMax + 1, size_t{70000}}) {
    SCOPED_TRACE(n);
    std::string text(n, 'u');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    DataValue v = DataValue::unownedString(text);
    ASSERT_EQ(v.asString(), text);
    EXPECT_EQ(v.asString().data() == text.data(), n > DataValue::kInlineMax);
    DataValue copy = v;
    EXPECT_NE(copy.asString().data(), text.data());
    EXPECT_EQ(copy.asString(), text);
  }
}

TEST(DataValue, TimestampsKeepEveryFieldThroughCopies) {
  // The fields at the ends of their ranges, offsets east and west of UTC included: the
  // value keeps them packed in its payload.
  const Timestamp cases[] = {
      {},
      {2001, 12, 14, 21, 59, 43, 100000000, -5 * 3600},
      {9999, 12, 31, 23, 59, 59, 999999999, 24 * 3600 + 60 * 60},
      {0, 1, 1, 0, 0, 0, 1, -(24 * 3600 + 60 * 60)},
      {-32768, 2, 29, 12, 30, 0, 0, 5 * 3600 + 30 * 60},
      {32767, 7, 4, 1, 2, 3, 4, -60},
  };
  for (const Timestamp& t : cases) {
    SCOPED_TRACE(t.year);
    DataValue v = DataValue::timestamp(t);
    DataValue copy = v;
    DataValue moved = std::move(v);
    EXPECT_EQ(copy.asTimestamp(), t);
    EXPECT_EQ(moved.asTimestamp(), t);
    EXPECT_EQ(moved.kind(), DataKind::Timestamp);
  }
}

TEST(DataValue, HeapContainersCountTheirReferencesToTheLast) {
  // Copies, moves and assignments over a held reference each leave the count right: the
  // container lives as long as one reference does (sanitizer builds see a leak or a
  // use after free otherwise).
  ListPtr list = newList();
  list->items.push_back(DataValue::string(std::string(40, 'l')));
  MapPtr map = NewOrderedMap();
  map->Set("list", DataValue::list(list));
  EXPECT_EQ(list.use_count(), 2);
  EXPECT_EQ(map.use_count(), 1);
  {
    DataValue a = DataValue::map(map);
    DataValue b = a;
    DataValue c = std::move(b);
    EXPECT_EQ(map.use_count(), 3);
    b = c;
    c = a;
    a = a;
    EXPECT_EQ(map.use_count(), 4);
    c = DataValue::integer(1);
    EXPECT_EQ(map.use_count(), 3);
    MapPtr other = NewOrderedMap();
    MapPtr held = map;
    held = other;
    EXPECT_EQ(map.use_count(), 3);
    EXPECT_EQ(other.use_count(), 2);
    held.reset();
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_FALSE(held);
  }
  EXPECT_EQ(map.use_count(), 1);
  ListPtr kept = map->find("list")->asList();
  map.reset();
  list.reset();
  // The mapping went with its last reference, and with it one of the list's.
  ASSERT_EQ(kept.use_count(), 1);
  EXPECT_EQ(kept->items[0].asString(), std::string(40, 'l'));
}

// Copying a DataValue that holds a container copies the handle, not the content: what is written
// through b and lb must show through a and la.
TEST(DataValue, ContainersAreSharedByReference) {
  MapPtr m = NewOrderedMap();
  DataValue a = DataValue::map(m);
  DataValue b = a;
  b.asMap()->Set("k", DataValue::integer(1));
  EXPECT_TRUE(a.asMap()->Has("k"));
  ListPtr l = newList();
  DataValue la = DataValue::list(l);
  DataValue lb = la;
  lb.asList()->items.push_back(DataValue());
  EXPECT_EQ(la.asList()->items.size(), 1u);
}

// Four calls of Set leave three entries: the second "b" replaces the value 1 with 3 but stays at
// the front, ahead of "a".
TEST(OrderedMap, SetKeepsFirstPositionAndGetReportsPresence) {
  MapPtr m = NewOrderedMap();
  m->Set("b", DataValue::integer(1));
  m->Set("a", DataValue::integer(2));
  m->Set("b", DataValue::integer(3));
  m->Set("n", DataValue());
  ASSERT_EQ(m->Len(), 3u);
  EXPECT_EQ(m->Keys(), (std::vector<std::string_view>{"b", "a", "n"}));
  EXPECT_EQ(m->Get("b").first.asInt(), 3);
  // A stored null and a missing key can't be told apart by the value alone, so callers need the
  // second member of the pair.
  auto [nullValue, present] = m->Get("n");
  EXPECT_TRUE(nullValue.isNull());
  EXPECT_TRUE(present);
  EXPECT_FALSE(m->Get("missing").second);
  EXPECT_FALSE(m->Has("missing"));
}

TEST(OrderedMap, KeysInlineAndOnTheHeapKeepTheirBytes) {
  // Besides the lengths, the keys cover the empty key, a zero byte in the middle and bytes of
  // 0xff, so lookups must go by length and raw bytes. Each key is stored as its own value to show
  // at once if two were mixed up.
  const std::string keys[] = {
      std::string(),         std::string(14, 'a'),      std::string(15, 'b'),
      std::string(300, 'c'), std::string("k\0\xff", 3), std::string(20, '\xff')};
  MapPtr m = NewOrderedMap();
  for (const std::string& k : keys) m->Set(k, DataValue::string(k));
  // Growing the entries moves every key; look them all up again afterwards.
  for (int i = 0; i < 100; ++i) m->Set("filler" + std::to_string(i), DataValue());
  for (const std::string& k : keys) {
    SCOPED_TRACE(k.size());
    const DataValue* v = m->find(k);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->asString(), k);
  }
  size_t i = 0;
  // The fillers came later, so the six keys must still hold the first six places.
  for (const std::string& k : keys) EXPECT_EQ(m->entries()[i++].key.view(), k);
}

TEST(OrderedMap, LargeMapsFindEveryKeyThroughTheIndex) {
  MapPtr m = NewOrderedMap();
  for (int i = 0; i < 1000; ++i) m->Set("key" + std::to_string(i), DataValue::integer(i));
  // The second pass writes to existing keys only, so the length must stay 1000. The negated value
  // tells the new write from the old one for each i but 0.
  for (int i = 0; i < 1000; ++i) m->Set("key" + std::to_string(i), DataValue::integer(-i));
  ASSERT_EQ(m->Len(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const DataValue* v = m->find("key" + std::to_string(i));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->asInt(), -i);
    EXPECT_EQ(m->entries()[static_cast<size_t>(i)].key, "key" + std::to_string(i));
  }
  EXPECT_EQ(m->find("key1000"), nullptr);
}

TEST(OrderedMap, AMappingMadeForItsSizeGrowsPastItOnTheHeapAndInAnArena) {
  // The entries of a mapping made for n follow it, after the word of the index past 16;
  // filled beyond n they move out to an array of their own, the index kept or built.
  // Every shape is checked for order, lookups, misses and repeats on both sides of the
  // move, with keys long enough to live out of line among short ones.
  ValueArena arena;
  for (bool inArena : {false, true}) {
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{40}}) {
      for (size_t filled : {capacity, capacity + 1, 3 * capacity + 20}) {
        SCOPED_TRACE(std::to_string(inArena) + " " + std::to_string(capacity) + " " +
                     std::to_string(filled));
        std::optional<ValueArenaScope> scope;
        if (inArena) scope.emplace(arena);
        auto key = [](size_t i) {
          return i % 3 == 0 ? "a key long enough to live apart " + std::to_string(i)
                            : "k" + std::to_string(i);
        };
        MapPtr m = NewOrderedMap(capacity);
        for (size_t i = 0; i < filled; ++i) {
          m->Set(key(i), DataValue::integer(static_cast<int64_t>(i)));
          // A repeat right away, before and after the entries move.
          m->Set(key(i / 2), DataValue::integer(-static_cast<int64_t>(i / 2)));
        }
        ASSERT_EQ(m->Len(), filled);
        size_t position = 0;
        for (const auto& e : m->entries()) EXPECT_EQ(e.key.view(), key(position++));
        for (size_t i = 0; i < filled; ++i) {
          const DataValue* v = m->find(key(i));
          ASSERT_NE(v, nullptr);
          EXPECT_EQ(v->asInt(),
                    i < (filled + 1) / 2 ? -static_cast<int64_t>(i) : static_cast<int64_t>(i));
        }
        EXPECT_EQ(m->find(key(filled)), nullptr);
        EXPECT_EQ(m->find("k"), nullptr);
      }
      arena.reset();
    }
  }
}

TEST(DataValue, DeepTreesAreDestroyedWithoutDeepRecursion) {
  // A million levels would overflow any stack if destruction recursed per level.
  DataValue root = DataValue::map(NewOrderedMap());
  // A second handle that walks down to the innermost container while root keeps hold of the top.
  DataValue cur = root;
  for (int i = 0; i < 1000000; ++i) {
    // Starts with a list under the root mapping and then alternates, so destruction has to cross
    // from each kind into the other.
    DataValue next = (i % 2) ? DataValue::map(NewOrderedMap()) : DataValue::list(newList());
    if (cur.isMap()) {
      cur.asMap()->Set("k", next);
    } else {
      cur.asList()->items.push_back(next);
    }
    cur = next;
  }
  // Lets go of the innermost container first, so that root is the only owner left and the next
  // line frees the whole chain from the top.
  cur = DataValue();
  root = DataValue();
  SUCCEED();
}

TEST(DataValue, DestroyingATreeLeavesSharedSubtreesWhole) {
  // Wide and deep around a subtree that is also held elsewhere: freeing the tree walks
  // its own containers only, and the shared one keeps every child.
  DataValue shared = DataValue::list(newList());
  for (int i = 0; i < 3; ++i) shared.asList()->items.push_back(DataValue::map(NewOrderedMap()));
  shared.asList()->items[1].asMap()->Set("leaf",
                                         DataValue::string("a string past the inline size"));
  {
    DataValue root = DataValue::map(NewOrderedMap());
    for (int i = 0; i < 3; ++i) {
      DataValue branch = DataValue::list(newList());
      branch.asList()->items.push_back(DataValue::integer(i));
      // The same list goes into three branches, so together with the outer handle it has four
      // owners until the block ends.
      branch.asList()->items.push_back(shared);
      branch.asList()->items.push_back(DataValue::map(NewOrderedMap()));
      root.asMap()->Set("b" + std::to_string(i), branch);
    }
  }
  // Each of the three branches must have given up its reference exactly once, which leaves the
  // handle of this test as the only owner.
  ASSERT_EQ(shared.asList().use_count(), 1);
  ASSERT_EQ(shared.asList()->items.size(), 3u);
  // Reads a long string inside the shared list, to show that its grandchildren survived as well as
  // the list itself.
  EXPECT_EQ(shared.asList()->items[1].asMap()->find("leaf")->asString(),
            "a string past the inline size");
}

}  // namespace
}  // namespace crdforge
