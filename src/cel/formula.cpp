/*
 * Builds formulas over schemas out of shared, immutable nodes and then spells them out as one JSON
 * Schema. The joining functions simplify while they build, which keeps constants and needless
 * nesting out of what emit() has to write. emit() walks the formula recursively and charges one
 * budget, passed by reference, before it builds each piece; the first piece that does not fit ends
 * the whole walk with nullopt.
 */
#include "cel/formula.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "data/literal.hpp"
#include "data/ordered_map.hpp"

namespace crdforge::cel {

// The two constants are made once and shared by every caller.
Form constant(bool b) {
  static const Form t = std::make_shared<Formula>(Formula{Formula::True, {}, {}});
  static const Form f = std::make_shared<Formula>(Formula{Formula::False, {}, {}});
  return b ? t : f;
}

// The schema is not looked into: one that accepts everything remains an Atom and does not fold
// like True.
Form atom(DataValue schema) {
  return std::make_shared<Formula>(Formula{Formula::Atom, std::move(schema), {}});
}

Form fNot(const Form& a) {
  if (a->kind == Formula::True) return constant(false);
  if (a->kind == Formula::False) return constant(true);
  // A double negation unwraps to the inner formula. And and Or are wrapped as they are, not turned
  // into each other.
  if (a->kind == Formula::Not) return a->kids[0];
  return std::make_shared<Formula>(Formula{Formula::Not, {}, {a}});
}

Form fJoin(bool conj, std::vector<Form> parts) {
  Formula::Kind self = conj ? Formula::And : Formula::Or;
  // The unit leaves a join unchanged and is dropped; the zero decides it alone and is returned at
  // once. So And of True, p and And(q, r) becomes And(p, q, r), while one False makes it False.
  Formula::Kind unit = conj ? Formula::True : Formula::False;
  Formula::Kind zero = conj ? Formula::False : Formula::True;
  std::vector<Form> kept;
  for (const Form& p : parts) {
    if (p->kind == unit) continue;
    if (p->kind == zero) return p;
    if (p->kind == self) {
      // One level is enough for a node made here, since its own kids were flattened when it was
      // joined.
      kept.insert(kept.end(), p->kids.begin(), p->kids.end());
    } else {
      kept.push_back(p);
    }
  }
  // With nothing left, And is true and Or is false, which is the value of conj itself.
  if (kept.empty()) return constant(conj);
  if (kept.size() == 1) return kept[0];
  return std::make_shared<Formula>(Formula{self, {}, std::move(kept)});
}

Form fAnd(const Form& a, const Form& b) { return fJoin(true, {a, b}); }
Form fOr(const Form& a, const Form& b) { return fJoin(false, {a, b}); }

namespace {

// What a schema costs in the text it is written as, roughly: every node a few bytes, every
// key and string its length. Explicit stack: an atom may be a deep path fact.
size_t textCost(const DataValue& root) {
  size_t cost = 0;
  std::vector<const DataValue*> stack{&root};
  while (!stack.empty()) {
    const DataValue* v = stack.back();
    stack.pop_back();
    // Numbers, booleans and nulls cost this much and no more. {"type": "null"} costs 16: 4 for the
    // map, 4 for the key, 4 + 4 for the string.
    cost += 4;
    if (v->isString()) {
      cost += v->asString().size();
    } else if (v->isList()) {
      for (const DataValue& item : v->asList()->items) stack.push_back(&item);
    } else if (v->isMap()) {
      for (const auto& e : v->asMap()->entries()) {
        cost += e.key.view().size();
        stack.push_back(&e.value);
      }
    }
  }
  return cost;
}

}  // namespace

std::optional<DataValue> emit(const Form& f, size_t& budget) {
  auto spend = [&budget](size_t cost) {
    // Compared before subtracting, because an unsigned budget would wrap around to a huge one.
    if (cost > budget) return false;
    budget -= cost;
    return true;
  };
  switch (f->kind) {
  case Formula::True:
    if (!spend(8)) return std::nullopt;
    return anySchema();
  case Formula::False:
    if (!spend(16)) return std::nullopt;
    return noSchema();
  case Formula::Atom:
    // A shared atom is written once per place it is read from, and paid for each time.
    if (!spend(textCost(f->atom))) return std::nullopt;
    return f->atom;
  case Formula::Not: {
    if (!spend(8)) return std::nullopt;
    auto inner = emit(f->kids[0], budget);
    if (!inner) return std::nullopt;
    return single("not", std::move(*inner));
  }
  case Formula::And:
  case Formula::Or: {
    // Pays for the join alone; the kids pay for themselves, so two atoms of 16 under an And cost
    // 44.
    if (!spend(12)) return std::nullopt;
    std::vector<DataValue> parts;
    for (const Form& k : f->kids) {
      auto part = emit(k, budget);
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
    }
    return single(f->kind == Formula::And ? "allOf" : "anyOf", listOf(std::move(parts)));
  }
  }
  return DataValue();
}

Pred constPred(bool b) { return Pred{constant(b), constant(!b), true}; }

// A total predicate is true or false on every accepted value, so the constant says the same as the
// Or and costs less text.
Form defined(const Pred& p) { return p.total ? constant(true) : fOr(p.t, p.f); }

}  // namespace crdforge::cel
