#include "cel/formula.hpp"

#include <utility>

#include "data/literal.hpp"

namespace crdforge::cel {

Form constant(bool b) {
  static const Form t = std::make_shared<Formula>(Formula{Formula::True, {}, {}});
  static const Form f = std::make_shared<Formula>(Formula{Formula::False, {}, {}});
  return b ? t : f;
}

Form atom(DataValue schema) {
  return std::make_shared<Formula>(Formula{Formula::Atom, std::move(schema), {}});
}

Form fNot(const Form& a) {
  if (a->kind == Formula::True) return constant(false);
  if (a->kind == Formula::False) return constant(true);
  if (a->kind == Formula::Not) return a->kids[0];
  return std::make_shared<Formula>(Formula{Formula::Not, {}, {a}});
}

Form fJoin(bool conj, std::vector<Form> parts) {
  Formula::Kind self = conj ? Formula::And : Formula::Or;
  Formula::Kind unit = conj ? Formula::True : Formula::False;
  Formula::Kind zero = conj ? Formula::False : Formula::True;
  std::vector<Form> kept;
  for (const Form& p : parts) {
    if (p->kind == unit) continue;
    if (p->kind == zero) return p;
    if (p->kind == self) {
      kept.insert(kept.end(), p->kids.begin(), p->kids.end());
    } else {
      kept.push_back(p);
    }
  }
  if (kept.empty()) return constant(conj);
  if (kept.size() == 1) return kept[0];
  return std::make_shared<Formula>(Formula{self, {}, std::move(kept)});
}

Form fAnd(const Form& a, const Form& b) { return fJoin(true, {a, b}); }
Form fOr(const Form& a, const Form& b) { return fJoin(false, {a, b}); }

DataValue emit(const Form& f) {
  switch (f->kind) {
  case Formula::True:
    return anySchema();
  case Formula::False:
    return noSchema();
  case Formula::Atom:
    return f->atom;
  case Formula::Not:
    return single("not", emit(f->kids[0]));
  case Formula::And:
  case Formula::Or: {
    std::vector<DataValue> parts;
    for (const Form& k : f->kids) parts.push_back(emit(k));
    return single(f->kind == Formula::And ? "allOf" : "anyOf", listOf(std::move(parts)));
  }
  }
  return DataValue();
}

Pred constPred(bool b) { return Pred{constant(b), constant(!b), true}; }

Form defined(const Pred& p) { return p.total ? constant(true) : fOr(p.t, p.f); }

}  // namespace crdforge::cel
