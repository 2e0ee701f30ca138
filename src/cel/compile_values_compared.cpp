// Comparisons that read a value through a call or against null: lowerAscii() and
// upperAscii() beside the text they were called on or a literal, int() of a text against
// a number, and a field against null.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cel/compiler.hpp"
#include "data/literal.hpp"
#include "pattern/regex_text.hpp"

namespace crdforge::cel {

namespace {

bool samePath(const Val& a, const Val& b) {
  if (a.kind != Val::Path || b.kind != Val::Path || a.steps.size() != b.steps.size()) return false;
  for (size_t i = 0; i < a.steps.size(); ++i) {
    if (a.steps[i].name != b.steps[i].name || a.steps[i].index != b.steps[i].index) return false;
  }
  return true;
}

}  // namespace

// x == null. Proof: a value the rules can read is never null. A field's null is absent to
// them (presentFact); the node, whose null the server never hands over, and the macro
// variables are not null either (items and map values that may be null are read nowhere,
// see itemsOf and typeOf). So x == null is false wherever x can be read (for a field,
// where has() is true) and an error elsewhere; a literal is null or not.
Pred Compiler::nullEquality(const CelNode& e, const Scope& s) {
  if (!readsValue(e)) return constPred(e.kind == CelKind::Null);
  if (e.kind == CelKind::Ident) {
    if (e.text != s.name || s.alias) refuse(CelStatus::Shape, "compares " + e.text + " with null");
    return constPred(false);
  }
  if (e.kind != CelKind::Select) refuse(CelStatus::Shape, "compares a computed value with null");
  ValPtr base = value(*e.kids[0], s);
  if (base->kind == Val::Path && base->ty == Ty::Map && isTrueAt(*valuesOf(*base), "nullable")) {
    refuse(CelStatus::Field, "the values of the map are nullable");
  }
  Pred has = presence(*base, e.text);
  return Pred{constant(false), has.t, false};
}

// Two values that both read the node. Proof for x == x.lowerAscii(): lowerAscii() turns
// each ASCII capital into its small letter and keeps every other code point, so the two
// are equal exactly when x holds no ASCII capital (a search for [A-Z] fails), and x must
// be readable for either; upperAscii() the same with [a-z].
Pred Compiler::sameValue(const Val& a, const Val& b) {
  const Val* text = &a;
  const Val* cased = &b;
  if (a.kind == Val::Case) std::swap(text, cased);
  if (cased->kind != Val::Case || !samePath(*text, *cased->a)) {
    refuse(CelStatus::Shape, "compares two values");
  }
  DataValue letter = patternFact(cased->upper ? "[a-z]" : "[A-Z]");
  return Pred{atom(at(text->steps, single("not", letter))), atom(at(text->steps, letter)),
              text->steps.empty()};
}

// x.lowerAscii() == "t". Proof: the call keeps every code point but the ASCII capitals,
// which become small letters, so its result is t exactly when x is t with any of t's
// letters in either case (caseFoldedRe2, anchored at both ends), and never when t has a
// capital (upperAscii(): the same with small letters).
Pred Compiler::caseEquals(const Val& v, const CelNode& k) {
  if (k.kind != CelKind::String) refuse(CelStatus::Shape, "compares a text with a non-string");
  std::optional<std::string> spelt = caseFoldedRe2(k.text, v.upper);
  if (!spelt) return leafPred(*v.a, noSchema());
  return leafPred(*v.a, patternFact("^" + *spelt + "$"));
}

// int(x) op k for an int k. Proof: int() of a text is Go's strconv.ParseInt in base 10,
// which fails on a text that is not a decimal integer within int64; decimalRangeRe2
// spells the texts it reads as an integer in a range. So the comparison holds where x is
// a decimal of the range `op k` gives, is false where x is a decimal of int64 outside
// it, and is an error elsewhere (and where x cannot be read).
Pred Compiler::intOrder(const Val& v, CelOp op, const CelNode& k) {
  if (k.kind != CelKind::Int) refuse(CelStatus::Shape, "compares int() with a non-int");
  Range r = rangeOf(op, k);
  const Val& text = *v.a;
  DataValue anyInt = patternFact(decimalRangeRe2(INT64_MIN, INT64_MAX));
  if (r.lo > r.hi) return Pred{constant(false), atom(at(text.steps, anyInt)), false};
  DataValue inRange = patternFact(decimalRangeRe2(r.lo, r.hi));
  MapPtr outside = NewOrderedMap();
  for (const auto& e : anyInt.asMap()->entries()) outside->appendNew(e.key, e.value);
  outside->appendNew("not", inRange);
  return Pred{atom(at(text.steps, std::move(inRange))),
              atom(at(text.steps, DataValue::map(std::move(outside)))), false};
}

}  // namespace crdforge::cel
