// ValueBuilder: the values of a document made straight from the parser's events, with
// no node tree in between.
//
// The parser hands it each node of a document as it is written: a scalar's value is
// made at once, a list or mapping once it closes, from the items staged for it, so each
// container is made at its final size and nothing grows. It keeps the rules of the
// conversion of node trees (yaml_to_data.hpp) to the byte: the same values, the same
// first error (held until the whole document has parsed, since a parse error anywhere
// in it comes first) and the same charges to the expansion budget.
//
// What it does not take is an alias, an anchor (a later alias may name its node), a
// collection as a mapping key, or a merge key where merge keys are read. At the first of these the
// parser hands the document over (handOver): the containers still open are made from what is
// staged, and the rest of the document is read into a node tree whose conversion goes on inside
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"
#include "data/value_arena.hpp"
#include "error.hpp"
#include "text/pages.hpp"
#include "yaml/resolve_scalar.hpp"
#include "yaml/scalar_value.hpp"
#include "yaml/yaml_to_data.hpp"

namespace crdforge {

/// What ValueBuilder made of a document (YamlDocument::built).
struct BuiltValue {
  /// The document's value, when it was built to its end.
  DataValue value;
  /// The first error of the conversion in what was built.
  std::optional<Error> error;
  /// The containers still open when the document was handed over, outermost first, each
  /// with the node of the document's tree that holds the rest of its children.
  struct Open {
    uint32_t node;
    DataValue container;
    // Mappings but the innermost: the key of the entry whose value is the next one.
    std::string childKey;
  };
  std::vector<Open> open;
  /// What the values built cost the expansion budget, keys included.
  uint64_t spent = 0;
  /// Text stores of the scanner that long strings of the values refer to.
  std::vector<std::string> texts;
};

class ValueBuilder {
 public:
  ValueBuilder() = default;
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  /// Values are wanted only while the root mapping's entry `key`, when it is written,
  /// holds the string `value`: after an entry `key` with any other value, wantsTree().
  void wantValuesWhile(std::string key, std::string value) {
    watchedKey_ = std::move(key);
    watchedValue_ = std::move(value);
  }
  /// Whether the rest of the document had better go into a node tree: its values may
  /// well not be wanted, and a tree costs less to check than values cost to build.
  bool wantsTree() const { return wantsTree_; }

  /// Starts a document.
  void begin();
  /// Whether the next node is the key of a mapping entry.
  bool atKey() const { return !open_.empty() && open_.back().isMap && !open_.back().hasKey; }
  /// A scalar; its text need stay only for the call, unless `textStays` (then a long
  /// value may refer to it, see keepText). Inline, as what it calls: it runs for every
  /// scalar of the document.
  void scalar(std::string_view text, ScalarStyle style, std::string_view tag, bool textStays) {
    count();
    if (atKey()) {
      key(text, style, tag);
      return;
    }
    spent_ += kValueCost + kIndentCost * open_.size() + text.size();
    if (tag.empty()) {
      attach(untaggedScalar(text, style, textStays && arena_ != nullptr));
    } else {
      taggedScalar(text, style, tag);
    }
  }
  /// A list or mapping starts; never at a key (see above).
  void open(bool isMap) {
    count();
    spent_ += kValueCost + kIndentCost * open_.size();
    open_.push_back(Open{isMap, false, values_.size(), keys_.size()});
  }
  /// The innermost open list or mapping ends.
  void close() {
    Open o = open_.back();
    open_.pop_back();
    attach(make(o));
  }
  /// Keeps `store` as long as the document's values, and returns the view of `len` bytes
  /// at `off` in it, which stays.
  std::string_view keepText(std::string store, uint32_t off, uint32_t len);
  /// Nodes met so far in this document (each scalar and collection, keys included), and
  /// their nesting levels summed as a tree counts them (YamlArena::depthSum).
  uint64_t nodes() const { return nodes_; }
  uint64_t depthSum() const { return depthSum_; }
  /// Whether values may refer to texts kept with keepText: only values in a value arena,
  /// which die before their document does (see value_arena.hpp).
  bool borrows() const { return arena_ != nullptr; }

  /// The document read to its end, every container closed.
  std::shared_ptr<BuiltValue> finish();
  /// The document handed over to a node tree in its middle: its open containers are made
  /// (BuiltValue::open, whose nodes the caller fills in), and a key that waits for its
  /// value is returned for the caller to put first into the innermost one's node.
  struct Handover {
    std::shared_ptr<BuiltValue> built;
    std::optional<std::string> pendingKey;
  };
  Handover handOver();

 private:
  struct Open {
    bool isMap;
    bool hasKey;         // mappings: a key waits for its value
    size_t valuesBegin;  // this container's items in values_
    size_t keysBegin;    // mappings: its keys in keys_
  };

  // The items of every open container, innermost last: one array, grown through realloc,
  // which past the allocator's mapping threshold moves pages instead of copying them, so
  // a list of millions of items is never held twice while it grows. Items are moved by
  // their bytes: values and keys hold nothing that points back into themselves.
  template <class T>
  class Stack {
   public:
    Stack() = default;
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() {
      truncate(0);
      std::free(static_cast<void*>(data_));
    }

    size_t size() const noexcept { return size_; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    T& back() noexcept { return data_[size_ - 1]; }
    void push(T&& v) {
      if (size_ == capacity_) grow();
      new (data_ + size_) T(std::move(v));
      ++size_;
    }
    void truncate(size_t n) noexcept {
      while (size_ > n) data_[--size_].~T();
    }
    /// Drops the items from `n` on that were all moved out already, without a look at
    /// them: a moved-out item holds nothing, and reading those whose pages were given
    /// back would fault every page in again.
    void forget(size_t n) noexcept { size_ = n; }
    /// Gives back the whole pages of items [from, to), which were moved out already (a
    /// moved-from item and one read from a released page, all zero bytes, are both
    /// empty).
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

  // A node, at the level of the containers open and the document's below them.
  void count() {
    ++nodes_;
    depthSum_ += open_.size() + 1;
  }
  void key(std::string_view text, ScalarStyle style, std::string_view tag) {
    // A key is charged with the bytes it keeps, as the conversion of trees charges it.
    if (tag.empty()) [[likely]] {
      if (style == ScalarStyle::Plain && isNullText(text)) text = {};
      spent_ += text.size();
      keys_.push(MapKey(text, arena_));
      open_.back().hasKey = true;
      return;
    }
    taggedKey(text, style, tag);
  }
  void taggedKey(std::string_view text, ScalarStyle style, std::string_view tag);
  void taggedScalar(std::string_view text, ScalarStyle style, std::string_view tag);
  /// Puts a finished value into the innermost container, or makes it the document's.
  void attach(DataValue v) {
    if (open_.empty()) [[unlikely]] {
      built_->value = std::move(v);
      return;
    }
    if (open_.size() == 1 && open_[0].isMap && !watchedKey_.empty()) watch(v);
    open_.back().hasKey = false;
    values_.push(std::move(v));
  }
  void watch(const DataValue& v);
  /// Makes the container of `o` from its staged items and unstages them.
  DataValue make(const Open& o);
  template <class Released>
  DataValue makeWideMap(const Open& o, size_t n, Released& released);

  std::vector<Open> open_;
  Stack<DataValue> values_;
  Stack<MapKey> keys_;
  std::string keyScratch_;      // a decoded !!binary key
  std::vector<uint64_t> wide_;  // see makeWideMap
  std::shared_ptr<BuiltValue> built_;
  uint64_t nodes_ = 0;
  uint64_t depthSum_ = 0;
  uint64_t spent_ = 0;
  std::string watchedKey_;  // see wantValuesWhile
  std::string watchedValue_;
  bool wantsTree_ = false;
  // The value arena of the document, if any: keys are made in it, and values may refer
  // to kept texts only there.
  ValueArena* arena_ = nullptr;
};

}  // namespace crdforge
