// The three-valued reading of a rule: formulas over the value of a node, and a boolean
// subexpression as the pair of formulas where it is true and where it is false.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "data/data_value.hpp"

namespace crdforge::cel {

struct Formula;
using Form = std::shared_ptr<const Formula>;

struct Formula {
  enum Kind { True, False, Atom, And, Or, Not } kind;
  DataValue atom;  // Atom: a schema
  std::vector<Form> kids;
};

Form constant(bool b);

Form atom(DataValue schema);

Form fNot(const Form& a);

// And (conj) or Or: constants fold, nested ones of the same kind flatten.
Form fJoin(bool conj, std::vector<Form> parts);

Form fAnd(const Form& a, const Form& b);
Form fOr(const Form& a, const Form& b);

// The schema of a formula: allOf, anyOf and not, with {} for true and {"not": {}} for
// false.
// A formula shares what it reads twice, but its schema spells each place out, so the
// schema of a formula can be exponentially larger than the formula. `budget` is what the
// schemas of one rule may still cost in text, roughly in bytes; nullopt when this one
// would cost more (what is left of the budget is then undefined).
std::optional<DataValue> emit(const Form& f, size_t& budget);

// A boolean subexpression read three ways: T where true, F where false. `total`: T or F
// holds on every value the schema accepts (the subexpression cannot fail).
struct Pred {
  Form t, f;
  bool total = false;
};

Pred constPred(bool b);

Form defined(const Pred& p);

}  // namespace crdforge::cel
