// Numbers as the server holds them: "x-kubernetes-int-or-string" is the string-or-integer
// choice; an integer is an int64 (larger ones are read as floats); bounds are doubles,
// truncated to an int64 for integers; the boolean exclusiveMaximum and exclusiveMinimum
// of OpenAPI 3.0 take the numeric form of draft-07.
#include <cstdint>

#include "kubernetes/rules.hpp"
#include "rewrite/schema_rewrite.hpp"

namespace crdforge::kubernetes {

namespace {

// A bound as the server holds it: a double, and for an integer value the int64 that the
// double truncates to (a bound past an int64 is left as it is).
DataValue heldBound(const DataValue& bound, bool integers) {
  double d = bound.kind() == DataKind::Int    ? static_cast<double>(bound.asInt())
             : bound.kind() == DataKind::Uint ? static_cast<double>(bound.asUint())
                                              : bound.asFloat();
  constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
  constexpr double kExactLimit = 9007199254740992.0;     // 2^53
  if (!(d > -kInt64Limit && d < kInt64Limit)) return bound;
  bool integral = bound.kind() != DataKind::Float;
  if (integers || (integral && (d > kExactLimit || d < -kExactLimit))) {
    return DataValue::integer(static_cast<int64_t>(d));
  }
  return bound;
}

bool sameNumber(const DataValue& a, const DataValue& b) {
  return a.kind() == b.kind() && (a.kind() != DataKind::Int || a.asInt() == b.asInt());
}

}  // namespace

void chooseIntOrString(const Node& node, Edits& edits) {
  if (node.intOrString && !node.keys.hasChoice) edits.add("oneOf", stringOrIntegerChoices());
}

void holdBounds(const Node& node, Edits& edits) {
  const Keywords& keys = node.keys;
  bool integers = node.intOrString || typeNames(keys.type, "integer");
  // Most schemas have no bound and take no number: nothing below applies to them.
  if (!integers && !keys.maximum && !keys.minimum && !keys.exclusiveMaximum &&
      !keys.exclusiveMinimum) {
    return;
  }
  struct Side {
    std::string_view bound, exclusive;
    const DataValue* value;
    const DataValue* exclusiveValue;
  };
  for (const Side& s : {Side{"maximum", "exclusiveMaximum", keys.maximum, keys.exclusiveMaximum},
                        Side{"minimum", "exclusiveMinimum", keys.minimum, keys.exclusiveMinimum}}) {
    bool boundMoves = isTrue(s.exclusiveValue) && isNumber(s.value);
    if (isBool(s.exclusiveValue)) {
      // The boolean form: true makes the bound exclusive, false says nothing.
      if (boundMoves) {
        edits.drop(s.bound);
        edits.set(s.exclusive, heldBound(*s.value, integers));
      } else {
        edits.drop(s.exclusive);
      }
    }
    for (auto [key, value] :
         {std::pair{s.bound, s.value}, std::pair{s.exclusive, s.exclusiveValue}}) {
      if (!isNumber(value) || (key == s.bound && boundMoves)) continue;
      DataValue held = heldBound(*value, integers);
      if (!sameNumber(held, *value)) edits.set(key, std::move(held));
    }
  }
  if (integers && !isNumber(keys.maximum) && !isNumber(keys.exclusiveMaximum)) {
    edits.add("maximum", DataValue::integer(INT64_MAX));
  }
  if (integers && !isNumber(keys.minimum) && !isNumber(keys.exclusiveMinimum)) {
    edits.add("minimum", DataValue::integer(INT64_MIN));
  }
}

}  // namespace crdforge::kubernetes
