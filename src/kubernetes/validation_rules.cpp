// Validation rules (x-kubernetes-validations) that JSON Schema can say exactly, as the
// rule compiler writes them (cel_compiler.hpp), each one check of the node.
#include "cel/cel_compiler.hpp"
#include "kubernetes/rules.hpp"

namespace crdforge::kubernetes {

namespace {

// A compiled rule that lets null through: a null the server keeps or prunes is never
// given to the rules. Its "$comment", which names the rule, stays in front.
DataValue ruleOrNull(const DataValue& rule) {
  if (!rule.isMap()) return rule;
  const DataValue* comment = nullptr;
  std::vector<LiteralEntry> check;
  for (const auto& e : rule.asMap()->entries()) {
    if (e.key == "$comment") {
      comment = &e.value;
    } else {
      check.emplace_back(e.key, e.value);
    }
  }
  DataValue passes = nullOr(mapOf(std::move(check)));
  if (!comment) return single("anyOf", std::move(passes));
  return mapOf({{"$comment", *comment}, {"anyOf", std::move(passes)}});
}

}  // namespace

void checkValidationRules(const Node& node, Edits& edits) {
  if (!node.keys.validations) return;
  DataValue rules = celRuleChecks(node.schema);
  if (rules.isNull()) return;
  for (const DataValue& rule : rules.asList()->items) {
    edits.check(node.acceptNull ? ruleOrNull(rule) : rule);
  }
}

}  // namespace crdforge::kubernetes
