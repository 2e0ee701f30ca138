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
// What it does not take is an alias, an anchor (a later alias may name its node) or a
// collection as a mapping key. At the first of these the parser hands the document over
// (handOver): the containers still open are made from what is staged, and the rest of
// the document is read into a node tree whose conversion goes on inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_value.hpp"
#include "error.hpp"
#include "yaml/resolve_scalar.hpp"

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
  ValueBuilder();
  ~ValueBuilder();
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  /// Starts a document.
  void begin();
  /// Whether the next node is the key of a mapping entry.
  bool atKey() const { return !open_.empty() && open_.back().isMap && !open_.back().hasKey; }
  /// A scalar; its text need stay only for the call, unless `textStays` (then a long
  /// value may refer to it, see keepText).
  void scalar(std::string_view text, ScalarStyle style, std::string_view tag, bool textStays);
  /// A list or mapping starts; never at a key (see above).
  void open(bool isMap);
  /// The innermost open list or mapping ends.
  void close();
  /// Keeps `store` as long as the document's values, and returns the view of `len` bytes
  /// at `off` in it, which stays.
  std::string_view keepText(std::string store, uint32_t off, uint32_t len);
  /// Nodes met so far in this document (each scalar and collection, keys included).
  uint64_t nodes() const { return nodes_; }
  /// Whether values may refer to texts kept with keepText: only values in a value arena,
  /// which die before their document does (see value_arena.hpp).
  bool borrows() const { return borrow_; }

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
    size_t keyTextBegin;
  };
  struct StagedKey {
    uint32_t off;  // in keyText_
    uint32_t len;
  };
  template <class T>
  class Stack;

  void key(std::string_view text, ScalarStyle style, std::string_view tag);
  /// Puts a finished value into the innermost container, or makes it the document's.
  void attach(DataValue v);
  /// Makes the container of `o` from its staged items and unstages them.
  DataValue make(const Open& o);

  std::vector<Open> open_;
  std::unique_ptr<Stack<DataValue>> values_;
  std::unique_ptr<Stack<StagedKey>> keys_;
  std::string keyText_;
  std::string keyScratch_;  // a decoded !!binary key
  std::shared_ptr<BuiltValue> built_;
  uint64_t nodes_ = 0;
  bool borrow_ = false;  // whether values may refer to kept texts (in a value arena)
};

}  // namespace crdforge
