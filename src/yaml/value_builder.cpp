// Values from the parser's events (see value_builder.hpp).
#include "yaml/value_builder.hpp"

#include <cstdlib>
#include <new>
#include <utility>

#include "data/ordered_map.hpp"
#include "data/value_arena.hpp"
#include "text/pages.hpp"
#include "yaml/scalar_value.hpp"
#include "yaml/yaml_to_data.hpp"

namespace crdforge {

// The items of every open container, innermost last: one array, grown through realloc,
// which past the allocator's mapping threshold moves pages instead of copying them, so
// a list of millions of items is never held twice while it grows. Items are moved by
// their bytes: a DataValue holds nothing that points back into itself.
template <class T>
class ValueBuilder::Stack {
 public:
  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() {
    truncate(0);
    std::free(data_);
  }

  size_t size() const noexcept { return size_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  void push(T v) {
    if (size_ == capacity_) grow();
    new (data_ + size_) T(std::move(v));
    ++size_;
  }
  void truncate(size_t n) noexcept {
    while (size_ > n) data_[--size_].~T();
  }
  /// Gives back the whole pages of items [from, to), which were moved out already (a
  /// moved-from item and one read from a released page are both zero bytes).
  void release(size_t from, size_t to) noexcept { releaseWholePages(data_ + from, data_ + to); }

 private:
  void grow() {
    size_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
    void* moved = std::realloc(static_cast<void*>(data_), capacity * sizeof(T));
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(moved);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

namespace {

// A container of more staged items than this gives their pages back as they move into
// it, so that its items are not held twice at the end.
constexpr size_t kReleaseFromBytes = size_t{16} << 20;
constexpr size_t kReleaseStep = size_t{1} << 16;  // items

}  // namespace

ValueBuilder::ValueBuilder()
    : values_(std::make_unique<Stack<DataValue>>()), keys_(std::make_unique<Stack<StagedKey>>()) {}

ValueBuilder::~ValueBuilder() = default;

void ValueBuilder::begin() {
  open_.clear();
  values_->truncate(0);
  keys_->truncate(0);
  keyText_.clear();
  built_ = std::make_shared<BuiltValue>();
  nodes_ = 0;
  borrow_ = currentValueArena() != nullptr;
}

void ValueBuilder::scalar(std::string_view text, ScalarStyle style, std::string_view tag,
                          bool textStays) {
  ++nodes_;
  if (atKey()) {
    key(text, style, tag);
    return;
  }
  built_->spent += kValueCost + text.size();
  if (tag.empty()) {
    attach(untaggedScalar(text, style, textStays && borrow_));
    return;
  }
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

void ValueBuilder::key(std::string_view text, ScalarStyle style, std::string_view tag) {
  std::string_view k = scalarKey(text, style, tag, keyScratch_).value_or(text);
  keys_->push(StagedKey{static_cast<uint32_t>(keyText_.size()), static_cast<uint32_t>(k.size())});
  keyText_.append(k);
  open_.back().hasKey = true;
}

void ValueBuilder::open(bool isMap) {
  ++nodes_;
  built_->spent += kValueCost;
  open_.push_back(Open{isMap, false, values_->size(), keys_->size(), keyText_.size()});
}

void ValueBuilder::close() {
  Open o = open_.back();
  open_.pop_back();
  attach(make(o));
}

void ValueBuilder::attach(DataValue v) {
  if (open_.empty()) {
    built_->value = std::move(v);
    return;
  }
  Open& top = open_.back();
  if (top.isMap) {
    // The key is charged with its value, as the conversion of trees charges it.
    built_->spent += (*keys_)[keys_->size() - 1].len;
    top.hasKey = false;
  }
  values_->push(std::move(v));
}

DataValue ValueBuilder::make(const Open& o) {
  size_t n = values_->size() - o.valuesBegin;
  bool release = n * sizeof(DataValue) >= kReleaseFromBytes;
  Stack<DataValue>& values = *values_;
  DataValue made;
  if (o.isMap) {
    MapPtr m = NewOrderedMap();
    m->reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const StagedKey& k = (*keys_)[o.keysBegin + i];
      m->Set(std::string_view(keyText_.data() + k.off, k.len),
             std::move(values[o.valuesBegin + i]));
      if (release && i >= kReleaseStep && i % kReleaseStep == 0)
        values.release(o.valuesBegin + i - kReleaseStep, o.valuesBegin + i);
    }
    made = DataValue::map(std::move(m));
  } else {
    ListPtr l = newList();
    l->items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      l->items.push_back(std::move(values[o.valuesBegin + i]));
      if (release && i >= kReleaseStep && i % kReleaseStep == 0)
        values.release(o.valuesBegin + i - kReleaseStep, o.valuesBegin + i);
    }
    made = DataValue::list(std::move(l));
  }
  values.truncate(o.valuesBegin);
  keys_->truncate(o.keysBegin);
  keyText_.resize(o.keyTextBegin);
  return made;
}

std::string_view ValueBuilder::keepText(std::string store, uint32_t off, uint32_t len) {
  built_->texts.push_back(std::move(store));
  return std::string_view(built_->texts.back()).substr(off, len);
}

std::shared_ptr<BuiltValue> ValueBuilder::finish() { return std::move(built_); }

ValueBuilder::Handover ValueBuilder::handOver() {
  Handover h;
  if (!open_.empty() && open_.back().isMap && open_.back().hasKey) {
    const StagedKey& k = (*keys_)[keys_->size() - 1];
    h.pendingKey.emplace(keyText_.data() + k.off, k.len);
    keys_->truncate(keys_->size() - 1);
    keyText_.resize(k.off);
    open_.back().hasKey = false;
  }
  // Innermost first: each is made from the items staged above its parent's. A mapping
  // that holds the next one waits with that one's key, charged here since the
  // conversion of the tree never meets it.
  std::vector<BuiltValue::Open> made(open_.size());
  for (size_t i = open_.size(); i-- > 0;) {
    const Open& o = open_[i];
    if (o.isMap && o.hasKey) {
      const StagedKey& k = (*keys_)[keys_->size() - 1];
      made[i].childKey.assign(keyText_.data() + k.off, k.len);
      built_->spent += k.len;
    }
    made[i].container = make(o);
  }
  built_->open = std::move(made);
  open_.clear();
  h.built = std::move(built_);
  return h;
}

}  // namespace crdforge
