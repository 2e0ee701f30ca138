// Lists made by filter() and map() over the items of a list field, read where the rule
// reads them: their size against a number, the all() and exists() macros over them, and
// membership of a literal. Each comes down to facts about every item or some item
// ("items", "contains"), which is why only these uses are read.
//
// filter(x, p) and map(x, e) evaluate p or e on every item, in order; an error on one
// item is an error of the whole list. So every fact below carries D, "items" of where the
// item's p or e is defined, beside what it says of the items.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cel/compiler.hpp"
#include "data/literal.hpp"

namespace crdforge::cel {

namespace {

// FACT about the list, with "items": D where D is not always true.
DataValue withDefinedItems(Compiler& c, const Form& defined, DataValue fact) {
  if (defined->kind == Formula::True) return fact;
  return single("allOf", listOf({single("items", c.emitted(defined)), std::move(fact)}));
}

}  // namespace

// Where the value `v` of an item can be read (its definedness), over the item.
Form Compiler::definedValue(const Val& v) {
  switch (v.kind) {
  case Val::Lit:
    return constant(true);
  case Val::Path:
    return v.steps.empty() ? constant(true) : leafPred(v, anySchema()).t;
  case Val::Choice:
    return fOr(fAnd(v.cond.t, definedValue(*v.a)), fAnd(v.cond.f, definedValue(*v.b)));
  default:
    refuse(CelStatus::Shape, "map() to a computed value");
  }
}

// l.filter(x, p).all(y, q) and .exists(y, q). Proof: the filtered list holds the items on
// which p is true, in order, so all() over it is true when every item has p false or p
// and q true, and false when every p is defined and some item has p true and q false
// (that false absorbs errors of q elsewhere, not of p, whose error fails the filter
// first); exists() is the dual. q is read over the item, under its own variable.
Pred Compiler::filteredQuantifier(const Val& f, const CelNode& e) {
  const Val& list = *f.a;
  Scope item = itemScope(list, e.arg(0).text);
  Pred q = pred(e.arg(1), item);
  const Pred& p = f.cond;
  Form every = fOr(p.f, fAnd(p.t, e.text == "all" ? q.t : q.f));
  Form one = fAnd(p.t, e.text == "all" ? q.f : q.t);
  DataValue forEvery = single("items", emitted(every));
  DataValue forOne = withDefinedItems(*this, defined(p), single("contains", emitted(one)));
  bool all = e.text == "all";
  return Pred{atom(at(list.steps, all ? std::move(forEvery) : std::move(forOne))),
              atom(at(list.steps, all ? std::move(forOne) : std::move(forEvery))), false};
}

// l.map(x, e).all(y, q) and .exists(y, q). Proof: the mapped list holds e of each item, so
// q over it is q with y standing for e, read over the item (the scope's alias); all() is
// true when every e is defined and q true of it, false when every e is defined and q is
// false of one; exists() the dual.
Pred Compiler::mappedQuantifier(const Val& m, const CelNode& e) {
  const Val& list = *m.a;
  Scope item = itemScope(list, m.var);
  Scope mapped{e.arg(0).text, nullptr, Ty::String, m.body, &item};
  Form d = definedValue(*value(*m.body, item));
  Pred q = pred(e.arg(1), mapped);
  bool all = e.text == "all";
  DataValue forEvery = single("items", emitted(fAnd(d, all ? q.t : q.f)));
  DataValue forOne = withDefinedItems(*this, d, single("contains", emitted(all ? q.f : q.t)));
  return Pred{atom(at(list.steps, all ? std::move(forEvery) : std::move(forOne))),
              atom(at(list.steps, all ? std::move(forOne) : std::move(forEvery))), false};
}

// k in l.map(x, e). Proof: as exists(y, y == k) over the mapped list.
Pred Compiler::mappedMembership(const Val& m, const CelNode& k) {
  const Val& list = *m.a;
  Scope item = itemScope(list, m.var);
  ValPtr v = value(*m.body, item);
  Form d = definedValue(*v);
  Pred eq = equals(*v, k);
  return Pred{atom(at(list.steps, withDefinedItems(*this, d, single("contains", emitted(eq.t))))),
              atom(at(list.steps, single("items", emitted(fAnd(d, eq.f))))), false};
}

// size(l.filter(x, p)) against an int: the number of items on which p is true.
// Proof: with every p defined, "none" is "items" of not p, "at least one" is "contains"
// of p, and "at most one" is atMostOne; the ranges that these and their denials bound
// are read, no other (a count beyond one has no keyword before draft 2019-09).
Pred Compiler::filterSize(const Val& f, CelOp op, const CelNode& k) {
  const Val& list = *f.a;
  Range r = rangeOf(op, k);
  int64_t lo = r.lo < 0 ? 0 : r.lo, hi = r.hi;
  const Form& p = f.cond.t;
  DataValue none = single("items", emitted(fNot(p)));
  DataValue some = single("contains", emitted(p));
  DataValue holds;
  if (hi < lo) {
    holds = noSchema();
  } else if (lo == 0 && hi == INT64_MAX) {
    holds = anySchema();
  } else if (lo == 0 && hi == 0) {
    holds = none;
  } else if (lo == 1 && hi == INT64_MAX) {
    holds = some;
  } else if (lo == 0 && hi == 1) {
    holds = atMostOne(list, p);
  } else if (lo == 1 && hi == 1) {
    holds = single("allOf", listOf({some, atMostOne(list, p)}));
  } else if (lo == 2 && hi == INT64_MAX) {
    holds = single("not", atMostOne(list, p));
  } else {
    refuse(CelStatus::Shape, "counts filtered items past one");
  }
  Form d = defined(f.cond);
  return Pred{atom(at(list.steps, withDefinedItems(*this, d, holds))),
              atom(at(list.steps, withDefinedItems(*this, d, single("not", holds)))), false};
}

// At most one item of the list satisfies P, for a list of at most N items (its
// "maxItems", which the node's schema checks). Proof: two items i < j satisfy P exactly
// when, for some i < N - 1, item i satisfies P and some item after it does; so at most
// one does when, for every such i, item i does not ("items" as a list, {} before it) or no
// item after it does ("additionalItems" past i + 1 positions). A shorter list meets the
// first through the positions it lacks.
DataValue Compiler::atMostOne(const Val& list, const Form& p) {
  const DataValue* max = list.schema->find("maxItems");
  constexpr int64_t kMaxPositions = 16;
  if (!max || max->kind() != DataKind::Int || max->asInt() > kMaxPositions)
    refuse(CelStatus::Shape, "at most one filtered item of a list without a small maxItems");
  if (max->asInt() < 2) return anySchema();
  // not P is written twice for each position: each copy is emitted where it stands, so
  // that the rule's budget pays for every one.
  Form notP = fNot(p);
  std::vector<DataValue> each;
  for (int64_t i = 0; i + 1 < max->asInt(); ++i) {
    std::vector<DataValue> upTo(static_cast<size_t>(i), anySchema());
    upTo.push_back(emitted(notP));
    MapPtr after = NewOrderedMap();
    after->appendNew("items",
                     listOf(std::vector<DataValue>(static_cast<size_t>(i + 1), anySchema())));
    after->appendNew("additionalItems", emitted(notP));
    each.push_back(single("anyOf", listOf({single("items", listOf(std::move(upTo))),
                                           DataValue::map(std::move(after))})));
  }
  return each.size() == 1 ? each[0] : single("allOf", listOf(std::move(each)));
}

}  // namespace crdforge::cel
