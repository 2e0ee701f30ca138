// Edits::rebuild: the one place where a node of the schema is made anew.
#include <optional>

#include "kubernetes/consumer_keywords.hpp"
#include "kubernetes/rules.hpp"
#include "rewrite/rewrite_walk.hpp"

namespace crdforge::kubernetes {

DataValue Edits::rebuild(WalkNode& node, bool forConsumers) const {
  const auto& entries = node.source().asMap()->entries();
  std::vector<LiteralEntry> out;
  out.reserve(first_.size() + entries.size() + added_.size() + last_.size() + 1);
  out.insert(out.end(), first_.begin(), first_.end());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    std::string_view key = entries[i].key;
    if (kept_ && !kept_(key, entries[i].value)) continue;
    std::optional<DataValue> value;
    bool dropped = false;
    for (const Edit& e : changes_) {
      if (e.key != key) continue;
      if (!value) value = node.entry(i);
      if (e.op == Op::Drop) {
        dropped = true;
        break;
      }
      value = e.op == Op::Set ? e.value : e.apply(std::move(*value));
    }
    if (dropped) continue;
    out.emplace_back(key, value ? std::move(*value) : node.entry(i));
  }
  out.insert(out.end(), added_.begin(), added_.end());
  if (behindNull_) {
    // Each check is kept, but behind an alternative that lets null through.
    std::vector<LiteralEntry> choices;
    size_t at = out.size();
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (isCombinator(out[i].first)) {
        if (choices.empty()) at = kept;
        choices.push_back(std::move(out[i]));
      } else {
        out[kept++] = std::move(out[i]);
      }
    }
    out.resize(kept);
    if (!choices.empty()) {
      DataValue moved = forConsumers ? finishForConsumers(choices, RuleMarks{nullptr, {}})
                                     : mapOf(std::move(choices));
      out.insert(out.begin() + static_cast<ptrdiff_t>(at),
                 LiteralEntry("anyOf", nullOr(std::move(moved))));
    }
  }
  // The checks are schemas of their own: finished through their own walk.
  std::vector<DataValue> finished;
  if (forConsumers) {
    finished.reserve(checks_.size());
    for (const DataValue& c : checks_) finished.push_back(consumerKeywords(c));
  }
  const std::vector<DataValue>& checks = forConsumers ? finished : checks_;
  if (!checks.empty()) {
    LiteralEntry* allOf = nullptr;
    for (LiteralEntry& e : out) {
      if (e.first == "allOf") {
        allOf = &e;
        break;
      }
    }
    if (allOf && allOf->second.isList()) {
      const auto& own = allOf->second.asList()->items;
      std::vector<DataValue> items(own.begin(), own.end());
      items.insert(items.end(), checks.begin(), checks.end());
      allOf->second = listOf(std::move(items));
    } else {
      out.emplace_back("allOf", listOf(checks));
    }
  }
  out.insert(out.end(), last_.begin(), last_.end());
  if (!forConsumers) return mapOf(std::move(out));
  // The node's own "allOf" stays where it stood unless it went beside null.
  const DataValue* ownAllOf = behindNull_ ? nullptr : node.source().asMap()->find("allOf");
  return finishForConsumers(out, RuleMarks{ownAllOf, checks});
}

}  // namespace crdforge::kubernetes
