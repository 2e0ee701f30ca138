// Values from the parser's events (see value_builder.hpp).
#include "yaml/value_builder.hpp"

#include <utility>

namespace crdforge {

namespace {

// A container of more staged values than this gives their pages back as they move into
// it, so that its items are not held twice at the end.
constexpr size_t kReleaseFromBytes = size_t{16} << 20;
constexpr size_t kReleaseStep = size_t{1} << 16;  // items

}  // namespace

void ValueBuilder::begin() {
  open_.clear();
  values_.truncate(0);
  keys_.truncate(0);
  built_ = std::make_shared<BuiltValue>();
  nodes_ = 0;
  spent_ = 0;
  wantsTree_ = false;
  arena_ = currentValueArena();
}

void ValueBuilder::watch(const DataValue& v) {
  if (keys_.back().view() == watchedKey_ && !v.equalsString(watchedValue_)) wantsTree_ = true;
}

void ValueBuilder::taggedScalar(std::string_view text, ScalarStyle style, std::string_view tag) {
  // After an error only the shape of the document matters.
  if (built_->error) {
    attach(DataValue());
    return;
  }
  auto v = resolveScalar(text, style, tag);
  if (!v) {
    built_->error = std::move(v.error());
    attach(DataValue());
    return;
  }
  attach(std::move(*v));
}

void ValueBuilder::taggedKey(std::string_view text, ScalarStyle style, std::string_view tag) {
  std::string_view k = scalarKey(text, style, tag, keyScratch_).value_or(text);
  spent_ += k.size();
  keys_.push(MapKey(k, arena_));
  open_.back().hasKey = true;
}

DataValue ValueBuilder::make(const Open& o) {
  size_t n = values_.size() - o.valuesBegin;
  bool release = n * sizeof(DataValue) >= kReleaseFromBytes;
  auto released = [&](size_t i) {
    if (release && i >= kReleaseStep && i % kReleaseStep == 0) {
      values_.release(o.valuesBegin + i - kReleaseStep, o.valuesBegin + i);
      if (o.isMap) keys_.release(o.keysBegin + i - kReleaseStep, o.keysBegin + i);
    }
  };
  DataValue made;
  if (o.isMap) {
    MapPtr m = NewOrderedMap();
    m->reserve(n);
    for (size_t i = 0; i < n; ++i) {
      m->Set(std::move(keys_[o.keysBegin + i]), std::move(values_[o.valuesBegin + i]));
      released(i);
    }
    made = DataValue::map(std::move(m));
  } else {
    ListPtr l = newList();
    l->items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      l->items.push_back(std::move(values_[o.valuesBegin + i]));
      released(i);
    }
    made = DataValue::list(std::move(l));
  }
  values_.truncate(o.valuesBegin);
  keys_.truncate(o.keysBegin);
  return made;
}

std::string_view ValueBuilder::keepText(std::string store, uint32_t off, uint32_t len) {
  built_->texts.push_back(std::move(store));
  return std::string_view(built_->texts.back()).substr(off, len);
}

std::shared_ptr<BuiltValue> ValueBuilder::finish() {
  built_->spent = spent_;
  return std::move(built_);
}

ValueBuilder::Handover ValueBuilder::handOver() {
  Handover h;
  if (!open_.empty() && open_.back().isMap && open_.back().hasKey) {
    // Its node goes into the tree, whose conversion charges it.
    std::string_view k = keys_.back().view();
    h.pendingKey.emplace(k);
    spent_ -= k.size();
    keys_.truncate(keys_.size() - 1);
    open_.back().hasKey = false;
  }
  // Innermost first: each is made from the items staged above its parent's. A mapping
  // that holds the next one waits with that one's key.
  std::vector<BuiltValue::Open> made(open_.size());
  for (size_t i = open_.size(); i-- > 0;) {
    const Open& o = open_[i];
    if (o.isMap && o.hasKey) made[i].childKey = keys_.back().view();
    made[i].container = make(o);
  }
  built_->open = std::move(made);
  open_.clear();
  h.built = finish();
  return h;
}

}  // namespace crdforge
