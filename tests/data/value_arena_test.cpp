// ValueArena: values made inside a scope live in its arena, keep their bytes and
// semantics, and go at once with the reset; outside a scope values are on the heap.
#include "data/value_arena.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"

namespace crdforge {
namespace {

TEST(ValueArena, HandsOutAlignedRoomAndGrowsPastAChunk) {
  ValueArena arena;
  char* last = nullptr;
  for (size_t i = 0; i < 10000; ++i) {
    auto* p = static_cast<char*>(arena.allocate(24, 8));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, 1, 24);
    EXPECT_NE(p, last);
    last = p;
  }
  void* big = arena.allocate(size_t{10} << 20, 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
  std::memset(big, 2, size_t{10} << 20);
  EXPECT_GE(arena.heldBytes(), size_t{10} << 20);
  arena.reset();
  EXPECT_LE(arena.heldBytes(), ValueArena::kKeepBytes);
  EXPECT_NE(arena.allocate(1, 1), nullptr);
}

TEST(ValueArena, ScopesNestAndEnd) {
  EXPECT_EQ(currentValueArena(), nullptr);
  ValueArena a;
  ValueArena b;
  {
    ValueArenaScope sa(a);
    EXPECT_EQ(currentValueArena(), &a);
    {
      ValueArenaScope sb(b);
      EXPECT_EQ(currentValueArena(), &b);
    }
    EXPECT_EQ(currentValueArena(), &a);
  }
  EXPECT_EQ(currentValueArena(), nullptr);
}

TEST(ValueArena, TreesInAnArenaBehaveAsOnTheHeap) {
  ValueArena arena;
  for (int round = 0; round < 3; ++round) {
    {
      ValueArenaScope scope(arena);
      MapPtr root = NewOrderedMap();
      std::string longKey(40, 'k');
      std::string longText(100, 't');
      for (int i = 0; i < 100; ++i) {
        ListPtr l = newList();
        l->items.push_back(DataValue::string(longText + std::to_string(i)));
        l->items.push_back(DataValue::integer(i));
        root->Set(longKey + std::to_string(i), DataValue::list(l));
      }
      root->Set("short", DataValue::string("x"));
      ASSERT_EQ(root->Len(), 101u);
      for (int i = 0; i < 100; ++i) {
        const DataValue* v = root->find(longKey + std::to_string(i));
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(v->isList());
        EXPECT_EQ(v->asList()->items[0].asString(), longText + std::to_string(i));
        DataValue copy = v->asList()->items[0];
        EXPECT_EQ(copy.asString(), longText + std::to_string(i));
      }
      root->Set(longKey + "0", DataValue::string(longText));
      EXPECT_EQ(root->find(longKey + "0")->asString(), longText);
      EXPECT_GT(arena.heldBytes(), 0u);
    }
    arena.reset();
  }
}

TEST(ValueArena, OutsideAScopeValuesStayOnTheHeap) {
  ValueArena arena;
  DataValue kept;
  {
    ValueArenaScope scope(arena);
    MapPtr m = NewOrderedMap();
    m->Set(std::string(30, 'a'), DataValue::string(std::string(30, 'b')));
    EXPECT_EQ(m->Len(), 1u);
  }
  // Made after the scope: the heap, so it outlives the reset.
  kept = DataValue::string(std::string(50, 'c'));
  MapPtr heap = NewOrderedMap();
  heap->Set(std::string(30, 'd'), DataValue::string(std::string(30, 'e')));
  arena.reset();
  EXPECT_EQ(kept.asString(), std::string(50, 'c'));
  EXPECT_EQ(heap->find(std::string(30, 'd'))->asString(), std::string(30, 'e'));
}

// A value kept for the process is made on the heap while a document's arena is current
// (HeapValueScope), goes into that arena's containers (which the arena checks of debug
// and sanitizer builds accept), and stays whole through the reset.
TEST(ValueArena, AValueKeptForTheProcessOutlivesTheArenaThatHoldsIt) {
  ValueArena arena;
  // Held as the process holds its kept values: never destroyed, so always reachable.
  static DataValue& kept = *new DataValue();
  {
    ValueArenaScope scope(arena);
    {
      HeapValueScope heap;
      EXPECT_EQ(currentValueArena(), nullptr);
      MapPtr m = NewOrderedMap();
      ListPtr inner = newList();
      inner->items.push_back(DataValue::string(std::string(40, 'i')));
      m->Set(std::string(30, 'k'), DataValue::list(std::move(inner)));
      kept = keepForProcess(DataValue::map(std::move(m)));
    }
    EXPECT_EQ(currentValueArena(), &arena);
    ASSERT_TRUE(kept.isMap());
    // Copies count nothing, of the value and of its parts.
    EXPECT_EQ(kept.asMap().use_count(), 0);
    const DataValue& part = *kept.asMap()->find(std::string(30, 'k'));
    EXPECT_EQ(part.asList().use_count(), 0);
    ListPtr holder = newList();
    holder->items.push_back(kept);
    holder->items.push_back(part);
    NewOrderedMap()->Set("k", kept);
  }
  arena.reset();
  {
    ValueArenaScope scope(arena);
    ListPtr reuse = newList();
    reuse->items.assign(64, DataValue::string(std::string(40, 'r')));
  }
  arena.reset();
  const DataValue& part = *kept.asMap()->find(std::string(30, 'k'));
  EXPECT_EQ(part.asList()->items[0].asString(), std::string(40, 'i'));
}

// Each part is kept once, however many paths lead to it: a tree of 64 levels whose lists
// each hold the level below twice has 2^64 paths.
TEST(ValueArena, KeepingForTheProcessVisitsASharedPartOnce) {
  DataValue level = DataValue::string(std::string(20, 'z'));
  for (int i = 0; i < 64; ++i) {
    ListPtr l = newList();
    l->items.push_back(level);
    l->items.push_back(level);
    level = DataValue::list(std::move(l));
  }
  static DataValue& kept = *new DataValue();
  kept = keepForProcess(std::move(level));
  const DataValue* at = &kept;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(at->isList());
    EXPECT_EQ(at->asList().use_count(), 0);
    at = &at->asList()->items[1];
  }
  EXPECT_EQ(at->asString(), std::string(20, 'z'));
}

#if CRDFORGE_ARENA_CHECKS
// Debug and sanitizer builds only: there a value made outside the arena that goes into
// one of its containers ends the process, instead of leaking without a trace.
TEST(ValueArenaDeathTest, AValueMadeOutsideNeverGoesIntoAContainerMadeInside) {
  struct Case {
    const char* name;
    DataValue (*outside)();
    const char* what;
  };
  const Case cases[] = {
      {"heap string", [] { return DataValue::string(std::string(40, 'x')); }, "a string"},
      {"heap list", [] { return DataValue::list(newList()); }, "a list"},
      {"heap mapping", [] { return DataValue::map(NewOrderedMap()); }, "a mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moved in: a copy made inside the scope would take arena room of its own (strings)
    // or share the heap container (lists, mappings).
    DataValue heap = c.outside();
    EXPECT_DEATH(
        {
          ValueArena arena;
          ValueArenaScope scope(arena);
          ListPtr list = newList();
          list->items.push_back(std::move(heap));
        },
        std::string(c.what) + " made outside a value arena");
    EXPECT_DEATH(
        {
          ValueArena arena;
          ValueArenaScope scope(arena);
          NewOrderedMap()->Set("k", std::move(heap));
        },
        std::string(c.what) + " made outside a value arena");
  }
  // Values that hold nothing of their own, and containers of the same arena, are fine.
  ValueArena arena;
  ValueArenaScope scope(arena);
  ListPtr list = newList();
  list->items.push_back(DataValue::string("short"));
  list->items.push_back(DataValue::string(std::string(40, 'y')));
  list->items.push_back(DataValue::map(NewOrderedMap()));
  NewOrderedMap()->Set("k", DataValue::list(list));
  EXPECT_EQ(list->items.size(), 3u);
}
#endif

}  // namespace
}  // namespace crdforge
