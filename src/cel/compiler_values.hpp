// What the rule compiler reads: the CEL types of schema nodes, the values a predicate can
// look at, the facts about paths it writes, and literals as JSON values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cel/cel_compiler.hpp"
#include "cel/cel_parser.hpp"
#include "cel/formula.hpp"
#include "data/data_value.hpp"
#include "data/ordered_map.hpp"

namespace crdforge::cel {

// Refusals inside the compiler are thrown and turned into the result's status at the one
// entry point: a refusal is an answer, not a failure of the run.
struct Refusal {
  CelStatus status;
  std::string why;
};

[[noreturn]] void refuse(CelStatus status, std::string why);

enum class Ty { String, Int, Double, Bool, List, Map, Object };

bool isTrueAt(const OrderedMap& m, std::string_view key);

// The type under which the server hands a value of schema `s` to CEL, refusing the
// schemas whose values it types loosely or as something other than JSON (a string with
// format byte, duration, date or date-time is bytes, a duration or a timestamp there).
// `nullable` is allowed only where the server never hands the null over: the node itself,
// and a field of an object with declared properties, where a null reads as absent.
// (Defaults are the callers' business: a field's default is what a rule reads when the
// field was not sent; the node's own default passes its rules, or the server would have
// refused the definition, so where the node is absent the rule holds either way.)
Ty typeOf(const OrderedMap& s, const std::string& what, bool nullable = false);

// One step of a path: a property or map key (`name`), or an item of a list (`index`).
struct Step {
  std::string name;
  int64_t index = -1;  // >= 0: the item at this position
};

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
    Case,    // a.lowerAscii(), or a.upperAscii() when `upper`
    IntOf,   // int(a) of a string
    Filter,  // a.filter(x, cond): the items of the list `a` for which `cond` holds
    Mapped,  // a.map(var, *body): the list of *body for each item of the list `a`
  } kind = Path;
  // Path
  std::vector<Step> steps;             // property names as written in the schema
  const OrderedMap* schema = nullptr;  // the leaf's schema; nullptr: a map key (a string)
  Ty ty = Ty::String;
  // Lit
  const CelNode* lit = nullptr;
  // Choice; Filter: `cond` over an item
  Pred cond;
  ValPtr a, b;
  // Count
  int64_t offset = 0;
  std::vector<Pred> parts;
  bool listCount = false;  // Count: the size of a filtered list literal
  // Substr
  int64_t from = 0, to = 0;
  // Case
  bool upper = false;
  // Mapped
  std::string var;
  const CelNode* body = nullptr;
};

// The schema of a map's values.
const OrderedMap* valuesOf(const Val& map);

// The schema of a list's items, which the rules may read only where a default replaces no
// null item: such an item is the default to the server but null to a validator.
const OrderedMap* itemsOf(const Val& list);

std::shared_ptr<Val> newVal(Val::Kind kind);

// X when `fact` is {"not": X} and nothing more, else nullptr.
const DataValue* soleNot(const DataValue& fact);

// `inner` and not null. A denial {"not": X} becomes {"not": {"anyOf": [null, X]}}.
DataValue notNullAnd(DataValue inner);

// Field or key `name` present as the rules see it: present, and not null where
// `nullIsAbsent`. In an object with declared properties a null is never a field to the
// rules (the server prunes it, or keeps a nullable one and reads it as absent); in a map
// the server prunes a null value unless the values are nullable or have a default (then
// the null, or the default in its place, is a value like any other).
DataValue presentFact(const std::string& name, bool nullIsAbsent);

// Whether the server prunes a null in a field or map value of schema `s`.
bool prunesNull(const OrderedMap* s);

// FACT at the end of `steps`: every field and item on the way present and not null.
// Proof: "required" asks for a field and "properties" applies the rest to its value;
// "minItems" i+1 asks for item i and "items" as a list applies the rest to the item at
// position i; with no steps it is FACT itself. A null on the way is absent to the rules:
// a field's null is (presentFact), a path reads no map value or list item that may be
// null (typeOf, itemsOf), and a field with a default is read through a Choice whose
// condition is its presence.
DataValue at(const std::vector<Step>& steps, DataValue fact);

// A fact about a path's leaf and its denial, both requiring the path. Exact because the
// leaf has its declared type wherever it is present (the node's schema checks it).
Pred leafPred(const Val& path, DataValue fact);

// ---- literals ----

bool isNumberLit(const CelNode& n);

// A numeric literal as a JSON number, when both validators compare with it exactly:
// integers within 2^53 and finite doubles (JSON Schema compares numerically across
// integer and float, as the server's CEL does with cross-type numeric comparisons).
DataValue numberValue(const CelNode& n);

// {"pattern": P} with an RE2 pattern respelled for both validators.
// Proof: CEL's matches() and JSON Schema's "pattern" both search the whole string for a
// match anywhere; translateRe2Pattern gives a spelling that matches the same strings.
DataValue patternFact(const std::string& re2);

}  // namespace crdforge::cel
