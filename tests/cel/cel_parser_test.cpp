/*
 * Checks the CEL parser by turning its outcome into text and comparing that with a literal. A
 * successful parse is printed as a tree and a failed one gives its error message, so both go
 * through the same helper and one table row can state either. Two tables cover accepted and
 * refused expressions. The remaining tests feed very deep or very long input, which must come back
 * as an error, and then a hundred-fold version that must still parse.
 */
#include "cel/cel_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace crdforge {
namespace {

// The switch has no default label, so a compiler with switch warnings can point out an operator
// that was added to CelOp but not here. None falls through to "?", which marks a Binary node
// without an operator in the printed tree.
const char* opName(CelOp op) {
  switch (op) {
  case CelOp::Or:
    return "||";
  case CelOp::And:
    return "&&";
  case CelOp::Eq:
    return "==";
  case CelOp::Ne:
    return "!=";
  case CelOp::Lt:
    return "<";
  case CelOp::Le:
    return "<=";
  case CelOp::Gt:
    return ">";
  case CelOp::Ge:
    return ">=";
  case CelOp::In:
    return "in";
  case CelOp::Add:
    return "+";
  case CelOp::Sub:
    return "-";
  case CelOp::Mul:
    return "*";
  case CelOp::Div:
    return "/";
  case CelOp::Mod:
    return "%";
  case CelOp::None:
    break;
  }
  return "?";
}

// The tree as an S-expression, so that a case states its structure in one line.
std::string show(const CelNode& n) {
  // Puts a space before each child, not between them. That is why [1, 2] prints as "[ 1 2]", while
  // an empty list prints as "[]".
  auto kids = [&](size_t from) {
    std::string s;
    for (size_t i = from; i < n.kids.size(); ++i) s += " " + show(*n.kids[i]);
    return s;
  };
  switch (n.kind) {
  case CelKind::Null:
    return "null";
  case CelKind::Bool:
    return n.boolValue ? "true" : "false";
  case CelKind::Int:
    return std::to_string(n.intValue);
  case CelKind::Uint:
    return std::to_string(n.uintValue) + "u";
  case CelKind::Double:
    // The "d" keeps doubles apart from integers, and std::to_string prints six decimals: .5
    // becomes "d0.500000".
    return "d" + std::to_string(n.doubleValue);
  case CelKind::String:
    return "'" + n.text + "'";
  case CelKind::Bytes:
    return "b'" + n.text + "'";
  case CelKind::Ident:
    return n.text;
  case CelKind::Select:
    return "(. " + show(*n.kids[0]) + " " + n.text + ")";
  case CelKind::Index:
    return "([]" + kids(0) + ")";
  case CelKind::Call:
    // The dot tells a method call from a plain one. The receiver is the first child, so a.b(c)
    // prints as "(.b a c)" and size(self) as "(size self)".
    return "(" + std::string(n.receiver ? "." : "") + n.text + kids(0) + ")";
  case CelKind::List:
    return "[" + kids(0) + "]";
  case CelKind::Map:
    return "{" + kids(0) + "}";
  case CelKind::Conditional:
    return "(?" + kids(0) + ")";
  case CelKind::Not:
    return "(!" + kids(0) + ")";
  case CelKind::Negate:
    return "(neg" + kids(0) + ")";
  case CelKind::Binary:
    return "(" + std::string(opName(n.op)) + kids(0) + ")";
  }
  return "?";
}

std::string parsed(std::string_view source) {
  auto r = parseCel(source);
  // The first dereference opens the result, the second the node pointer it holds.
  return r ? show(**r) : r.error().text;
}

TEST(CelParser, ReadsTheGrammarWithItsPrecedence) {
  struct Case {
    const char* source;
    const char* tree;
  };
  // A minus directly before a number belongs to the literal, which is how -9223372036854775808
  // fits although its magnitude alone exceeds the signed range. Only a further minus makes a node:
  // "- - 1" gives "(neg -1)".
  const Case cases[] = {
      {"a || b && c", "(|| a (&& b c))"},
      {"a && b || c && d", "(|| (&& a b) (&& c d))"},
      {"a ? b : c ? d : e", "(? a b (? c d e))"},
      {"a || b ? c : d", "(? (|| a b) c d)"},
      {"1 + 2 * 3 - 4 % 5", "(- (+ 1 (* 2 3)) (% 4 5))"},
      {"a < b == c", "(== (< a b) c)"},
      {"x in [1, 2,]", "(in x [ 1 2])"},
      {"!a.b", "(! (. a b))"},
      {"!!a", "(! (! a))"},
      {"-x.y", "(neg (. x y))"},
      {"- - 1", "(neg -1)"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-1.5", "d-1.500000"},
      {"a.b(c)[0].d", "(. ([] (.b a c) 0) d)"},
      {"size(self) < 63", "(< (size self) 63)"},
      {"has(self.a.b)", "(has (. (. self a) b))"},
      {"self.all(k, k.size() != 0)", "(.all self k (!= (.size k) 0))"},
      {"{'a': 1, 'b': [true, null]}", "{ 'a' 1 'b' [ true null]}"},
      {"0x1F + 7u + 0XffU", "(+ (+ 31 7u) 255u)"},
      {"1.5e3 + .5 + 2e-1", "(+ (+ d1500.000000 d0.500000) d0.200000)"},
      {"'\\x41\\101\\u00e9\\U0001F600\\n\\\\\\''", "'AAé😀\n\\''"},
      {"r'\\d+' + R\"\\\"\"", "(+ '\\d+' '\\\"')"},
      {"b'\\xff' == B\"a\"", "(== b'\xff' b'a')"},
      // In a string an escape is a code point, in bytes an octet.
      {"'\\xff' == '\u00ff'", "(== 'ÿ' 'ÿ')"},
      {"'''it's\nfine''' + \"\"\"q\"\"\"", "(+ 'it's\nfine' 'q')"},
      {"a // a comment\n && b", "(&& a b)"},
      {"self.__namespace__ == 'x'", "(== (. self __namespace__) 'x')"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.source), c.tree) << c.source;
}

TEST(CelParser, RefusesWhatItDoesNotReadAndSaysWhere) {
  struct Case {
    const char* source;
    const char* error;
  };
  // Positions are line:column, both counted from 1. A bad escape is reported at its backslash, an
  // unterminated string at its opening quote, and a missing operand one past the end: "1 +" fails
  // at 1:4.
  const Case cases[] = {
      {"9223372036854775808", "cel: 1:1: integer literal out of range"},
      {"-9223372036854775809", "cel: 1:1: integer literal out of range"},
      {"18446744073709551616u", "cel: 1:1: integer literal out of range"},
      {"a.?b", "cel: 1:3: optional selection is not read"},
      {"a[?0]", "cel: 1:3: optional index is not read"},
      {".a.b", "cel: 1:1: a name from the root (leading \".\") is not read"},
      {"T{a: 1}", "cel: 1:2: message construction is not read"},
      {"has(a)", "cel: 1:7: has() needs one field selection"},
      {"has(a.b, c.d)", "cel: 1:14: has() needs one field selection"},
      {"if == 1", "cel: 1:1: reserved word \"if\""},
      {"self.namespace", "cel: 1:6: reserved word \"namespace\""},
      {"'open", "cel: 1:1: unterminated string"},
      {"'a\nb'", "cel: 1:1: line break in a string"},
      {"'\\q'", "cel: 1:2: malformed escape"},
      {"'\\ud800'", "cel: 1:2: escape is not a code point"},
      {"b'\\u0041'", "cel: 1:3: unicode escape in bytes"},
      {"'\xff'", "cel: 1:1: string is not UTF-8"},
      {"1 +", "cel: 1:4: unexpected end of the expression"},
      {"a b", "cel: 1:3: unexpected text after the expression"},
      {"(a", "cel: 1:3: expected \")\""},
      {"a ? b", "cel: 1:6: expected \":\""},
      {"a\n  # b", "cel: 2:3: unexpected character"},
      {"1e", "cel: 1:1: malformed exponent"},
      {"12ab", "cel: 1:1: malformed number"},
      {"0x", "cel: 1:1: hexadecimal literal without digits"},
      {"", "cel: 1:1: unexpected end of the expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.source), c.error) << c.source;
}

TEST(CelParser, DeepNestingIsRefusedNotOverflowed) {
  for (std::string open : {"(", "[", "!", "-", "a ? b : "}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    deep += "x";
    // The brackets are never closed, so the depth error has to come on the way down; reaching the
    // end first would report something else.
    EXPECT_EQ(parsed(deep).find("nested too deeply") != std::string::npos, true) << open;
  }
  // A hundred levels must still be accepted. Parentheses leave no node behind, so only "x" is
  // printed.
  std::string ok;
  for (int i = 0; i < 100; ++i) ok += "(";
  ok += "x";
  for (int i = 0; i < 100; ++i) ok += ")";
  EXPECT_EQ(parsed(ok), "x");
}

// Chains grow the tree one level per link without any nesting: the walks over the tree
// (and its destructor) would recurse once per link.
TEST(CelParser, LongChainsAreRefusedNotOverflowed) {
  // A rule is the head, then the link repeated, then the tail, as in oldSelf.a.a == 1 for two
  // links.
  struct Chain {
    std::string head, link, tail;
  };
  const Chain chains[] = {
      {"true", " || true", ""}, {"true", " && true", ""},   {"true", " == true", ""},
      {"self", ".a", ""},       {"self.x", " + 1", ""},     {"self.s", ".size()", ""},
      {"self", "[0]", ""},      {"oldSelf", ".a", " == 1"}, {"quantity(self.q)", ".a", ""},
  };
  for (const Chain& c : chains) {
    std::string rule = c.head;
    for (int i = 0; i < 40000; ++i) rule += c.link;
    rule += c.tail;
    EXPECT_EQ(parsed(rule).find("nested too deeply") != std::string::npos, true) << c.link;
    std::string shortRule = c.head;
    for (int i = 0; i < 100; ++i) shortRule += c.link;
    // Parser errors start with "cel:" and none of these rules contains that text, so its absence
    // means that the chain was parsed.
    EXPECT_EQ(parsed(shortRule + c.tail).find("cel:"), std::string::npos) << c.link;
  }
}

}  // namespace
}  // namespace crdforge
