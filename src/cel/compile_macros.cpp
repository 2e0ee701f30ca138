// Membership, string calls, and the all() and exists() macros.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cel/compiler.hpp"
#include "data/literal.hpp"
#include "pattern/regex_text.hpp"
#include "text/utf8.hpp"

namespace crdforge::cel {

namespace {

std::string keyPattern(const DataValue& fact) {
  auto text = keyAssertion(fact);
  if (!text) refuse(CelStatus::Shape, text.error().text);
  return *text;
}

}  // namespace

// x in [literals], k in list, k in map.
Pred Compiler::membership(const CelNode& l, const CelNode& r, const Scope& s) {
  if (r.kind == CelKind::List) {
    // Proof: a value is in a list of literals when it equals one of them; the equalities
    // are exact (equals) and cannot fail once the value is there, so their "or" is too.
    ValPtr v = value(l, s);
    if (r.kids.empty()) return membershipEmpty(*v);
    bool texts = v->kind == Val::Path && v->ty == Ty::String;
    for (const auto& k : r.kids) texts = texts && k->kind == CelKind::String;
    if (texts) {
      // A string field among string literals: one "enum", the same "or" of consts.
      std::vector<DataValue> names;
      for (const auto& k : r.kids) names.push_back(DataValue::string(k->text));
      return leafPred(*v, single("enum", listOf(std::move(names))));
    }
    Pred acc = equals(*v, *r.kids[0]);
    for (size_t i = 1; i < r.kids.size(); ++i) {
      Pred b = equals(*v, *r.kids[i]);
      acc = Pred{fOr(acc.t, b.t), fAnd(acc.f, b.f), acc.total && b.total};
    }
    return acc;
  }
  if (l.kind != CelKind::String && l.kind != CelKind::Int)
    refuse(CelStatus::Shape, "membership of a non-literal");
  return memberOf(l, *value(r, s));
}

// k in v, for a literal k.
Pred Compiler::memberOf(const CelNode& k, const Val& v) {
  if (v.kind == Val::Choice) return distribute(v, [&](const Val& x) { return memberOf(k, x); });
  if (v.kind == Val::Lit && (v.lit->kind == CelKind::List || v.lit->kind == CelKind::Map) &&
      v.lit->kids.empty()) {
    return constPred(false);
  }
  if (v.kind == Val::Mapped) return mappedMembership(v, k);
  if (v.kind != Val::Path) refuse(CelStatus::Shape, "membership in a computed value");
  if ((v.ty == Ty::Map || v.ty == Ty::Object) && k.kind == CelKind::String) {
    // Proof: "in" on a map or an object asks whether the key is there, as has() does.
    return presence(v, k.text);
  }
  if (v.ty == Ty::List) {
    // Proof: "contains" holds when some item matches, the item equal to the literal.
    Ty item = typeOf(*itemsOf(v), "items");
    DataValue fact;
    if (item == Ty::String && k.kind == CelKind::String) {
      fact = single("const", DataValue::string(k.text));
    } else if (item == Ty::Int && k.kind == CelKind::Int) {
      MapPtr m = NewOrderedMap();
      m->appendNew("minimum", numberValue(k));
      m->appendNew("maximum", numberValue(k));
      fact = DataValue::map(std::move(m));
    } else {
      refuse(CelStatus::Shape, "membership across types");
    }
    return leafPred(v, single("contains", std::move(fact)));
  }
  refuse(CelStatus::Shape, "membership in a scalar");
}

Pred Compiler::membershipEmpty(const Val& v) {
  if (v.kind == Val::Path) return leafPred(v, noSchema());
  refuse(CelStatus::Shape, "membership in an empty list");
}

Pred Compiler::callPred(const CelNode& e, const Scope& s) {
  const std::string& f = e.text;
  if (f == "has" && !e.receiver) {
    const CelNode& sel = *e.kids[0];
    return presence(*value(*sel.kids[0], s), sel.text);
  }
  if (e.receiver && e.argCount() == 1 &&
      (f == "contains" || f == "startsWith" || f == "endsWith" || f == "matches")) {
    const CelNode& arg = e.arg(0);
    if (arg.kind != CelKind::String) refuse(CelStatus::Shape, f + "() of a non-literal");
    ValPtr v = value(*e.kids[0], s);
    return stringTest(*v, f, arg.text);
  }
  if (e.receiver && e.argCount() == 2 && (f == "all" || f == "exists")) return quantifier(e, s);
  refuse(CelStatus::Function, "calls " + f + "()");
}

// contains, startsWith, endsWith and matches with a literal argument.
// Proof: each is a search for an RE2 pattern: the quoted text anywhere, after "^",
// before "$" (the end of the text in RE2), or the rule's own pattern; see patternFact.
Pred Compiler::stringTest(const Val& v, const std::string& f, const std::string& arg) {
  if (v.kind == Val::Choice)
    return distribute(v, [&](const Val& x) { return stringTest(x, f, arg); });
  if (v.kind == Val::Lit) {
    if (v.lit->kind != CelKind::String) refuse(CelStatus::Shape, f + "() of a non-string");
    std::string_view t = v.lit->text;
    if (f == "contains") return constPred(t.find(arg) != std::string_view::npos);
    if (f == "startsWith") return constPred(t.starts_with(arg));
    if (f == "endsWith") return constPred(t.ends_with(arg));
    refuse(CelStatus::Shape, "matches() of a literal");
  }
  // Of a.lowerAscii() (or upperAscii()): the text spelt for a, each letter that the call
  // makes of a letter either way, and false where the text has a letter the call never
  // returns.
  const Val& text = v.kind == Val::Case ? *v.a : v;
  if (text.kind != Val::Path || text.ty != Ty::String || (v.kind == Val::Case && f == "matches"))
    refuse(CelStatus::Shape, f + "() of a non-string");
  std::optional<std::string> quoted =
      v.kind == Val::Case ? caseFoldedRe2(arg, v.upper) : quoteRe2(arg);
  if (!quoted) return leafPred(text, noSchema());
  std::string re2;
  if (f == "contains") re2 = *quoted;
  if (f == "startsWith") re2 = "^" + *quoted;
  if (f == "endsWith") re2 = *quoted + "$";
  if (f == "matches") re2 = arg;
  return leafPred(text, patternFact(re2));
}

// all() and exists() over a list (the items) or a map (the keys).
// Proof: all() is true when the body is true for every element and false when it is
// false for one (that false absorbs errors elsewhere), else an error; exists() is true
// when the body is true for one, false when false for all. For a list, "for every
// item" is "items" and "for one" is "contains"; for a map's keys, "propertyNames" and
// its double denial. The body is compiled over the element alone, so it may name only
// the macro's variable.
Pred Compiler::quantifier(const CelNode& e, const Scope& s) {
  if (e.arg(0).kind != CelKind::Ident) refuse(CelStatus::Shape, "macro variable is not a name");
  return quantify(*value(*e.kids[0], s), e);
}

// The macro `e` over `range`: a conditional's branches each (an error in the condition
// is one of the whole), an empty literal (all() true, exists() false), a filtered or
// mapped list (compile_lists.cpp), or a path.
Pred Compiler::quantify(const Val& range, const CelNode& e) {
  switch (range.kind) {
  case Val::Choice:
    return distribute(range, [&](const Val& x) { return quantify(x, e); });
  case Val::Lit:
    if ((range.lit->kind == CelKind::List || range.lit->kind == CelKind::Map) &&
        range.lit->kids.empty()) {
      return constPred(e.text == "all");
    }
    refuse(CelStatus::Shape, "macro over a literal");
  case Val::Filter:
    return filteredQuantifier(range, e);
  case Val::Mapped:
    return mappedQuantifier(range, e);
  case Val::Path:
    break;
  default:
    refuse(CelStatus::Shape, "macro over a computed value");
  }
  const CelNode& var = e.arg(0);
  Scope inner{var.text, nullptr, Ty::String};
  bool list = range.ty == Ty::List;
  if (list) {
    inner = itemScope(range, var.text);
  } else if (range.ty != Ty::Map) {
    refuse(CelStatus::Shape, "macro over a non-collection");
  }
  Pred body = pred(e.arg(1), inner);
  DataValue t = emitted(body.t), f = emitted(body.f);
  bool all = e.text == "all";
  if (!list && prunesNull(valuesOf(range))) {
    DataValue yes = all ? everyCountedKey(t) : someCountedKey(t);
    DataValue no = all ? someCountedKey(f) : everyCountedKey(f);
    return Pred{atom(at(range.steps, std::move(yes))), atom(at(range.steps, std::move(no))),
                range.steps.empty() && body.total};
  }
  auto forEvery = [&](DataValue x) {
    return list ? single("items", std::move(x)) : single("propertyNames", std::move(x));
  };
  auto forOne = [&](DataValue x) {
    return list ? single("contains", std::move(x))
                : single("not", single("propertyNames", single("not", std::move(x))));
  };
  DataValue yes = all ? forEvery(std::move(t)) : forOne(std::move(t));
  DataValue no = all ? forOne(std::move(f)) : forEvery(std::move(f));
  return Pred{atom(at(range.steps, std::move(yes))), atom(at(range.steps, std::move(no))),
              range.steps.empty() && body.total};
}

// The keys of a map whose null values the server prunes, which the macros do not see.
// Proof: "patternProperties" applies its schema to the value of every key its pattern
// matches (in a schema of its own, so no other keyword of the node takes part); the key
// fact as a pattern (keyPattern) thus says: every key outside FACT has a null value
// (every key the server keeps is in FACT), and its double denial that some key inside
// FACT has another value (some key the server keeps is in FACT).
DataValue Compiler::everyCountedKey(const DataValue& fact) {
  return nullValuesAt("^" + keyPattern(denied(fact)));
}

DataValue Compiler::someCountedKey(const DataValue& fact) {
  return single("not", nullValuesAt("^" + keyPattern(fact)));
}

// The denial of a fact, without a double "not".
DataValue Compiler::denied(const DataValue& fact) {
  const DataValue* once = soleNot(fact);
  return once ? *once : single("not", fact);
}

DataValue Compiler::nullValuesAt(const std::string& pattern) {
  return single("patternProperties", single(pattern, typeOnly("null")));
}

}  // namespace crdforge::cel
