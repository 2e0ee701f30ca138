// DataValue storage and the iterative dismantling of deep trees.
#include "data/data_value.hpp"

#include <cstring>
#include <new>

#include "data/ordered_map.hpp"

namespace crdforge {

DataValue DataValue::boolean(bool b) noexcept {
  DataValue v;
  v.kind_ = DataKind::Bool;
  v.payload_.b = b;
  return v;
}

DataValue DataValue::integer(int64_t i) noexcept {
  DataValue v;
  v.kind_ = DataKind::Int;
  v.payload_.i = i;
  return v;
}

DataValue DataValue::unsignedInteger(uint64_t u) noexcept {
  DataValue v;
  v.kind_ = DataKind::Uint;
  v.payload_.u = u;
  return v;
}

DataValue DataValue::floating(double d) noexcept {
  DataValue v;
  v.kind_ = DataKind::Float;
  v.payload_.d = d;
  return v;
}

DataValue DataValue::string(std::string_view s) {
  DataValue v;
  v.kind_ = DataKind::String;
  if (s.size() < sizeof(v.payload_.inlineText)) {
    if (!s.empty()) std::memcpy(v.payload_.inlineText, s.data(), s.size());
    v.inlineLen_ = static_cast<uint8_t>(s.size());
  } else {
    char* data = new char[s.size()];
    std::memcpy(data, s.data(), s.size());
    v.payload_.heap = HeapString{data, s.size()};
    v.inlineLen_ = kHeapString;
  }
  return v;
}

DataValue DataValue::timestamp(const Timestamp& t) noexcept {
  DataValue v;
  v.kind_ = DataKind::Timestamp;
  new (&v.payload_.t) Timestamp(t);
  return v;
}

DataValue DataValue::list(ListPtr l) noexcept {
  DataValue v;
  v.kind_ = DataKind::List;
  new (&v.payload_.list) ListPtr(std::move(l));
  return v;
}

DataValue DataValue::map(MapPtr m) noexcept {
  DataValue v;
  v.kind_ = DataKind::Map;
  new (&v.payload_.map) MapPtr(std::move(m));
  return v;
}

std::string_view DataValue::asString() const noexcept {
  if (inlineLen_ == kHeapString) return {payload_.heap.data, payload_.heap.size};
  return {payload_.inlineText, inlineLen_};
}

DataValue::DataValue(const DataValue& other) { copyFrom(other); }
DataValue::DataValue(DataValue&& other) noexcept { moveFrom(std::move(other)); }

DataValue& DataValue::operator=(const DataValue& other) {
  if (this != &other) {
    DataValue copy(other);
    destroy();
    moveFrom(std::move(copy));
  }
  return *this;
}

DataValue& DataValue::operator=(DataValue&& other) noexcept {
  if (this != &other) {
    // Keep the old content alive until the new one is in place: `other` may live inside it.
    DataValue old(std::move(*this));
    moveFrom(std::move(other));
  }
  return *this;
}

DataValue::~DataValue() { destroy(); }

void DataValue::destroy() noexcept {
  switch (kind_) {
    case DataKind::String:
      if (inlineLen_ == kHeapString) delete[] payload_.heap.data;
      break;
    case DataKind::List:
      payload_.list.~ListPtr();
      break;
    case DataKind::Map:
      payload_.map.~MapPtr();
      break;
    default:
      break;
  }
  kind_ = DataKind::Null;
  inlineLen_ = 0;
  payload_.i = 0;
}

void DataValue::copyFrom(const DataValue& other) {
  kind_ = other.kind_;
  inlineLen_ = other.inlineLen_;
  switch (other.kind_) {
    case DataKind::String:
      if (other.inlineLen_ == kHeapString) {
        char* data = new char[other.payload_.heap.size];
        std::memcpy(data, other.payload_.heap.data, other.payload_.heap.size);
        payload_.heap = HeapString{data, other.payload_.heap.size};
      } else {
        std::memcpy(payload_.inlineText, other.payload_.inlineText, sizeof(payload_.inlineText));
      }
      break;
    case DataKind::List:
      new (&payload_.list) ListPtr(other.payload_.list);
      break;
    case DataKind::Map:
      new (&payload_.map) MapPtr(other.payload_.map);
      break;
    case DataKind::Timestamp:
      new (&payload_.t) Timestamp(other.payload_.t);
      break;
    default:
      payload_.u = other.payload_.u;
      break;
  }
}

void DataValue::moveFrom(DataValue&& other) noexcept {
  kind_ = other.kind_;
  inlineLen_ = other.inlineLen_;
  switch (other.kind_) {
    case DataKind::List:
      new (&payload_.list) ListPtr(std::move(other.payload_.list));
      other.payload_.list.~ListPtr();
      break;
    case DataKind::Map:
      new (&payload_.map) MapPtr(std::move(other.payload_.map));
      other.payload_.map.~MapPtr();
      break;
    default:
      // Scalars, inline and heap strings are trivially relocatable.
      std::memcpy(static_cast<void*>(&payload_), static_cast<const void*>(&other.payload_),
                  sizeof(payload_));
      break;
  }
  other.kind_ = DataKind::Null;
  other.inlineLen_ = 0;
  other.payload_.i = 0;
}

ListPtr newList() { return std::make_shared<List>(); }

namespace {

// Moves the lists and mappings held by `values` into `pending` when this is their last
// reference, so that their own destructors find nothing left to recurse into.
void takeContainers(std::vector<DataValue>& values, std::vector<DataValue>& pending) {
  for (DataValue& v : values) {
    if ((v.isList() && v.asList().use_count() == 1) || (v.isMap() && v.asMap().use_count() == 1)) {
      pending.push_back(std::move(v));
    }
  }
}

bool holdsContainer(const std::vector<DataValue>& values) {
  for (const DataValue& v : values) {
    if (v.isList() || v.isMap()) return true;
  }
  return false;
}

}  // namespace

void dismantleChildren(std::vector<DataValue>& values) noexcept {
  if (!holdsContainer(values)) return;
  std::vector<DataValue> pending;
  takeContainers(values, pending);
  while (!pending.empty()) {
    DataValue v = std::move(pending.back());
    pending.pop_back();
    if (v.isList()) {
      takeContainers(v.asList()->items, pending);
    } else {
      for (auto& e : v.asMap()->entries()) {
        DataValue& child = e.value;
        if ((child.isList() && child.asList().use_count() == 1) ||
            (child.isMap() && child.asMap().use_count() == 1)) {
          pending.push_back(std::move(child));
        }
      }
    }
    // `v` now holds no uniquely owned containers; its destruction is shallow.
  }
}

List::~List() { dismantleChildren(items); }

}  // namespace crdforge
