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

const OrderedMap* mapAt(const DataValue* v);

bool isTrueAt(const OrderedMap& m, std::string_view key);

// The type under which the server hands a value of schema `s` to CEL, refusing the
// schemas whose values it types loosely. `nullable` is allowed only for the node itself,
// whose null the server never hands over. (Defaults are the callers' business: a field's
// default is what a rule reads when the field was not sent; the node's own default passes
// its rules, or the server would have refused the definition, so where the node is
// absent the rule holds either way.)
Ty typeOf(const OrderedMap& s, const std::string& what, bool nullable = false);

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
const OrderedMap* valuesOf(const Val& map);

// The schema of a list's items, which the rules may read only where a default replaces no
// null item: such an item is the default to the server but null to a validator.
const OrderedMap* itemsOf(const Val& list);

std::shared_ptr<Val> newVal(Val::Kind kind);

// X when `fact` is {"not": X} and nothing more, else nullptr.
const DataValue* soleNot(const DataValue& fact);

// `inner` and not null. A denial {"not": X} becomes {"not": {"anyOf": [null, X]}}.
DataValue notNullAnd(DataValue inner);

// Field `name` present as the rules see it. The server prunes the null of a field that is
// not nullable and has no default before the rules run, so there a null is no field
// (`nullIsAbsent`); a nullable field keeps its null, and a default replaces one.
DataValue presentFact(const std::string& name, bool nullIsAbsent);

// Whether the server prunes a null in a field or map value of schema `s`.
bool prunesNull(const OrderedMap* s);

// FACT at the end of `steps`: every field on the way present and not null.
// Proof: "required" asks for the field, "properties" applies the rest to its value;
// with no steps it is FACT itself. A path only goes through fields that are not nullable
// (typeOf) and have no default (select reads those through a Choice whose condition is
// presentFact), so a null on the way is a field the server pruned: absent, an error.
DataValue at(const std::vector<std::string>& steps, size_t from, DataValue fact);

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
