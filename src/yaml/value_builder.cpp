// Values from the parser's events (see value_builder.hpp).
#include "yaml/value_builder.hpp"

#include <algorithm>
#include <utility>

#include "text/keyed_hash.hpp"

namespace crdforge {

namespace {

// A container of more staged values and keys than this gives their pages back as they
// move into it, so that its items are not held twice at the end.
constexpr size_t kReleaseFromBytes = size_t{16} << 20;
constexpr size_t kReleaseStep = size_t{1} << 16;  // items

}  // namespace

void ValueBuilder::begin() {
  open_.clear();
  values_.truncate(0);
  keys_.truncate(0);
  built_ = std::make_shared<BuiltValue>();
  nodes_ = 0;
  depthSum_ = 0;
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
  size_t stagedBytes = n * (sizeof(DataValue) + (o.isMap ? sizeof(MapKey) : 0));
  bool release = stagedBytes >= kReleaseFromBytes;
  auto released = [&](size_t i) {
    if (release && i >= kReleaseStep && i % kReleaseStep == 0) {
      values_.release(o.valuesBegin + i - kReleaseStep, o.valuesBegin + i);
      if (o.isMap) keys_.release(o.keysBegin + i - kReleaseStep, o.keysBegin + i);
    }
  };
  DataValue made;
  if (o.isMap && n > OrderedMap::kIndexThreshold) {
    made = makeWideMap(o, n, released);
  } else if (o.isMap) {
    MapPtr m = NewOrderedMap(n);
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
  values_.forget(o.valuesBegin);
  // A key not taken over (a repeat, or the one a hand-over copied) owns room of its
  // own only outside a value arena.
  if (arena_ != nullptr) {
    keys_.forget(o.keysBegin);
  } else {
    keys_.truncate(o.keysBegin);
  }
  return made;
}

template <class Released>
DataValue ValueBuilder::makeWideMap(const Open& o, size_t n, Released& released) {
  // A repeated key takes the place of the first: the entries are set in order, as Set
  // would. Set would build the mapping's index to find repeats, and look at an entry for
  // every occupied slot it passes, in a table and entries of tens of megabytes; this
  // table keeps 32 bits of each hash beside the position, so that an entry is looked at
  // only when they match, and the mapping gets an index only if it is ever looked up.
  size_t size = 64;
  while (size < 2 * n) size *= 2;
  wide_.assign(size, 0);
  const size_t mask = size - 1;
  MapPtr m = NewOrderedMap(n);
  auto entries = m->entries();
  // Each key's slot is a miss in a table past the caches: the hashes are taken some keys
  // ahead and their slots fetched early, so that the misses overlap.
  constexpr size_t kAhead = 16;
  uint64_t ahead[kAhead];
  auto hashOf = [&](size_t i) {
    uint64_t hash = keyedHash(keys_[o.keysBegin + i].view());
    __builtin_prefetch(&wide_[hash & mask]);
    return hash;
  };
  for (size_t i = 0; i < std::min(n, kAhead); ++i) ahead[i] = hashOf(i);
  for (size_t i = 0; i < n; ++i) {
    MapKey& key = keys_[o.keysBegin + i];
    DataValue& value = values_[o.valuesBegin + i];
    std::string_view view = key.view();
    uint64_t hash = ahead[i % kAhead];
    if (i + kAhead < n) ahead[i % kAhead] = hashOf(i + kAhead);
    auto tag = static_cast<uint32_t>(hash >> 32);
    size_t slot = hash & mask;
    bool repeated = false;
    for (; wide_[slot] != 0; slot = (slot + 1) & mask) {
      if (static_cast<uint32_t>(wide_[slot] >> 32) != tag) continue;
      auto& e = entries[static_cast<uint32_t>(wide_[slot]) - 1];
      if (e.key == view) {
        e.value = std::move(value);
        repeated = true;
        break;
      }
    }
    if (!repeated) {
      wide_[slot] = (uint64_t{tag} << 32) | (entries.size() + 1);
      m->appendNew(std::move(key), std::move(value));
    }
    released(i);
  }
  // A table for a million keys is 16 MiB: it does not stay for the next mapping.
  if (wide_.size() > (size_t{1} << 16)) wide_ = std::vector<uint64_t>();
  return DataValue::map(std::move(m));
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
