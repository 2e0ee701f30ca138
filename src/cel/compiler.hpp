// The rule compiler's reading of one rule over one node (cel_compiler.cpp says how it
// reads, and each member its proof). Its members are defined by concern: values and the
// entry in cel_compiler.cpp, comparisons and counts in compile_predicates.cpp, those
// through lowerAscii(), int() and against null in compile_values_compared.cpp, membership,
// calls and macros in compile_macros.cpp, filtered and mapped lists in compile_lists.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cel/compiler_values.hpp"

namespace crdforge::cel {

class PropertyNames;  // cel_compiler.cpp

class Compiler {
 public:
  // What the schemas of a rule may cost in text (`emit`): linear in the rule. The corpus
  // rule that costs most per byte of its text costs 77 bytes a byte, so its schema
  // stays written whole.
  static constexpr size_t kEmitBase = 1024;
  static constexpr size_t kEmitPerRuleByte = 192;

  /// `names` finds properties by their CEL names; one serves every rule of a node.
  Compiler(const OrderedMap& node, size_t ruleBytes, PropertyNames& names)
      : node_(node), names_(names), emitBudget_(kEmitBase + kEmitPerRuleByte * ruleBytes) {}
  // The schema of `f`, charged to the rule's budget; a rule past it is left to the
  // cluster.
  DataValue emitted(const Form& f);
  Pred rule(const CelNode& e);

 private:
  struct Scope {
    std::string name;          // the one variable the expression may name
    const OrderedMap* schema;  // its schema; nullptr for a map key
    Ty ty;
    // The variable of a macro over a mapped list stands for the mapping's expression,
    // read in the scope of the list's items.
    const CelNode* alias = nullptr;
    const Scope* aliasScope = nullptr;
  };
  // ---- values ----
  ValPtr value(const CelNode& e, const Scope& s);
  ValPtr callValue(const CelNode& e, const Scope& s);
  ValPtr select(const Val& base, const std::string& field);
  Pred presence(const Val& base, const std::string& field);
  ValPtr index(const Val& base, const CelNode& k);
  Scope itemScope(const Val& list, const std::string& var);
  ValPtr listMacro(Val::Kind kind, const CelNode& e, const Scope& s);
  const CelNode* literalOf(const DataValue& d, Ty ty, const std::string& name);
  ValPtr filteredLiteral(const CelNode& e, const Scope& s);
  ValPtr indicator(const ValPtr& v);
  ValPtr sum(const ValPtr& l, const ValPtr& r);
  // ---- predicates ----
  Pred pred(const CelNode& e, const Scope& s);
  Pred boolLeaf(const Val& v);
  Pred binaryPred(const CelNode& e, const Scope& s);
  static CelOp flip(CelOp op);
  static bool isBoolExpr(const CelNode& n);
  Pred equality(const CelNode& l, const CelNode& r, const Scope& s);
  static bool readsValue(const CelNode& n);
  Pred nullEquality(const CelNode& e, const Scope& s);
  Pred sameValue(const Val& a, const Val& b);
  Pred caseEquals(const Val& v, const CelNode& k);
  Pred intOrder(const Val& v, CelOp op, const CelNode& k);
  Pred equals(const Val& v, const CelNode& k);
  Pred substringEquals(const Val& v, const CelNode& k);
  static bool literalOrder(const CelNode& a, CelOp op, const CelNode& k);
  static bool literalEquals(const CelNode& a, const CelNode& b);

  // A predicate of a conditional value: the condition picks the branch whose predicate
  // decides, and an error in the condition is an error of the whole.
  template <class F>
  Pred distribute(const Val& v, F&& f) {
    Pred a = f(*v.a), b = f(*v.b);
    const Pred& c = v.cond;
    return Pred{fOr(fAnd(c.t, a.t), fAnd(c.f, b.t)), fOr(fAnd(c.t, a.f), fAnd(c.f, b.f)),
                c.total && a.total && b.total};
  }
  Pred order(const Val& v, CelOp op, const CelNode& k);
  struct Range {
    int64_t lo, hi;
  };
  static Range rangeOf(CelOp op, const CelNode& k);
  Pred sizeOrder(const Val& v, CelOp op, const CelNode& k);
  Pred prunedMapSize(const Val& v, int64_t lo, int64_t hi);
  static bool inRange(int64_t n, CelOp op, const CelNode& k);
  Pred countOrder(const Val& v, CelOp op, const CelNode& k);
  Form atMost(const std::vector<Pred>& parts, int64_t m);
  Form atLeast(const std::vector<Pred>& parts, int64_t m);
  void subsets(const std::vector<Pred>& parts, size_t size, size_t from, std::vector<size_t>& pick,
               std::vector<Form>& out);
  Pred membership(const CelNode& l, const CelNode& r, const Scope& s);
  Pred membershipEmpty(const Val& v);
  Pred memberOf(const CelNode& k, const Val& v);
  Pred callPred(const CelNode& e, const Scope& s);
  Pred stringTest(const Val& v, const std::string& f, const std::string& arg);
  Pred quantifier(const CelNode& e, const Scope& s);
  Pred quantify(const Val& range, const CelNode& e);
  // ---- filtered and mapped lists ----
  Form definedValue(const Val& v);
  Pred filteredQuantifier(const Val& f, const CelNode& e);
  Pred mappedQuantifier(const Val& m, const CelNode& e);
  Pred mappedMembership(const Val& m, const CelNode& k);
  Pred filterSize(const Val& f, CelOp op, const CelNode& k);
  DataValue atMostOne(const Val& list, const Form& p);
  static DataValue everyCountedKey(const DataValue& fact);
  static DataValue someCountedKey(const DataValue& fact);
  static DataValue denied(const DataValue& fact);
  static DataValue nullValuesAt(const std::string& pattern);

  const OrderedMap& node_;
  PropertyNames& names_;
  size_t steps_ = 0;
  size_t emitBudget_;
  std::vector<std::unique_ptr<CelNode>> synthetic_;  // literals made of defaults
};

}  // namespace crdforge::cel
