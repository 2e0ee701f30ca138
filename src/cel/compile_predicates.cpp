// Comparisons, equalities, sizes and counts.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cel/compiler.hpp"
#include "data/literal.hpp"
#include "pattern/regex_text.hpp"
#include "text/utf8.hpp"

namespace crdforge::cel {

// ---- predicates ----
Pred Compiler::pred(const CelNode& e, const Scope& s) {
  if (++steps_ > 20000) refuse(CelStatus::Shape, "too large");
  switch (e.kind) {
  case CelKind::Bool:
    return constPred(e.boolValue);
  case CelKind::Not: {
    Pred a = pred(*e.kids[0], s);
    return Pred{a.f, a.t, a.total};
  }
  case CelKind::Conditional: {
    Pred c = pred(*e.kids[0], s), a = pred(*e.kids[1], s), b = pred(*e.kids[2], s);
    return Pred{fOr(fAnd(c.t, a.t), fAnd(c.f, b.t)), fOr(fAnd(c.t, a.f), fAnd(c.f, b.f)),
                c.total && a.total && b.total};
  }
  case CelKind::Binary:
    return binaryPred(e, s);
  case CelKind::Call:
    return callPred(e, s);
  case CelKind::Ident:
  case CelKind::Select:
    return boolLeaf(*value(e, s));
  default:
    break;
  }
  refuse(CelStatus::Shape, "not a condition");
}

// A boolean field read as a condition. Proof: it is true or false where present
// ({"const": true} / {"const": false} on a boolean), an error where absent; a field with
// a default is read branch by branch (select), the default being a literal.
Pred Compiler::boolLeaf(const Val& v) {
  if (v.kind == Val::Choice) return distribute(v, [&](const Val& x) { return boolLeaf(x); });
  if (v.kind == Val::Lit && v.lit->kind == CelKind::Bool) return constPred(v.lit->boolValue);
  if (v.kind != Val::Path || v.ty != Ty::Bool) refuse(CelStatus::Shape, "condition is not boolean");
  DataValue t = single("const", DataValue::boolean(true));
  DataValue f = single("const", DataValue::boolean(false));
  return Pred{atom(at(v.steps, std::move(t))), atom(at(v.steps, std::move(f))), v.steps.empty()};
}

Pred Compiler::binaryPred(const CelNode& e, const Scope& s) {
  const CelNode& l = *e.kids[0];
  const CelNode& r = *e.kids[1];
  switch (e.op) {
  case CelOp::And: {
    Pred a = pred(l, s), b = pred(r, s);
    return Pred{fAnd(a.t, b.t), fOr(a.f, b.f), a.total && b.total};
  }
  case CelOp::Or: {
    Pred a = pred(l, s), b = pred(r, s);
    return Pred{fOr(a.t, b.t), fAnd(a.f, b.f), a.total && b.total};
  }
  case CelOp::Eq:
  case CelOp::Ne: {
    Pred p = equality(l, r, s);
    return e.op == CelOp::Eq ? p : Pred{p.f, p.t, p.total};
  }
  case CelOp::Lt:
  case CelOp::Le:
  case CelOp::Gt:
  case CelOp::Ge: {
    // Put the literal on the right: "0 < self" is "self > 0".
    if (isNumberLit(l) && !isNumberLit(r)) return order(*value(r, s), flip(e.op), l);
    if (!isNumberLit(r)) refuse(CelStatus::Shape, "compares two values");
    return order(*value(l, s), e.op, r);
  }
  case CelOp::In:
    return membership(l, r, s);
  default:
    break;
  }
  refuse(CelStatus::Shape, "arithmetic as a condition");
}

CelOp Compiler::flip(CelOp op) {
  switch (op) {
  case CelOp::Lt:
    return CelOp::Gt;
  case CelOp::Le:
    return CelOp::Ge;
  case CelOp::Gt:
    return CelOp::Lt;
  default:
    return CelOp::Le;
  }
}

bool Compiler::isBoolExpr(const CelNode& n) {
  if (n.kind == CelKind::Bool || n.kind == CelKind::Not) return true;
  if (n.kind == CelKind::Call &&
      (n.text == "has" || n.text == "contains" || n.text == "startsWith" || n.text == "endsWith" ||
       n.text == "matches" || n.text == "all" || n.text == "exists")) {
    return true;
  }
  if (n.kind == CelKind::Binary) {
    return n.op == CelOp::And || n.op == CelOp::Or || n.op == CelOp::Eq || n.op == CelOp::Ne ||
           n.op == CelOp::Lt || n.op == CelOp::Le || n.op == CelOp::Gt || n.op == CelOp::Ge ||
           n.op == CelOp::In;
  }
  return false;
}

Pred Compiler::equality(const CelNode& l, const CelNode& r, const Scope& s) {
  // Between two conditions (has(a) == has(b), has(a) == false): equal truth values.
  if (isBoolExpr(l) || isBoolExpr(r)) {
    Pred a = pred(l, s), b = pred(r, s);
    return Pred{fOr(fAnd(a.t, b.t), fAnd(a.f, b.f)), fOr(fAnd(a.t, b.f), fAnd(a.f, b.t)),
                a.total && b.total};
  }
  if (l.kind == CelKind::Null || r.kind == CelKind::Null) {
    return nullEquality(l.kind == CelKind::Null ? r : l, s);
  }
  bool litLeft = !readsValue(l);
  if (!litLeft && readsValue(r)) return sameValue(*value(l, s), *value(r, s));
  const CelNode& litNode = litLeft ? l : r;
  ValPtr v = value(litLeft ? r : l, s);
  return equals(*v, litNode);
}

bool Compiler::readsValue(const CelNode& n) {
  return n.kind == CelKind::Ident || n.kind == CelKind::Select || n.kind == CelKind::Call ||
         n.kind == CelKind::Conditional || n.kind == CelKind::Binary || n.kind == CelKind::Index;
}

// The value equals the literal `k`.
Pred Compiler::equals(const Val& v, const CelNode& k) {
  switch (v.kind) {
  case Val::Choice:
    return distribute(v, [&](const Val& x) { return equals(x, k); });
  case Val::Lit:
    return constPred(literalEquals(*v.lit, k));
  case Val::Size:
  case Val::Count:
    return order(v, CelOp::Eq, k);
  case Val::Substr:
    return substringEquals(v, k);
  case Val::Case:
    return caseEquals(v, k);
  case Val::IntOf:
    return intOrder(v, CelOp::Eq, k);
  case Val::Path:
    break;
  default:
    refuse(CelStatus::Shape, "compares a list with a literal");
  }
  // Proof: a string equals a string literal exactly when it is that "const" (JSON
  // strings compare by code points, as CEL's do); an integer or a double equals a number
  // exactly when it lies in [k, k]; a boolean equals its "const".
  if (v.ty == Ty::String && k.kind == CelKind::String)
    return leafPred(v, single("const", DataValue::string(k.text)));
  if (v.ty == Ty::Bool && k.kind == CelKind::Bool)
    return leafPred(v, single("const", DataValue::boolean(k.boolValue)));
  if ((v.ty == Ty::Int && k.kind == CelKind::Int) ||
      (v.ty == Ty::Double && k.kind == CelKind::Double)) {
    return order(v, CelOp::Eq, k);
  }
  refuse(CelStatus::Shape, "compares values of different types or kinds");
}

// s.substring(i, j) == "t". Proof: substring fails unless 0 <= i <= j <= size(s) (in
// code points), else it is the code points i to j; so the equality holds when s starts
// with any i code points and then t, t being j - i code points long (which makes s at
// least j long), and is false when s is at least j long and does not.
Pred Compiler::substringEquals(const Val& v, const CelNode& k) {
  if (k.kind != CelKind::String) refuse(CelStatus::Shape, "compares a substring with a non-string");
  const Val& path = *v.a;
  DataValue longEnough = single("minLength", DataValue::integer(v.to));
  if (static_cast<int64_t>(countCodePoints(k.text)) != v.to - v.from) {
    return Pred{constant(false), atom(at(path.steps, std::move(longEnough))), false};
  }
  std::string re2 = "^(?s:.){" + std::to_string(v.from) + "}" + quoteRe2(k.text);
  DataValue fact = patternFact(re2);
  MapPtr no = NewOrderedMap();
  no->appendNew("minLength", DataValue::integer(v.to));
  no->appendNew("not", fact);
  return Pred{atom(at(path.steps, std::move(fact))),
              atom(at(path.steps, DataValue::map(std::move(no)))), false};
}

bool Compiler::literalOrder(const CelNode& a, CelOp op, const CelNode& k) {
  if (a.kind != CelKind::Int || k.kind != CelKind::Int) refuse(CelStatus::Shape, "orders literals");
  switch (op) {
  case CelOp::Lt:
    return a.intValue < k.intValue;
  case CelOp::Le:
    return a.intValue <= k.intValue;
  case CelOp::Gt:
    return a.intValue > k.intValue;
  case CelOp::Ge:
    return a.intValue >= k.intValue;
  default:
    return a.intValue == k.intValue;
  }
}

bool Compiler::literalEquals(const CelNode& a, const CelNode& b) {
  if (a.kind != b.kind) refuse(CelStatus::Shape, "compares literals of different types");
  switch (a.kind) {
  case CelKind::String:
    return a.text == b.text;
  case CelKind::Bool:
    return a.boolValue == b.boolValue;
  case CelKind::Null:
    return true;
  case CelKind::Int:
    return a.intValue == b.intValue;
  default:
    refuse(CelStatus::Shape, "compares literals");
  }
}

// value op k, for a numeric literal k.
Pred Compiler::order(const Val& v, CelOp op, const CelNode& k) {
  if (!isNumberLit(k)) refuse(CelStatus::Shape, "compares with a non-number");
  switch (v.kind) {
  case Val::Choice:
    return distribute(v, [&](const Val& x) { return order(x, op, k); });
  case Val::Size:
    return sizeOrder(*v.a, op, k);
  case Val::Count:
    return countOrder(v, op, k);
  case Val::Lit:
    return constPred(literalOrder(*v.lit, op, k));
  case Val::IntOf:
    return intOrder(v, op, k);
  case Val::Path:
    break;
  default:
    refuse(CelStatus::Shape, "orders a computed value");
  }
  if (v.ty != Ty::Int && v.ty != Ty::Double) refuse(CelStatus::Shape, "orders a non-number");
  // Proof: on a number, minimum/maximum/exclusiveMinimum/exclusiveMaximum are the four
  // orderings with k, exactly (k is exact in both validators, see numberValue); "==" is
  // [k, k]. CEL orders int and double by their numeric values.
  DataValue n = numberValue(k);
  MapPtr m = NewOrderedMap();
  switch (op) {
  case CelOp::Lt:
    m->appendNew("exclusiveMaximum", n);
    break;
  case CelOp::Le:
    m->appendNew("maximum", n);
    break;
  case CelOp::Gt:
    m->appendNew("exclusiveMinimum", n);
    break;
  case CelOp::Ge:
    m->appendNew("minimum", n);
    break;
  default:
    m->appendNew("minimum", n);
    m->appendNew("maximum", n);
    break;
  }
  return leafPred(v, DataValue::map(std::move(m)));
}

Compiler::Range Compiler::rangeOf(CelOp op, const CelNode& k) {
  if (k.kind != CelKind::Int) refuse(CelStatus::Shape, "compares a count with a non-int");
  int64_t c = k.intValue;
  constexpr int64_t kBig = int64_t{1} << 40;
  if (c > kBig || c < -kBig) refuse(CelStatus::Shape, "large bound");
  switch (op) {
  case CelOp::Lt:
    return {INT64_MIN, c - 1};
  case CelOp::Le:
    return {INT64_MIN, c};
  case CelOp::Gt:
    return {c + 1, INT64_MAX};
  case CelOp::Ge:
    return {c, INT64_MAX};
  default:
    return {c, c};
  }
}

// size() of a string, a list or a map, compared with an int.
// Proof: size() counts code points of a string (as minLength/maxLength do), items of a
// list (minItems/maxItems), keys of a map (minProperties/maxProperties); a size is never
// negative, so `size op k` is the range [lo, hi] cut to non-negative values. "!=" is
// the denial of "==", which leafPred forms.
Pred Compiler::sizeOrder(const Val& v, CelOp op, const CelNode& k) {
  if (v.kind == Val::Choice)
    return distribute(v, [&](const Val& x) { return sizeOrder(x, op, k); });
  if (v.kind == Val::Lit) {
    if (v.lit->kind == CelKind::String)
      return constPred(inRange(static_cast<int64_t>(countCodePoints(v.lit->text)), op, k));
    if (v.lit->kind == CelKind::List)
      return constPred(inRange(static_cast<int64_t>(v.lit->kids.size()), op, k));
    if (v.lit->kind == CelKind::Map && v.lit->kids.empty()) return constPred(inRange(0, op, k));
    refuse(CelStatus::Shape, "size of a literal");
  }
  if (v.kind == Val::Filter) return filterSize(v, op, k);
  if (v.kind != Val::Path) refuse(CelStatus::Shape, "size of a computed value");
  std::string_view minKey, maxKey;
  switch (v.ty) {
  case Ty::String:
    minKey = "minLength", maxKey = "maxLength";
    break;
  case Ty::List:
    minKey = "minItems", maxKey = "maxItems";
    break;
  case Ty::Map:
    minKey = "minProperties", maxKey = "maxProperties";
    break;
  default:
    refuse(CelStatus::Shape, "size of an object or scalar");
  }
  Range r = rangeOf(op, k);
  int64_t lo = r.lo < 0 ? 0 : r.lo;
  if (r.hi < lo) return leafPred(v, noSchema());
  if (v.ty == Ty::Map && prunesNull(valuesOf(v))) return prunedMapSize(v, lo, r.hi);
  MapPtr m = NewOrderedMap();
  if (lo > 0) m->appendNew(minKey, DataValue::integer(lo));
  if (r.hi != INT64_MAX) m->appendNew(maxKey, DataValue::integer(r.hi));
  return leafPred(v, DataValue::map(std::move(m)));
}

// The size of a map whose null values the server prunes counts the other values.
// Proof: "additionalProperties" alone applies to every value, so {"type": "null"} there
// says that no value counts (size 0) and its denial that one does (size 1 or more);
// other bounds would need to count values, which no keyword does.
Pred Compiler::prunedMapSize(const Val& v, int64_t lo, int64_t hi) {
  DataValue none = single("additionalProperties", typeOnly("null"));
  if (lo == 0 && hi == INT64_MAX) return leafPred(v, anySchema());
  if (lo == 0 && hi == 0) return leafPred(v, std::move(none));
  if (lo == 1 && hi == INT64_MAX) return leafPred(v, single("not", std::move(none)));
  refuse(CelStatus::Field, "the size of a map whose null values are pruned");
}

bool Compiler::inRange(int64_t n, CelOp op, const CelNode& k) {
  Range r = rangeOf(op, k);
  return n >= r.lo && n <= r.hi;
}

// How many of the parts hold, compared with an int.
// Proof: where every part is defined (D), each holds (T) or fails (F) and the sum is
// offset + the number that hold; "at most m hold" is "no m+1 of them all hold", one
// "not allOf" per subset of m+1; "at least m" is the denial of "at most m-1". Where a
// part is an error the sum is one, and the comparison with it: D is part of T and F.
Pred Compiler::countOrder(const Val& v, CelOp op, const CelNode& k) {
  Range r = rangeOf(op, k);
  int64_t lo = r.lo == INT64_MIN ? INT64_MIN : r.lo - v.offset;
  int64_t hi = r.hi == INT64_MAX ? INT64_MAX : r.hi - v.offset;
  std::vector<Form> d;
  bool total = true;
  for (const Pred& p : v.parts) {
    d.push_back(defined(p));
    total = total && p.total;
  }
  Form dom = fJoin(true, d);
  Form holds = fAnd(atLeast(v.parts, lo), atMost(v.parts, hi));
  return Pred{fAnd(dom, holds), fAnd(dom, fNot(holds)), total};
}

Form Compiler::atMost(const std::vector<Pred>& parts, int64_t m) {
  auto n = static_cast<int64_t>(parts.size());
  if (m >= n) return constant(true);
  if (m < 0) return constant(false);
  std::vector<Form> none;
  std::vector<size_t> pick;
  subsets(parts, static_cast<size_t>(m + 1), 0, pick, none);
  return fJoin(true, none);
}

Form Compiler::atLeast(const std::vector<Pred>& parts, int64_t m) {
  if (m == INT64_MIN || m <= 0) return constant(true);
  return fNot(atMost(parts, m - 1));
}

void Compiler::subsets(const std::vector<Pred>& parts, size_t size, size_t from,
                       std::vector<size_t>& pick, std::vector<Form>& out) {
  if (pick.size() == size) {
    std::vector<Form> all;
    for (size_t i : pick) all.push_back(parts[i].t);
    out.push_back(fNot(fJoin(true, all)));
    if (out.size() > 256) refuse(CelStatus::Shape, "too many combinations");
    return;
  }
  for (size_t i = from; i < parts.size(); ++i) {
    pick.push_back(i);
    subsets(parts, size, i + 1, pick, out);
    pick.pop_back();
  }
}

}  // namespace crdforge::cel
