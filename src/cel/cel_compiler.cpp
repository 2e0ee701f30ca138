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
// value without them lies in neither, as the error it is. A null in a field of an object
// with declared properties is absent to the rules (the server's CEL value wrapper reads
// it so, nullable or not), so a field is there where it is present and not null; only in
// a map does a null the server keeps count as a value (presentFact). Each leaf fact
// below has its own proof sketch; it is exact on values of the leaf's declared type,
// which the node's schema checks.
//
// Refusals inside the compiler are thrown (Refusal) and turned into the result's status at
// the one entry point: a refusal is an answer, not a failure of the run.
#include "cel/cel_compiler.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cel/compiler.hpp"
#include "data/literal.hpp"
#include "data/ordered_map.hpp"
#include "text/keyed_hash.hpp"
#include "text/utf8.hpp"

namespace crdforge::cel {

// The declared properties of each "properties" mapping a rule reads, by their CEL
// names, each mapping's names converted once (a node may hold tens of thousands of
// properties and thousands of rules that each read one of them).
class PropertyNames {
 public:
  // The property of `properties` named `field` in CEL whose schema is a mapping (the
  // last, should two names read alike), or nullptr.
  const OrderedMap::Entry* find(const OrderedMap& properties, const std::string& field) {
    auto [at, added] = byMapping_.try_emplace(&properties);
    if (added) {
      for (const auto& p : properties.entries()) {
        if (p.value.isMap()) at->second[celPropertyName(p.key)] = &p;
      }
    }
    auto found = at->second.find(field);
    return found == at->second.end() ? nullptr : found->second;
  }

 private:
  using Names =
      std::unordered_map<std::string, const OrderedMap::Entry*, KeyedHash, std::equal_to<>>;
  std::unordered_map<const OrderedMap*, Names> byMapping_;
};

Pred Compiler::rule(const CelNode& e) {
  Scope scope{"self", &node_, typeOf(node_, "the node", true)};
  return pred(e, scope);
}

// ---- values ----
ValPtr Compiler::value(const CelNode& e, const Scope& s) {
  switch (e.kind) {
  case CelKind::Ident: {
    if (e.text != s.name) refuse(CelStatus::Shape, "reads " + e.text);
    if (s.alias) return value(*s.alias, *s.aliasScope);
    auto v = newVal(Val::Path);
    v->schema = s.schema;
    v->ty = s.ty;
    return v;
  }
  case CelKind::Select: {
    ValPtr base = value(*e.kids[0], s);
    return select(*base, e.text);
  }
  case CelKind::Index:
    return index(*value(*e.kids[0], s), *e.kids[1]);
  case CelKind::Null:
  case CelKind::Bool:
  case CelKind::Int:
  case CelKind::Uint:
  case CelKind::Double:
  case CelKind::String:
  case CelKind::List:
  case CelKind::Map: {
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
  case CelKind::Call:
    return callValue(e, s);
  case CelKind::Binary:
    if (e.op == CelOp::Add) return sum(value(*e.kids[0], s), value(*e.kids[1], s));
    break;
  default:
    break;
  }
  refuse(CelStatus::Shape, "value of an unsupported form");
}

ValPtr Compiler::callValue(const CelNode& e, const Scope& s) {
  const std::string& f = e.text;
  if (f == "size" && ((e.receiver && e.argCount() == 0) || (!e.receiver && e.argCount() == 1))) {
    ValPtr inner = value(e.receiver ? *e.kids[0] : e.arg(0), s);
    if (inner->kind == Val::Count) {
      if (!inner->listCount) refuse(CelStatus::Shape, "size of a number");
      return inner;
    }
    auto v = newVal(Val::Size);
    v->a = inner;
    return v;
  }
  if (f == "filter" && e.receiver && e.argCount() == 2) {
    if (e.kids[0]->kind == CelKind::List) return filteredLiteral(e, s);
    return listMacro(Val::Filter, e, s);
  }
  if (f == "map" && e.receiver && e.argCount() == 2) return listMacro(Val::Mapped, e, s);
  if (f == "substring" && e.receiver && e.argCount() == 2 && e.arg(0).kind == CelKind::Int &&
      e.arg(1).kind == CelKind::Int) {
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
  if ((f == "lowerAscii" || f == "upperAscii") && e.receiver && e.argCount() == 0) {
    auto v = newVal(Val::Case);
    v->a = value(*e.kids[0], s);
    v->upper = f == "upperAscii";
    if (v->a->kind != Val::Path || v->a->ty != Ty::String)
      refuse(CelStatus::Shape, f + "() of a computed value");
    return v;
  }
  if (f == "int" && !e.receiver && e.argCount() == 1) {
    ValPtr inner = value(e.arg(0), s);
    if (inner->kind == Val::Path && inner->ty == Ty::Int) return inner;
    if (inner->kind != Val::Path || inner->ty != Ty::String)
      refuse(CelStatus::Shape, "int() of this form");
    auto v = newVal(Val::IntOf);
    v->a = inner;
    return v;
  }
  refuse(CelStatus::Function, "calls " + f + "()");
}

namespace {

const DataValue* defaultOf(const OrderedMap& s) {
  const DataValue* d = s.find("default");
  return d && !d->isNull() ? d : nullptr;
}

// The schema of the field or key CEL names `field` in `base`, and its name in the value.
const OrderedMap* fieldOf(const Val& base, const std::string& field, std::string& name,
                          PropertyNames& names) {
  if (base.kind != Val::Path || !base.schema) refuse(CelStatus::Shape, "selects from a non-path");
  if (base.ty == Ty::Map) {
    name = field;
    return valuesOf(base);
  }
  if (base.ty != Ty::Object) refuse(CelStatus::Shape, "selects from a scalar");
  const OrderedMap::Entry* p = names.find(*mapAt(base.schema->find("properties")), field);
  if (!p) refuse(CelStatus::Shape, "no property " + field);
  name = std::string(std::string_view(p->key));
  return p->value.asMap().get();
}

}  // namespace

// self.f: a declared property (named as Kubernetes escapes it) or a key of a map.
ValPtr Compiler::select(const Val& base, const std::string& field) {
  std::string name;
  const OrderedMap* child = fieldOf(base, field, name, names_);
  bool object = base.ty == Ty::Object;
  // A default replaces a null map value, which a path would read as absent.
  if (!object && child->find("default")) {
    refuse(CelStatus::Field, "the values of the map have a default");
  }
  auto v = std::make_shared<Val>(base);
  v->steps.push_back(Step{name});
  v->schema = child;
  v->ty = typeOf(*child, "field " + name, object);
  const DataValue* fallback = object ? defaultOf(*child) : nullptr;
  if (!fallback) return v;
  // Proof: the server reads the default where the field was not sent, so the value is
  // has(field) ? field : default, which `distribute` reads branch by branch. It also puts
  // the default in place of a null, except in a nullable field: that one keeps its null,
  // which reads as absent, so the condition is three-valued there: true where present
  // and not null, false where absent, an error where null.
  auto c = newVal(Val::Choice);
  DataValue present = presentFact(name, true);
  if (isTrueAt(*child, "nullable")) {
    DataValue absent = single("not", single("required", listOf({DataValue::string(name)})));
    c->cond = Pred{atom(at(base.steps, std::move(present))),
                   atom(at(base.steps, std::move(absent))), false};
  } else {
    c->cond = leafPred(base, std::move(present));
  }
  c->a = v;
  auto d = newVal(Val::Lit);
  d->lit = literalOf(*fallback, v->ty, name);
  c->b = d;
  return c;
}

// has(base.f), and "f" in base: whether the rules see the field or key.
// Proof: true where the field is present as the rules see it (presentFact, at a base
// that must itself be readable), false where it is not. A field with a default is there
// wherever its object is, except a nullable one sent as null: that keeps its null, which
// reads as absent.
Pred Compiler::presence(const Val& base, const std::string& field) {
  std::string name;
  const OrderedMap* child = fieldOf(base, field, name, names_);
  if (base.ty == Ty::Map) return leafPred(base, presentFact(name, prunesNull(child)));
  if (!defaultOf(*child)) return leafPred(base, presentFact(name, true));
  if (!isTrueAt(*child, "nullable")) return leafPred(base, anySchema());
  MapPtr kept = NewOrderedMap();
  kept->appendNew("required", listOf({DataValue::string(name)}));
  kept->appendNew("properties", single(name, typeOnly("null")));
  DataValue keptNull = DataValue::map(std::move(kept));
  return Pred{atom(at(base.steps, single("not", keptNull))), atom(at(base.steps, keptNull)), false};
}

// self.l[i] for a literal i, and self.m['k'].
// Proof: indexing a list reads its item at position i and fails past the end, which the
// path step of an item says (`at`: "minItems" i+1, and "items" as a list); indexing a map
// with a string reads the value under that key, as selecting the key does.
ValPtr Compiler::index(const Val& base, const CelNode& k) {
  if (base.kind != Val::Path || !base.schema) refuse(CelStatus::Shape, "indexes a non-path");
  if (base.ty == Ty::Map && k.kind == CelKind::String) return select(base, k.text);
  if (base.ty != Ty::List || k.kind != CelKind::Int) refuse(CelStatus::Shape, "index of this form");
  if (k.intValue < 0 || k.intValue > 32) refuse(CelStatus::Shape, "index past the items read");
  auto v = std::make_shared<Val>(base);
  v->steps.push_back(Step{"", k.intValue});
  v->schema = itemsOf(base);
  v->ty = typeOf(*v->schema, "items");
  return v;
}

// The scope of a macro over the items of a list: the macro's variable, an item.
Compiler::Scope Compiler::itemScope(const Val& list, const std::string& var) {
  if (list.kind != Val::Path || list.ty != Ty::List)
    refuse(CelStatus::Shape, "filter() or map() of a non-list");
  const OrderedMap* items = itemsOf(list);
  return Scope{var, items, typeOf(*items, "items")};
}

// l.filter(x, p) and l.map(x, e) over the items of a list: `p` read over an item, or `e`
// kept to be read where the result is (see the macros and sizes that take them).
ValPtr Compiler::listMacro(Val::Kind kind, const CelNode& e, const Scope& s) {
  if (e.arg(0).kind != CelKind::Ident) refuse(CelStatus::Shape, "macro variable is not a name");
  ValPtr range = value(*e.kids[0], s);
  Scope item = itemScope(*range, e.arg(0).text);
  auto v = newVal(kind);
  v->a = range;
  if (kind == Val::Filter) {
    v->cond = pred(e.arg(1), item);
  } else {
    v->var = item.name;
    v->body = &e.arg(1);
  }
  return v;
}

// A scalar default as a literal of the field's type.
const CelNode* Compiler::literalOf(const DataValue& d, Ty ty, const std::string& name) {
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
ValPtr Compiler::filteredLiteral(const CelNode& e, const Scope& s) {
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
ValPtr Compiler::indicator(const ValPtr& v) {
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

ValPtr Compiler::sum(const ValPtr& l, const ValPtr& r) {
  ValPtr a = indicator(l), b = indicator(r);
  auto c = std::make_shared<Val>(*a);
  if (std::abs(b->offset) > 1000 || std::abs(c->offset) > 1000)
    refuse(CelStatus::Shape, "arithmetic");
  c->offset += b->offset;
  c->parts.insert(c->parts.end(), b->parts.begin(), b->parts.end());
  if (c->parts.size() > 16) refuse(CelStatus::Shape, "too many terms");
  return c;
}

DataValue Compiler::emitted(const Form& f) {
  auto schema = emit(f, emitBudget_);
  if (!schema) refuse(CelStatus::Shape, "compiles to more than its budget");
  return std::move(*schema);
}

namespace {

// The first function the rule calls outside the subset the compiler reads, or nullptr.
const CelNode* foreignCall(const CelNode& n) {
  static constexpr std::string_view kKnown[] = {
      "has",     "size",   "all",       "exists",     "contains",   "startsWith", "endsWith",
      "matches", "filter", "substring", "lowerAscii", "upperAscii", "int",        "map"};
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

}  // namespace

}  // namespace crdforge::cel

namespace crdforge {

using namespace cel;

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
  if (isCelKeyword(name)) return "__" + std::string(name) + "__";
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

namespace {

CelCompiled compileText(std::string_view rule, const OrderedMap& node, PropertyNames& names) {
  auto tree = parseCel(rule);
  if (!tree) return CelCompiled{CelStatus::Unreadable, {}, tree.error().text};
  if (readsName(**tree, "oldSelf")) return CelCompiled{CelStatus::Transition, {}, "reads oldSelf"};
  if (const CelNode* f = foreignCall(**tree))
    return CelCompiled{CelStatus::Function, {}, "calls " + f->text + "()"};
  try {
    Compiler c(node, rule.size(), names);
    Pred p = c.rule(**tree);
    DataValue schema = c.emitted(p.t);
    // The server skips a null value, so a nullable node's keywords must let it pass.
    if (isTrueAt(node, "nullable") && !(p.t->kind == Formula::True)) {
      schema = single("anyOf", listOf({typeOnly("null"), std::move(schema)}));
    }
    return CelCompiled{CelStatus::Compiled, std::move(schema), {}};
  } catch (const Refusal& r) {
    return CelCompiled{r.status, {}, r.why};
  }
}

CelCompiled compileEntry(const DataValue& entry, const OrderedMap& node, PropertyNames& names) {
  const OrderedMap* m = mapAt(&entry);
  const DataValue* rule = m ? m->find("rule") : nullptr;
  if (!rule || !rule->isString()) return CelCompiled{CelStatus::Unreadable, {}, "no rule text"};
  // With optionalOldSelf a transition rule runs on create too, with oldSelf unset.
  if (isTrueAt(*m, "optionalOldSelf")) {
    auto tree = parseCel(rule->asString());
    if (tree && readsName(**tree, "oldSelf")) {
      return CelCompiled{CelStatus::Shape, {}, "transition rule with optionalOldSelf"};
    }
  }
  return compileText(rule->asString(), node, names);
}

}  // namespace

CelCompiled compileCelText(std::string_view rule, const OrderedMap& node) {
  PropertyNames names;
  return compileText(rule, node, names);
}

CelCompiled compileCelRule(const DataValue& entry, const OrderedMap& node) {
  PropertyNames names;
  return compileEntry(entry, node, names);
}

}  // namespace crdforge

namespace crdforge {

namespace {

// Go's unicode.IsSpace.
bool isGoSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Go's strings.TrimSpace: a byte outside well-formed UTF-8 is no space.
std::string_view trimGoSpace(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    Utf8Decoded d = decodeUtf8(s.substr(i));
    size_t length = d.status == Utf8Status::Ok ? d.length : 1;
    if (d.status != Utf8Status::Ok || !isGoSpace(d.codePoint)) {
      begin = std::min(begin, i);
      end = i + length;
    }
    i += length;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

std::string_view textAt(const DataValue& entry, std::string_view key) {
  const DataValue* v = entry.isMap() ? entry.asMap()->find(key) : nullptr;
  return v && v->isString() ? v->asString() : std::string_view();
}

// What the server says when the rule breaks: its message, else "failed rule: RULE". A
// messageExpression is not evaluated here; where it fails, the server says this too.
std::string ruleMessage(const DataValue& entry) {
  std::string_view message = textAt(entry, "message");
  if (!message.empty()) return std::string(trimGoSpace(message));
  return "failed rule: " + std::string(trimGoSpace(textAt(entry, "rule")));
}

}  // namespace

DataValue celRuleChecks(const OrderedMap& node) {
  const DataValue* rules = node.find("x-kubernetes-validations");
  if (!rules || !rules->isList()) return DataValue();
  std::vector<DataValue> out;
  cel::PropertyNames names;
  const auto& items = rules->asList()->items;
  for (size_t i = 0; i < items.size(); ++i) {
    CelCompiled c = compileEntry(items[i], node, names);
    if (c.status != CelStatus::Compiled || c.schema.asMap()->Len() == 0) continue;
    std::string comment = "x-kubernetes-validations[" + std::to_string(i) + "]: ";
    comment.append(textAt(items[i], "rule"));
    // Editors name the title of the schema that refuses a value beside the refusal.
    std::vector<LiteralEntry> check = {{"$comment", text(comment)},
                                       {"title", text(ruleMessage(items[i]))}};
    for (const auto& e : c.schema.asMap()->entries()) check.emplace_back(e.key, e.value);
    out.push_back(mapOf(std::move(check)));
  }
  return out.empty() ? DataValue() : listOf(std::move(out));
}

}  // namespace crdforge
