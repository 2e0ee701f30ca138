// Edits::rebuild: the one place where a node of the schema is made anew.
#include <optional>

#include "kubernetes/consumer_keywords.hpp"
#include "kubernetes/rules.hpp"
#include "rewrite/rewrite_walk.hpp"

namespace crdforge::kubernetes {

void Edits::clear() {
  first_.clear();
  changes_.clear();
  added_.clear();
  checks_.clear();
  last_.clear();
  behindNull_ = false;
  kept_ = nullptr;
}

// The checks as they go into the node, each finished for consumers by its own walk.
void Edits::placeChecks() {
  placed_.clear();
  for (Check& c : checks_) {
    placed_.push_back(c.finished ? std::move(c.schema) : consumerKeywords(c.schema, checksWalk_));
  }
}

DataValue Edits::rebuild(WalkNode& node, const Node& facts) {
  const auto& entries = node.source().asMap()->entries();
  std::vector<LiteralEntry>& out = out_;
  out.clear();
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
      value = e.op == Op::Set ? e.value : e.apply(std::move(*value), facts);
    }
    if (dropped) continue;
    out.emplace_back(key, value ? std::move(*value) : node.entry(i));
  }
  out.insert(out.end(), added_.begin(), added_.end());
  if (behindNull_) {
    // Each check is kept, but behind an alternative that lets null through.
    std::vector<LiteralEntry>& choices = choices_;
    choices.clear();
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
      DataValue moved = forConsumers_ ? finishForConsumers(choices, RuleMarks{nullptr, {}})
                                      : mapWithEntries(choices);
      out.insert(out.begin() + static_cast<ptrdiff_t>(at),
                 LiteralEntry("anyOf", nullOr(std::move(moved))));
    }
  }
  placeChecks();
  if (!placed_.empty()) {
    LiteralEntry* allOf = nullptr;
    for (LiteralEntry& e : out) {
      if (e.first == "allOf") {
        allOf = &e;
        break;
      }
    }
    if (allOf && allOf->second.isList()) {
      const auto& own = allOf->second.asList()->items;
      ListPtr items = newList();
      items->items.reserve(own.size() + placed_.size());
      items->items.insert(items->items.end(), own.begin(), own.end());
      items->items.insert(items->items.end(), placed_.begin(), placed_.end());
      allOf->second = DataValue::list(std::move(items));
    } else {
      // Copied: the consumer keywords read the checks' markers below.
      ListPtr items = newList();
      items->items.assign(placed_.begin(), placed_.end());
      out.emplace_back("allOf", DataValue::list(std::move(items)));
    }
  }
  out.insert(out.end(), last_.begin(), last_.end());
  if (!forConsumers_) return mapWithEntries(out);
  // The node's own "allOf" stays where it stood unless it went beside null.
  const DataValue* ownAllOf = behindNull_ ? nullptr : node.source().asMap()->find("allOf");
  return finishForConsumers(out, RuleMarks{ownAllOf, placed_});
}

}  // namespace crdforge::kubernetes
