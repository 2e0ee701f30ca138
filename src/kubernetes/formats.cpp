// Formats and patterns. A validator must not check a format the server drops, and one
// it checks must mean what the server means, so "format" never stays: a dropped one is
// gone, a checked one becomes its check (kubernetes_fields.cpp), and the type is widened
// where the server's type check passes lists. Patterns are RE2, respelled for the
// validators' engines (pattern_translate.hpp).
#include "kubernetes/rules.hpp"
#include "pattern/pattern_translate.hpp"

namespace crdforge::kubernetes {

void checkFormat(const Node& node, Edits& edits) {
  if (!node.keys.format) return;
  edits.drop("format");
  if (!node.format) return;
  if (node.widenType) {
    if (node.keys.type) {
      edits.change("type", [](DataValue type, const Node&) {
        return typeWith(type, {"string", "array"});
      });
    } else {
      // No type: the server passes null, texts and lists, and refuses other values.
      DataValue any = listOf({text("string"), text("array")});
      if (node.at.null != NullRule::Refuse) any = typeWith(any, {"null"});
      edits.add("type", std::move(any));
    }
  }
  // Made once for consumers (kubernetes_fields.hpp).
  if (!node.format->check.isNull()) edits.checkAsItIs(node.format->check);
}

void respellPattern(const Node& node, Edits& edits) {
  const DataValue* pattern = node.keys.pattern;
  if (!pattern || !pattern->isString()) return;
  const PatternTranslation& t = node.shared.checks.patterns().translate(pattern->asString());
  if (t.outcome != PatternOutcome::KeptAsWritten && t.text != pattern->asString()) {
    edits.set("pattern", text(t.text));
  }
}

}  // namespace crdforge::kubernetes
