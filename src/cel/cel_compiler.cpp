// compileCelRule: CEL rule to draft-07 keywords, by a three-valued reading of the rule.
//
// Every boolean subexpression e is read as a pair of formulas (T, F): T holds for the
// values on which e evaluates to true, F for those on which it evaluates to false; on the
// rest e is an error. The formulas are over the value of the node (or, inside a macro,
// over the element), and are exact on every value that the node's schema accepts: that
// schema is always checked beside them, so what it refuses never matters. The rule holds
// exactly where T(rule) holds, so T(rule) is what is written. The CEL operators combine
// pairs as the language defines them, errors included:
//   !a            T = F(a)                   F = T(a)
//   a && b        T = T(a) and T(b)          F = F(a) or F(b)     (false absorbs errors)
//   a || b        T = T(a) or T(b)           F = F(a) and F(b)    (true absorbs errors)
//   c ? a : b     T = T(c)T(a) or F(c)T(b)   F = T(c)F(a) or F(c)F(b)  (an error in c is one)
//   a == b (bool) T = T(a)T(b) or F(a)F(b)   F = T(a)F(b) or F(a)T(b)
// A value is read through a path of fields from the node (self.a.b); reading an absent
// field is an error, so a fact about the value at a path holds as
// {"required":[a],"properties":{a:{"required":[b],"properties":{b: FACT}}}} (`at`), and
// its denial as the same path around {"not": FACT}: both need every field present, so a
// value without them lies in neither, as the error it is. Each leaf fact below has its
// own proof sketch; it is exact on values of the leaf's declared type, which the node's
// schema checks.
//
// Refusals inside the compiler are thrown (Refusal) and turned into the result's status at
// the one entry point: a refusal is an answer, not a failure of the run.
#include "cel/cel_compiler.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cel/cel_parser.hpp"
#include "data/literal.hpp"
#include "pattern/pattern_translate.hpp"
#include "text/utf8.hpp"

namespace crdforge {

namespace {

struct Refusal {
  CelStatus status;
  std::string why;
};

[[noreturn]] void refuse(CelStatus status, std::string why) {
  throw Refusal{status, std::move(why)};
}

// ---- formulas ----

struct Formula;
using Form = std::shared_ptr<const Formula>;

struct Formula {
  enum Kind { True, False, Atom, And, Or, Not } kind;
  DataValue atom;  // Atom: a schema
  std::vector<Form> kids;
};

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

// And (conj) or Or: constants fold, nested ones of the same kind flatten.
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

// The schema of a formula: allOf, anyOf and not, with {} for true and {"not": {}} for
// false.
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

// A boolean subexpression read three ways: T where true, F where false. `total`: T or F
// holds on every value the schema accepts (the subexpression cannot fail).
struct Pred {
  Form t, f;
  bool total = false;
};

Pred constPred(bool b) { return Pred{constant(b), constant(!b), true}; }

Form defined(const Pred& p) { return p.total ? constant(true) : fOr(p.t, p.f); }

// ---- types and values ----

enum class Ty { String, Int, Double, Bool, List, Map, Object };

const OrderedMap* mapOf(const DataValue* v) { return v && v->isMap() ? v->asMap().get() : nullptr; }

bool isTrueAt(const OrderedMap& m, std::string_view key) {
  const DataValue* v = m.find(key);
  return v && v->kind() == DataKind::Bool && v->asBool();
}

// The type under which the server hands a value of schema `s` to CEL, refusing the
// schemas whose values it types loosely. `nullable` is allowed only for the node itself,
// whose null the server never hands over. (Defaults are the callers' business: a field's
// default is what a rule reads when the field was not sent; the node's own default passes
// its rules, or the server would have refused the definition, so where the node is
// absent the rule holds either way.)
Ty typeOf(const OrderedMap& s, const std::string& what, bool nullable = false) {
  if (!nullable && isTrueAt(s, "nullable")) refuse(CelStatus::Field, what + (" is nullable"));
  if (isTrueAt(s, "x-kubernetes-int-or-string")) {
    refuse(CelStatus::Field, what + (" is int-or-string"));
  }
  if (isTrueAt(s, "x-kubernetes-embedded-resource")) {
    refuse(CelStatus::Field, what + (" is an embedded resource"));
  }
  const DataValue* type = s.find("type");
  if (!type || !type->isString()) refuse(CelStatus::Field, what + (" has no type"));
  std::string_view t = type->asString();
  if (t == "string") return Ty::String;
  if (t == "integer") return Ty::Int;
  if (t == "number") return Ty::Double;
  if (t == "boolean") return Ty::Bool;
  if (t == "array") {
    if (!mapOf(s.find("items"))) refuse(CelStatus::Field, what + (" has no items schema"));
    return Ty::List;
  }
  if (t == "object") {
    if (isTrueAt(s, "x-kubernetes-preserve-unknown-fields")) {
      refuse(CelStatus::Field, what + (" keeps unknown fields"));
    }
    if (mapOf(s.find("properties"))) return Ty::Object;
    if (mapOf(s.find("additionalProperties"))) return Ty::Map;
    refuse(CelStatus::Field, what + (" has neither properties nor a value schema"));
  }
  refuse(CelStatus::Field, what + (" has an unknown type"));
}

// A value that a predicate can look at.
struct Val;
using ValPtr = std::shared_ptr<const Val>;

struct Val {
  enum Kind {
    Path,    // the root (self or the macro variable) through `steps`
    Lit,     // a literal
    Choice,  // cond ? a : b
    Count,   // offset + the number of `parts` that hold
    Size,    // size() of `a`
    Substr,  // a.substring(from, to)
  } kind = Path;
  // Path
  std::vector<std::string> steps;      // property names as written in the schema
  const OrderedMap* schema = nullptr;  // the leaf's schema; nullptr: a map key (a string)
  Ty ty = Ty::String;
  // Lit
  const CelNode* lit = nullptr;
  // Choice
  Pred cond;
  ValPtr a, b;
  // Count
  int64_t offset = 0;
  std::vector<Pred> parts;
  bool listCount = false;  // Count: the size of a filtered list literal
  // Substr
  int64_t from = 0, to = 0;
};

// The schema of a map's values.
const OrderedMap* valuesOf(const Val& map) {
  return mapOf(map.schema->find("additionalProperties"));
}

// The schema of a list's items, which the rules may read only where a default replaces no
// null item: such an item is the default to the server but null to a validator.
const OrderedMap* itemsOf(const Val& list) {
  const OrderedMap* items = mapOf(list.schema->find("items"));
  if (items->find("default")) refuse(CelStatus::Field, "the items of the list have a default");
  return items;
}

std::shared_ptr<Val> newVal(Val::Kind kind) {
  auto v = std::make_shared<Val>();
  v->kind = kind;
  return v;
}

// X when `fact` is {"not": X} and nothing more, else nullptr.
const DataValue* soleNot(const DataValue& fact) {
  return fact.isMap() && fact.asMap()->Len() == 1 ? fact.asMap()->find("not") : nullptr;
}

// `inner` and not null. A denial {"not": X} becomes {"not": {"anyOf": [null, X]}}.
DataValue notNullAnd(DataValue inner) {
  DataValue null = typeOnly("null");
  if (!inner.isMap())
    return single("allOf", listOf({single("not", std::move(null)), std::move(inner)}));
  const OrderedMap& m = *inner.asMap();
  if (!m.find("not")) {
    MapPtr out = NewOrderedMap();
    for (const auto& e : m.entries()) out->appendNew(e.key, e.value);
    out->appendNew("not", std::move(null));
    return DataValue::map(std::move(out));
  }
  if (const DataValue* denied = soleNot(inner))
    return single("not", single("anyOf", listOf({null, *denied})));
  return single("allOf", listOf({single("not", std::move(null)), std::move(inner)}));
}

// Field `name` present as the rules see it. The server prunes the null of a field that is
// not nullable and has no default before the rules run, so there a null is no field
// (`nullIsAbsent`); a nullable field keeps its null, and a default replaces one.
DataValue presentFact(const std::string& name, bool nullIsAbsent) {
  MapPtr m = NewOrderedMap();
  m->appendNew("required", listOf({DataValue::string(name)}));
  if (nullIsAbsent) m->appendNew("properties", single(name, single("not", typeOnly("null"))));
  return DataValue::map(std::move(m));
}

// Whether the server prunes a null in a field or map value of schema `s`.
bool prunesNull(const OrderedMap* s) {
  if (!s) return true;
  const DataValue* d = s->find("default");
  return !isTrueAt(*s, "nullable") && !(d && !d->isNull());
}

// FACT at the end of `steps`: every field on the way present and not null.
// Proof: "required" asks for the field, "properties" applies the rest to its value;
// with no steps it is FACT itself. A path only goes through fields that are not nullable
// (typeOf) and have no default (select reads those through a Choice whose condition is
// presentFact), so a null on the way is a field the server pruned: absent, an error.
DataValue at(const std::vector<std::string>& steps, size_t from, DataValue fact) {
  if (from == steps.size()) return fact;
  MapPtr m = NewOrderedMap();
  m->appendNew("required", listOf({DataValue::string(steps[from])}));
  m->appendNew("properties", single(steps[from], notNullAnd(at(steps, from + 1, std::move(fact)))));
  return DataValue::map(std::move(m));
}

// A fact about a path's leaf and its denial, both requiring the path. Exact because the
// leaf has its declared type wherever it is present (the node's schema checks it).
Pred leafPred(const Val& path, DataValue fact) {
  DataValue denial = single("not", fact);
  return Pred{atom(at(path.steps, 0, std::move(fact))), atom(at(path.steps, 0, std::move(denial))),
              path.steps.empty()};
}

// ---- literals ----

bool isNumberLit(const CelNode& n) {
  return n.kind == CelKind::Int || n.kind == CelKind::Uint || n.kind == CelKind::Double;
}

// A numeric literal as a JSON number, when both validators compare with it exactly:
// integers within 2^53 and finite doubles (JSON Schema compares numerically across
// integer and float, as the server's CEL does with cross-type numeric comparisons).
DataValue numberValue(const CelNode& n) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (n.kind == CelKind::Int) {
    if (std::fabs(static_cast<double>(n.intValue)) > kExact)
      refuse(CelStatus::Shape, "large literal");
    return DataValue::integer(n.intValue);
  }
  if (n.kind == CelKind::Uint) {
    if (static_cast<double>(n.uintValue) > kExact) refuse(CelStatus::Shape, "large literal");
    return DataValue::integer(static_cast<int64_t>(n.uintValue));
  }
  if (!std::isfinite(n.doubleValue)) refuse(CelStatus::Shape, "non-finite literal");
  return DataValue::floating(n.doubleValue);
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

// The RE2 spelling of the literal text `s`: every ASCII punctuation character escaped.
std::string quoteRe2(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    bool word =
        (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    if (u >= 0x21 && u < 0x7f && !word) out += '\\';
    out += c;
  }
  return out;
}

// {"pattern": P} with an RE2 pattern respelled for both validators.
// Proof: CEL's matches() and JSON Schema's "pattern" both search the whole string for a
// match anywhere; translateRe2Pattern gives a spelling that matches the same strings.
DataValue patternFact(const std::string& re2) {
  PatternTranslation p = translateRe2Pattern(re2);
  if (p.outcome != PatternOutcome::Respelled) {
    refuse(CelStatus::Shape, "pattern without an exact spelling: " + re2);
  }
  return single("pattern", DataValue::string(p.text));
}

// ---- the compiler ----

class Compiler {
 public:
  explicit Compiler(const OrderedMap& node) : node_(node) {}

  Pred rule(const CelNode& e) {
    Scope scope{"self", &node_, typeOf(node_, "the node", true)};
    return pred(e, scope);
  }

 private:
  struct Scope {
    std::string name;          // the one variable the expression may name
    const OrderedMap* schema;  // its schema; nullptr for a map key
    Ty ty;
  };

  // ---- values ----

  ValPtr value(const CelNode& e, const Scope& s) {
    switch (e.kind) {
    case CelKind::Ident: {
      if (e.text != s.name) refuse(CelStatus::Shape, "reads " + e.text);
      auto v = newVal(Val::Path);
      v->schema = s.schema;
      v->ty = s.ty;
      return v;
    }
    case CelKind::Select: {
      ValPtr base = value(*e.kids[0], s);
      return select(*base, e.text);
    }
    case CelKind::Null:
    case CelKind::Bool:
    case CelKind::Int:
    case CelKind::Uint:
    case CelKind::Double:
    case CelKind::String:
    case CelKind::List: {
      auto v = newVal(Val::Lit);
      v->lit = &e;
      return v;
    }
    case CelKind::Conditional: {
      auto v = newVal(Val::Choice);
      v->cond = pred(*e.kids[0], s);
      v->a = value(*e.kids[1], s);
      v->b = value(*e.kids[2], s);
      return v;
    }
    case CelKind::Call: {
      if (e.text == "size" &&
          ((e.receiver && e.argCount() == 0) || (!e.receiver && e.argCount() == 1))) {
        ValPtr inner = value(e.receiver ? *e.kids[0] : e.arg(0), s);
        if (inner->kind == Val::Count) {
          if (!inner->listCount) refuse(CelStatus::Shape, "size of a number");
          return inner;
        }
        auto v = newVal(Val::Size);
        v->a = inner;
        return v;
      }
      if (e.text == "filter" && e.receiver && e.argCount() == 2 &&
          e.kids[0]->kind == CelKind::List) {
        return filteredLiteral(e, s);
      }
      if (e.text == "substring" && e.receiver && e.argCount() == 2 &&
          e.arg(0).kind == CelKind::Int && e.arg(1).kind == CelKind::Int) {
        auto v = newVal(Val::Substr);
        v->a = value(*e.kids[0], s);
        v->from = e.arg(0).intValue;
        v->to = e.arg(1).intValue;
        if (v->a->kind != Val::Path || v->a->ty != Ty::String || v->from < 0 || v->to < v->from ||
            v->to > 4096) {
          refuse(CelStatus::Shape, "substring() of this form");
        }
        return v;
      }
      refuse(CelStatus::Function, "calls " + e.text + "()");
    }
    case CelKind::Binary:
      if (e.op == CelOp::Add) return sum(value(*e.kids[0], s), value(*e.kids[1], s));
      break;
    default:
      break;
    }
    refuse(CelStatus::Shape, "value of an unsupported form");
  }

  // self.f: a declared property (named as Kubernetes escapes it) or a key of a map.
  // For has() the field's value is not read, so only a default (which makes it present
  // whatever was sent) stops it.
  ValPtr select(const Val& base, const std::string& field, bool forHas = false) {
    if (base.kind != Val::Path || !base.schema) refuse(CelStatus::Shape, "selects from a non-path");
    const OrderedMap* child = nullptr;
    std::string name;
    if (base.ty == Ty::Object) {
      for (const auto& p : mapOf(base.schema->find("properties"))->entries()) {
        if (celPropertyName(p.key) == field && p.value.isMap()) {
          child = p.value.asMap().get();
          name = std::string(std::string_view(p.key));
        }
      }
      if (!child) refuse(CelStatus::Shape, "no property " + field);
    } else if (base.ty == Ty::Map) {
      child = valuesOf(base);
      name = field;
      // A default replaces a null map value, which a path would read as absent.
      if (!forHas && child->find("default")) {
        refuse(CelStatus::Field, "the values of the map have a default");
      }
    } else {
      refuse(CelStatus::Shape, "selects from a scalar");
    }
    auto v = std::make_shared<Val>(base);
    v->steps.push_back(name);
    v->schema = child;
    const DataValue* fallback = base.ty == Ty::Object ? child->find("default") : nullptr;
    if (forHas) {
      // Proof: a field with a default is present once the server has defaulted the
      // object, so has() is true wherever the object itself can be read.
      if (fallback) v->kind = Val::Lit;
      return v;
    }
    v->ty = typeOf(*child, "field " + name);
    if (!fallback) return v;
    // Proof: the server reads the default where the field was not sent, so the value is
    // has(field) ? field : default, which `distribute` reads branch by branch.
    auto c = newVal(Val::Choice);
    c->cond = leafPred(base, presentFact(name, true));
    c->a = v;
    auto d = newVal(Val::Lit);
    d->lit = literalOf(*fallback, v->ty, name);
    c->b = d;
    return c;
  }

  // A scalar default as a literal of the field's type.
  const CelNode* literalOf(const DataValue& d, Ty ty, const std::string& name) {
    auto n = std::make_unique<CelNode>();
    if (ty == Ty::String && d.isString()) {
      n->kind = CelKind::String;
      n->text = std::string(d.asString());
    } else if (ty == Ty::Bool && d.kind() == DataKind::Bool) {
      n->kind = CelKind::Bool;
      n->boolValue = d.asBool();
    } else if (ty == Ty::Int && d.kind() == DataKind::Int) {
      n->kind = CelKind::Int;
      n->intValue = d.asInt();
    } else if (ty == Ty::Double && (d.kind() == DataKind::Float || d.kind() == DataKind::Int)) {
      n->kind = CelKind::Double;
      n->doubleValue = d.kind() == DataKind::Float ? d.asFloat() : static_cast<double>(d.asInt());
    } else {
      refuse(CelStatus::Field, "field " + name + " has a default that is not a plain value");
    }
    synthetic_.push_back(std::move(n));
    return synthetic_.back().get();
  }

  // [c1, c2, ...].filter(x, x == true): the conditions that hold, so its size() counts
  // them. Proof: filter keeps the elements for which the body is true; with the body
  // "x == true" (or "x") that is an element that is true, and an element that is an error
  // makes the list literal, and so the whole, an error (the count's domain D).
  ValPtr filteredLiteral(const CelNode& e, const Scope& s) {
    const CelNode& var = e.arg(0);
    const CelNode& body = e.arg(1);
    auto isVar = [&](const CelNode& n) { return n.kind == CelKind::Ident && n.text == var.text; };
    auto isTrueLit = [](const CelNode& n) { return n.kind == CelKind::Bool && n.boolValue; };
    bool plain = isVar(body) || (body.kind == CelKind::Binary && body.op == CelOp::Eq &&
                                 ((isVar(*body.kids[0]) && isTrueLit(*body.kids[1])) ||
                                  (isTrueLit(*body.kids[0]) && isVar(*body.kids[1]))));
    if (var.kind != CelKind::Ident || !plain) refuse(CelStatus::Function, "calls filter()");
    auto c = newVal(Val::Count);
    c->listCount = true;
    for (const auto& k : e.kids[0]->kids) c->parts.push_back(pred(*k, s));
    if (c->parts.size() > 16) refuse(CelStatus::Shape, "too many terms");
    return c;
  }

  // The indicator of a conditional between 1 and 0 (or 0 and 1), and sums of them:
  // (has(a) ? 1 : 0) + (has(b) ? 1 : 0) counts the conditions that hold. A sum of at most
  // a few dozen ones cannot overflow.
  ValPtr indicator(const ValPtr& v) {
    if (v->kind == Val::Count) return v;
    if (v->kind == Val::Lit && v->lit->kind == CelKind::Int) {
      auto c = newVal(Val::Count);
      c->offset = v->lit->intValue;
      return c;
    }
    if (v->kind == Val::Choice && v->a->kind == Val::Lit && v->b->kind == Val::Lit &&
        v->a->lit->kind == CelKind::Int && v->b->kind == Val::Lit &&
        v->b->lit->kind == CelKind::Int) {
      int64_t x = v->a->lit->intValue, y = v->b->lit->intValue;
      auto c = newVal(Val::Count);
      if (x == 1 && y == 0) {
        c->parts.push_back(v->cond);
      } else if (x == 0 && y == 1) {
        c->parts.push_back(Pred{v->cond.f, v->cond.t, v->cond.total});
      } else {
        refuse(CelStatus::Shape, "arithmetic");
      }
      return c;
    }
    refuse(CelStatus::Shape, "arithmetic");
  }

  ValPtr sum(const ValPtr& l, const ValPtr& r) {
    ValPtr a = indicator(l), b = indicator(r);
    auto c = std::make_shared<Val>(*a);
    if (std::abs(b->offset) > 1000 || std::abs(c->offset) > 1000)
      refuse(CelStatus::Shape, "arithmetic");
    c->offset += b->offset;
    c->parts.insert(c->parts.end(), b->parts.begin(), b->parts.end());
    if (c->parts.size() > 16) refuse(CelStatus::Shape, "too many terms");
    return c;
  }

  // ---- predicates ----

  Pred pred(const CelNode& e, const Scope& s) {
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
  // ({"const": true} / {"const": false} on a boolean), an error where absent.
  Pred boolLeaf(const Val& v) {
    if (v.kind != Val::Path || v.ty != Ty::Bool)
      refuse(CelStatus::Shape, "condition is not boolean");
    DataValue t = single("const", DataValue::boolean(true));
    DataValue f = single("const", DataValue::boolean(false));
    return Pred{atom(at(v.steps, 0, std::move(t))), atom(at(v.steps, 0, std::move(f))),
                v.steps.empty()};
  }

  Pred binaryPred(const CelNode& e, const Scope& s) {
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

  static CelOp flip(CelOp op) {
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

  static bool isBoolExpr(const CelNode& n) {
    if (n.kind == CelKind::Bool || n.kind == CelKind::Not) return true;
    if (n.kind == CelKind::Call &&
        (n.text == "has" || n.text == "contains" || n.text == "startsWith" ||
         n.text == "endsWith" || n.text == "matches" || n.text == "all" || n.text == "exists")) {
      return true;
    }
    if (n.kind == CelKind::Binary) {
      return n.op == CelOp::And || n.op == CelOp::Or || n.op == CelOp::Eq || n.op == CelOp::Ne ||
             n.op == CelOp::Lt || n.op == CelOp::Le || n.op == CelOp::Gt || n.op == CelOp::Ge ||
             n.op == CelOp::In;
    }
    return false;
  }

  Pred equality(const CelNode& l, const CelNode& r, const Scope& s) {
    // Between two conditions (has(a) == has(b), has(a) == false): equal truth values.
    if (isBoolExpr(l) || isBoolExpr(r)) {
      Pred a = pred(l, s), b = pred(r, s);
      return Pred{fOr(fAnd(a.t, b.t), fAnd(a.f, b.f)), fOr(fAnd(a.t, b.f), fAnd(a.f, b.t)),
                  a.total && b.total};
    }
    bool litLeft = l.kind != CelKind::Ident && l.kind != CelKind::Select &&
                   l.kind != CelKind::Call && l.kind != CelKind::Conditional &&
                   l.kind != CelKind::Binary;
    const CelNode& litNode = litLeft ? l : r;
    ValPtr v = value(litLeft ? r : l, s);
    return equals(*v, litNode);
  }

  // The value equals the literal `k`.
  Pred equals(const Val& v, const CelNode& k) {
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
    case Val::Path:
      break;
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
  Pred substringEquals(const Val& v, const CelNode& k) {
    if (k.kind != CelKind::String)
      refuse(CelStatus::Shape, "compares a substring with a non-string");
    const Val& path = *v.a;
    DataValue longEnough = single("minLength", DataValue::integer(v.to));
    if (static_cast<int64_t>(codePoints(k.text)) != v.to - v.from) {
      return Pred{constant(false), atom(at(path.steps, 0, std::move(longEnough))), false};
    }
    std::string re2 = "^(?s:.){" + std::to_string(v.from) + "}" + quoteRe2(k.text);
    DataValue fact = patternFact(re2);
    MapPtr no = NewOrderedMap();
    no->appendNew("minLength", DataValue::integer(v.to));
    no->appendNew("not", fact);
    return Pred{atom(at(path.steps, 0, std::move(fact))),
                atom(at(path.steps, 0, DataValue::map(std::move(no)))), false};
  }

  static bool literalOrder(const CelNode& a, CelOp op, const CelNode& k) {
    if (a.kind != CelKind::Int || k.kind != CelKind::Int)
      refuse(CelStatus::Shape, "orders literals");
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

  static bool literalEquals(const CelNode& a, const CelNode& b) {
    if (a.kind != b.kind) refuse(CelStatus::Shape, "compares literals of different types");
    switch (a.kind) {
    case CelKind::String:
      return a.text == b.text;
    case CelKind::Bool:
      return a.boolValue == b.boolValue;
    case CelKind::Int:
      return a.intValue == b.intValue;
    default:
      refuse(CelStatus::Shape, "compares literals");
    }
  }

  // A predicate of a conditional value: the condition picks the branch whose predicate
  // decides, and an error in the condition is an error of the whole.
  template <class F>
  Pred distribute(const Val& v, F&& f) {
    Pred a = f(*v.a), b = f(*v.b);
    const Pred& c = v.cond;
    return Pred{fOr(fAnd(c.t, a.t), fAnd(c.f, b.t)), fOr(fAnd(c.t, a.f), fAnd(c.f, b.f)),
                c.total && a.total && b.total};
  }

  // value op k, for a numeric literal k.
  Pred order(const Val& v, CelOp op, const CelNode& k) {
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
    case Val::Substr:
      refuse(CelStatus::Shape, "orders a substring");
    case Val::Path:
      break;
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

  // `n op k` for an int k as lo <= n <= hi, INT64_MIN and INT64_MAX standing for open
  // ends.
  struct Range {
    int64_t lo, hi;
  };
  static Range rangeOf(CelOp op, const CelNode& k) {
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
  Pred sizeOrder(const Val& v, CelOp op, const CelNode& k) {
    if (v.kind == Val::Choice)
      return distribute(v, [&](const Val& x) { return sizeOrder(x, op, k); });
    if (v.kind == Val::Lit) {
      if (v.lit->kind == CelKind::String)
        return constPred(inRange(static_cast<int64_t>(codePoints(v.lit->text)), op, k));
      if (v.lit->kind == CelKind::List)
        return constPred(inRange(static_cast<int64_t>(v.lit->kids.size()), op, k));
      refuse(CelStatus::Shape, "size of a literal");
    }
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
  Pred prunedMapSize(const Val& v, int64_t lo, int64_t hi) {
    DataValue none = single("additionalProperties", typeOnly("null"));
    if (lo == 0 && hi == INT64_MAX) return leafPred(v, anySchema());
    if (lo == 0 && hi == 0) return leafPred(v, std::move(none));
    if (lo == 1 && hi == INT64_MAX) return leafPred(v, single("not", std::move(none)));
    refuse(CelStatus::Field, "the size of a map whose null values are pruned");
  }

  static bool inRange(int64_t n, CelOp op, const CelNode& k) {
    Range r = rangeOf(op, k);
    return n >= r.lo && n <= r.hi;
  }

  // How many of the parts hold, compared with an int.
  // Proof: where every part is defined (D), each holds (T) or fails (F) and the sum is
  // offset + the number that hold; "at most m hold" is "no m+1 of them all hold", one
  // "not allOf" per subset of m+1; "at least m" is the denial of "at most m-1". Where a
  // part is an error the sum is one, and the comparison with it: D is part of T and F.
  Pred countOrder(const Val& v, CelOp op, const CelNode& k) {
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

  Form atMost(const std::vector<Pred>& parts, int64_t m) {
    auto n = static_cast<int64_t>(parts.size());
    if (m >= n) return constant(true);
    if (m < 0) return constant(false);
    std::vector<Form> none;
    std::vector<size_t> pick;
    subsets(parts, static_cast<size_t>(m + 1), 0, pick, none);
    return fJoin(true, none);
  }

  Form atLeast(const std::vector<Pred>& parts, int64_t m) {
    if (m == INT64_MIN || m <= 0) return constant(true);
    return fNot(atMost(parts, m - 1));
  }

  void subsets(const std::vector<Pred>& parts, size_t size, size_t from, std::vector<size_t>& pick,
               std::vector<Form>& out) {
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

  // x in [literals], k in list, k in map.
  Pred membership(const CelNode& l, const CelNode& r, const Scope& s) {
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
    ValPtr v = value(r, s);
    if (v->kind != Val::Path) refuse(CelStatus::Shape, "membership in a computed value");
    if (v->ty == Ty::Map && l.kind == CelKind::String) {
      // Proof: "in" on a map asks whether the key is present, as presentFact does.
      return leafPred(*v, presentFact(l.text, prunesNull(valuesOf(*v))));
    }
    if (v->ty == Ty::List) {
      // Proof: "contains" holds when some item matches, the item equal to the literal.
      Ty item = typeOf(*itemsOf(*v), "items");
      DataValue fact;
      if (item == Ty::String && l.kind == CelKind::String) {
        fact = single("const", DataValue::string(l.text));
      } else if (item == Ty::Int && l.kind == CelKind::Int) {
        MapPtr m = NewOrderedMap();
        m->appendNew("minimum", numberValue(l));
        m->appendNew("maximum", numberValue(l));
        fact = DataValue::map(std::move(m));
      } else {
        refuse(CelStatus::Shape, "membership across types");
      }
      return leafPred(*v, single("contains", std::move(fact)));
    }
    refuse(CelStatus::Shape, "membership in an object");
  }

  Pred membershipEmpty(const Val& v) {
    if (v.kind == Val::Path) return leafPred(v, noSchema());
    refuse(CelStatus::Shape, "membership in an empty list");
  }

  Pred callPred(const CelNode& e, const Scope& s) {
    const std::string& f = e.text;
    if (f == "has" && !e.receiver) {
      // Proof: has(x.f) is true when field f of x is present (presentFact), false when it
      // is absent; x itself must be readable, so both sit at x's path.
      const CelNode& sel = *e.kids[0];
      ValPtr base = value(*sel.kids[0], s);
      ValPtr field = select(*base, sel.text, true);
      if (field->kind == Val::Lit) return leafPred(*base, anySchema());
      return leafPred(*base, presentFact(field->steps.back(), prunesNull(field->schema)));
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
  Pred stringTest(const Val& v, const std::string& f, const std::string& arg) {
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
    if (v.kind != Val::Path || v.ty != Ty::String)
      refuse(CelStatus::Shape, f + "() of a non-string");
    std::string re2;
    if (f == "contains") re2 = quoteRe2(arg);
    if (f == "startsWith") re2 = "^" + quoteRe2(arg);
    if (f == "endsWith") re2 = quoteRe2(arg) + "$";
    if (f == "matches") re2 = arg;
    return leafPred(v, patternFact(re2));
  }

  // all() and exists() over a list (the items) or a map (the keys).
  // Proof: all() is true when the body is true for every element and false when it is
  // false for one (that false absorbs errors elsewhere), else an error; exists() is true
  // when the body is true for one, false when false for all. For a list, "for every
  // item" is "items" and "for one" is "contains"; for a map's keys, "propertyNames" and
  // its double denial. The body is compiled over the element alone, so it may name only
  // the macro's variable.
  Pred quantifier(const CelNode& e, const Scope& s) {
    const CelNode& var = e.arg(0);
    if (var.kind != CelKind::Ident) refuse(CelStatus::Shape, "macro variable is not a name");
    ValPtr range = value(*e.kids[0], s);
    if (range->kind != Val::Path) refuse(CelStatus::Shape, "macro over a computed value");
    Scope inner{var.text, nullptr, Ty::String};
    bool list = range->ty == Ty::List;
    if (list) {
      inner.schema = itemsOf(*range);
      inner.ty = typeOf(*inner.schema, "items");
    } else if (range->ty != Ty::Map) {
      refuse(CelStatus::Shape, "macro over a non-collection");
    }
    Pred body = pred(e.arg(1), inner);
    DataValue t = emit(body.t), f = emit(body.f);
    bool all = e.text == "all";
    if (!list && prunesNull(valuesOf(*range))) {
      DataValue yes = all ? everyCountedKey(t) : someCountedKey(t);
      DataValue no = all ? someCountedKey(f) : everyCountedKey(f);
      return Pred{atom(at(range->steps, 0, std::move(yes))),
                  atom(at(range->steps, 0, std::move(no))), range->steps.empty() && body.total};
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
    return Pred{atom(at(range->steps, 0, std::move(yes))), atom(at(range->steps, 0, std::move(no))),
                range->steps.empty() && body.total};
  }

  // The keys of a map whose null values the server prunes, which the macros do not see.
  // Proof: "patternProperties" applies its schema to the value of every key its pattern
  // matches (in a schema of its own, so no other keyword of the node takes part); the key
  // fact as a pattern (keyPattern) thus says: every key outside FACT has a null value
  // (every key the server keeps is in FACT), and its double denial that some key inside
  // FACT has another value (some key the server keeps is in FACT).
  static DataValue everyCountedKey(const DataValue& fact) {
    return nullValuesAt("^" + keyAssertion(denied(fact)));
  }
  static DataValue someCountedKey(const DataValue& fact) {
    return single("not", nullValuesAt("^" + keyAssertion(fact)));
  }
  // The denial of a fact, without a double "not".
  static DataValue denied(const DataValue& fact) {
    const DataValue* once = soleNot(fact);
    return once ? *once : single("not", fact);
  }
  static DataValue nullValuesAt(const std::string& pattern) {
    return single("patternProperties", single(pattern, typeOnly("null")));
  }

  // A fact about a key (the keywords the macro body compiles to) as a lookahead or a
  // sequence of them that holds at the start of a text exactly where the fact holds for
  // the text; "" holds everywhere. Proof, keyword by keyword: a length is a count of code
  // points ([\s\S] is one code point in both validators' Unicode reading); "pattern" is
  // a search, which matches at the start after any prefix; "const" and "enum" are the
  // whole text; "not", "allOf" and "anyOf" are a negative lookahead, a sequence of
  // lookaheads and an alternation of them.
  static std::string keyAssertion(const DataValue& fact) {
    if (!fact.isMap()) refuse(CelStatus::Shape, "key fact of this form");
    std::string out;
    for (const auto& e : fact.asMap()->entries()) {
      std::string_view k = e.key;
      const DataValue& v = e.value;
      if ((k == "minLength" || k == "maxLength") && v.kind() == DataKind::Int && v.asInt() >= 0 &&
          v.asInt() < 1000) {
        int64_t n = v.asInt() + (k == "maxLength" ? 1 : 0);
        out += (k == "minLength" ? "(?=" : "(?!") + std::string("[\\s\\S]{") + std::to_string(n) +
               "})";
      } else if (k == "pattern" && v.isString()) {
        std::string_view p = v.asString();
        // Two patterns in one expression could not both name a group.
        if (p.find("(?<") != std::string_view::npos || p.find("(?P") != std::string_view::npos)
          refuse(CelStatus::Shape, "key pattern with named groups");
        out += "(?=[\\s\\S]*?(?:" + std::string(p) + "))";
      } else if (k == "const" && v.isString()) {
        out += "(?=" + quoteBoth(v.asString()) + "(?![\\s\\S]))";
      } else if (k == "enum" && v.isList()) {
        std::string alternatives;
        for (const DataValue& x : v.asList()->items) {
          if (!x.isString()) continue;
          if (!alternatives.empty()) alternatives += "|";
          alternatives += quoteBoth(x.asString());
        }
        out += alternatives.empty() ? "(?!)" : "(?=(?:" + alternatives + ")(?![\\s\\S]))";
      } else if (k == "not") {
        const DataValue* twice = soleNot(v);
        out += twice ? keyAssertion(*twice) : "(?!" + keyAssertion(v) + ")";
      } else if ((k == "allOf" || k == "anyOf") && v.isList() && !v.asList()->items.empty()) {
        std::string joined;
        for (size_t i = 0; i < v.asList()->items.size(); ++i) {
          if (k == "anyOf" && i) joined += "|";
          joined += keyAssertion(v.asList()->items[i]);
        }
        out += k == "allOf" ? joined : "(?:" + joined + ")";
      } else {
        refuse(CelStatus::Shape, "key fact of this form");
      }
    }
    return out;
  }

  // `s` as literal text in a pattern both validators read alike: only the characters
  // with a meaning are escaped (a Unicode-mode expression refuses any other escape).
  static std::string quoteBoth(std::string_view s) {
    std::string out;
    for (char c : s) {
      if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  }

  const OrderedMap& node_;
  size_t steps_ = 0;
  std::vector<std::unique_ptr<CelNode>> synthetic_;  // literals made of defaults
};

// The first function the rule calls outside the subset the compiler reads, or nullptr.
const CelNode* foreignCall(const CelNode& n) {
  static constexpr std::string_view kKnown[] = {"has",      "size",       "all",      "exists",
                                                "contains", "startsWith", "endsWith", "matches",
                                                "filter",   "substring"};
  if (n.kind == CelKind::Call) {
    bool known = false;
    for (std::string_view k : kKnown) known = known || n.text == k;
    if (!known) return &n;
  }
  for (const auto& k : n.kids) {
    if (const CelNode* f = foreignCall(*k)) return f;
  }
  return nullptr;
}

bool readsName(const CelNode& n, std::string_view name) {
  if (n.kind == CelKind::Ident && n.text == name) return true;
  for (const auto& k : n.kids) {
    if (readsName(*k, name)) return true;
  }
  return false;
}

bool isCelReserved(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "true",     "false",   "null",      "in",       "as",  "break",  "const",
      "continue", "else",    "for",       "function", "if",  "import", "let",
      "loop",     "package", "namespace", "return",   "var", "void",   "while"};
  for (std::string_view k : kWords) {
    if (w == k) return true;
  }
  return false;
}

}  // namespace

std::string_view celStatusName(CelStatus status) {
  switch (status) {
  case CelStatus::Compiled:
    return "compiled";
  case CelStatus::Transition:
    return "transition";
  case CelStatus::Unreadable:
    return "unreadable";
  case CelStatus::Function:
    return "function";
  case CelStatus::Field:
    return "field";
  case CelStatus::Shape:
    return "shape";
  }
  return "shape";
}

std::string celPropertyName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return "";
  if (isCelReserved(name)) return "__" + std::string(name) + "__";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_' && i + 1 < name.size() && name[i + 1] == '_') {
      out += "__underscores__";
      ++i;
    } else if (c == '.') {
      out += "__dot__";
    } else if (c == '-') {
      out += "__dash__";
    } else if (c == '/') {
      out += "__slash__";
    } else if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9')) {
      out += c;
    } else {
      return "";
    }
  }
  return out;
}

CelCompiled compileCelText(std::string_view rule, const OrderedMap& node) {
  auto tree = parseCel(rule);
  if (!tree) return CelCompiled{CelStatus::Unreadable, {}, tree.error().text};
  if (readsName(**tree, "oldSelf")) return CelCompiled{CelStatus::Transition, {}, "reads oldSelf"};
  if (const CelNode* f = foreignCall(**tree))
    return CelCompiled{CelStatus::Function, {}, "calls " + f->text + "()"};
  try {
    Compiler c(node);
    Pred p = c.rule(**tree);
    DataValue schema = emit(p.t);
    // The server skips a null value, so a nullable node's keywords must let it pass.
    if (isTrueAt(node, "nullable") && !(p.t->kind == Formula::True)) {
      schema = single("anyOf", listOf({typeOnly("null"), std::move(schema)}));
    }
    return CelCompiled{CelStatus::Compiled, std::move(schema), {}};
  } catch (const Refusal& r) {
    return CelCompiled{r.status, {}, r.why};
  }
}

CelCompiled compileCelRule(const DataValue& entry, const OrderedMap& node) {
  const OrderedMap* m = mapOf(&entry);
  const DataValue* rule = m ? m->find("rule") : nullptr;
  if (!rule || !rule->isString()) return CelCompiled{CelStatus::Unreadable, {}, "no rule text"};
  // With optionalOldSelf a transition rule runs on create too, with oldSelf unset.
  if (isTrueAt(*m, "optionalOldSelf")) {
    auto tree = parseCel(rule->asString());
    if (tree && readsName(**tree, "oldSelf")) {
      return CelCompiled{CelStatus::Shape, {}, "transition rule with optionalOldSelf"};
    }
  }
  return compileCelText(rule->asString(), node);
}

}  // namespace crdforge

namespace crdforge {

DataValue celRuleChecks(const OrderedMap& node) {
  const DataValue* rules = node.find("x-kubernetes-validations");
  if (!rules || !rules->isList()) return DataValue();
  ListPtr out;
  const auto& items = rules->asList()->items;
  for (size_t i = 0; i < items.size(); ++i) {
    CelCompiled c = compileCelRule(items[i], node);
    if (c.status != CelStatus::Compiled || c.schema.asMap()->Len() == 0) continue;
    MapPtr m = NewOrderedMap();
    m->appendNew("$comment",
                 DataValue::string("x-kubernetes-validations[" + std::to_string(i) + "]"));
    for (const auto& e : c.schema.asMap()->entries()) m->appendNew(e.key, e.value);
    if (!out) out = newList();
    out->items.push_back(DataValue::map(std::move(m)));
  }
  return out ? DataValue::list(std::move(out)) : DataValue();
}

}  // namespace crdforge
