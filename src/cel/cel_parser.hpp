// A reader for CEL expressions, the language of "x-kubernetes-validations" rules.
//
// It reads the whole grammar of the CEL language definition that a validation rule can
// use: the conditional, "||", "&&", the relations (with "in"), arithmetic, unary "!" and
// "-", member selection, indexing and calls, literals of every kind, list and map
// literals. Macros (has, all, exists, exists_one, map, filter) come out as calls; the
// parser only checks the shape the language demands of has(). What it does not read
// (message construction "T{...}", the optional syntax ".?", a leading "." on a name, a
// reserved word as a name) is refused with a message, like a syntax error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace crdforge {

enum class CelKind : uint8_t {
  Null,
  Bool,
  Int,
  Uint,
  Double,
  String,
  Bytes,
  Ident,        // text: the name
  Select,       // kids[0] . text
  Index,        // kids[0] [ kids[1] ]
  Call,         // text: the function; receiver (if any) is kids[0] when `receiver`
  List,         // kids: the elements
  Map,          // kids: key, value, key, value, ...
  Conditional,  // kids[0] ? kids[1] : kids[2]
  Not,          // ! kids[0]
  Negate,       // - kids[0]
  Binary,       // kids[0] op kids[1]
};

enum class CelOp : uint8_t { None, Or, And, Eq, Ne, Lt, Le, Gt, Ge, In, Add, Sub, Mul, Div, Mod };

struct CelNode {
  CelKind kind = CelKind::Null;
  CelOp op = CelOp::None;
  bool receiver = false;  // Call: kids[0] is the receiver of a method call
  bool boolValue = false;
  int64_t intValue = 0;
  uint64_t uintValue = 0;
  double doubleValue = 0;
  std::string text;  // String and Bytes values (bytes as read), names
  std::vector<std::unique_ptr<CelNode>> kids;
  uint32_t height = 1;  // levels from here to the deepest leaf, this node included

  /// Arguments of a call, without its receiver.
  size_t argCount() const { return kids.size() - (receiver ? 1 : 0); }
  const CelNode& arg(size_t i) const { return *kids[i + (receiver ? 1 : 0)]; }
};

/// The expression tree of `source`, or a failure whose text says where and why
/// ("cel: 1:5: ..."). Nesting is limited (128 parentheses deep) and so is the height of
/// the tree (250 levels, chains of operators and selections included), so no walk of a
/// tree it returns, nor its destruction, can exhaust the stack.
Result<std::unique_ptr<CelNode>> parseCel(std::string_view source);

/// The words the language reserves that are neither names nor expressions ("as", "if",
/// "while", ...).
bool isCelReservedWord(std::string_view w);

/// The reserved words and the four words that are literals or an operator (true, false,
/// null, in): a field named by one of them is read only in its escaped form.
bool isCelKeyword(std::string_view w);

}  // namespace crdforge
