// The walk both schema rewrites run on: post-order, copy-on-write, with explicit stacks
// (the reader hands over trees more than 10000 levels deep).
//
// A policy decides where the walk goes and what each visited node becomes:
//
//   void children(const DataValue& node, uint32_t role, std::vector<WalkChild>& out);
//     Appends the children of `node` (a mapping or a list, tagged `role`) to walk, in
//     ascending (entry, element) order. Appending none leaves the inside of `node` unseen.
//   std::optional<DataValue> visit(WalkNode& node);
//     Called once every child of the node has been walked; returns what the node becomes,
//     or nothing to keep it with its changed children in place.
//
// A node is rebuilt only when its visit says so or a child changed; an unchanged node is
// the input's own container in the result, so a rewrite that changes nothing copies
// nothing, and the input is never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"

namespace crdforge {

/// `element` of a WalkChild that stands for the entry's value itself.
inline constexpr uint32_t kWholeEntry = UINT32_MAX;

/// A child to walk: the value of entry `entry` of its parent (a mapping's entry or a
/// list's item) or, unless `element` is kWholeEntry, element `element` of that value (a
/// mapping's entry or a list's item again). `role` is the policy's own tag for the place,
/// handed back through WalkNode::role when the child is visited.
struct WalkChild {
  uint32_t entry;
  uint32_t element;
  uint32_t role;
  const DataValue* value;  // a mapping or a list inside the parent
};

/// The walk's state. Nodes end in the reverse order of their start, so the children and
/// the changed children of every open node share two stacks: a node's run begins where
/// the stack stood when it started, and is cut off again when it ends.
class RewriteWalkState {
 public:
  struct Frame {
    const DataValue* value;  // a mapping or a list of the input
    uint32_t role;
    size_t childrenBegin;  // this node's children: children from here to childrenEnd
    size_t childrenEnd;
    size_t next;          // the next child to walk
    size_t changedBegin;  // this node's changed children: changed from here
  };

  RewriteWalkState();

  std::vector<WalkChild> children;
  std::vector<std::pair<size_t, DataValue>> changed;  // child index and its new value
  std::vector<Frame> stack;

  /// Starts the node `value` at the top of the stack; its children are appended by the
  /// caller between this and opened().
  void open(const DataValue* value, uint32_t role) {
    size_t at = children.size();
    // Room for as many children as the node holds, and some: grown by doubling, the
    // children of a large mapping would hold the old and the new array at once.
    size_t n = value->isMap() ? value->asMap()->Len() : value->asList()->items.size();
    if (children.capacity() < at + n) children.reserve(at + n + (at + n) / 8);
    stack.push_back(Frame{value, role, at, at, at, changed.size()});
  }
  void opened() { stack.back().childrenEnd = children.size(); }
  /// Ends the top node, which the visit turned into `result` (or kept, when empty). True
  /// when that was the root: `result` then holds what the walk returns.
  bool close(std::optional<DataValue>& result) {
    const Frame& top = stack.back();
    // An unchanged node is referred to only where its parent is rebuilt: taking a
    // reference to every node of the tree would cost a count update each.
    bool keep = !result || sameContainer(*result, *top.value);
    children.erase(children.begin() + static_cast<ptrdiff_t>(top.childrenBegin), children.end());
    if (changed.size() > top.changedBegin) {
      changed.erase(changed.begin() + static_cast<ptrdiff_t>(top.changedBegin), changed.end());
    }
    stack.pop_back();
    if (stack.empty()) return true;
    Frame& parent = stack.back();
    if (!keep) changed.emplace_back(parent.next, std::move(*result));
    ++parent.next;
    return false;
  }

 private:
  // Whether `result` is the container `source` itself, that is, whether the visit kept it.
  static bool sameContainer(const DataValue& result, const DataValue& source) {
    if (source.isMap()) return result.isMap() && result.asMap().get() == source.asMap().get();
    return result.isList() && result.asList().get() == source.asList().get();
  }
};

/// What a policy's visit sees: a node of the input whose children have all been walked.
class WalkNode {
 public:
  WalkNode(const RewriteWalkState& walk, const RewriteWalkState::Frame& frame)
      : walk_(walk), frame_(frame), at_(frame.changedBegin) {}

  /// The node's container as the input holds it.
  const DataValue& source() const { return *frame_.value; }
  /// The tag its parent's policy gave it; the root's is the one rewriteWalk was given.
  uint32_t role() const { return frame_.role; }
  /// Whether the walk of some child returned a replacement.
  bool childChanged() const { return walk_.changed.size() > frame_.changedBegin; }
  /// Entry or item `i` of the source with its changed children in place. Entries are
  /// taken in ascending order; one may be passed over, none taken twice.
  DataValue entry(size_t i);
  /// The source with every changed child in place: the source itself when none changed,
  /// otherwise a new container that shares every unchanged entry with it.
  DataValue withChildren();

 private:
  const RewriteWalkState& walk_;
  const RewriteWalkState::Frame& frame_;
  size_t at_;  // the next of the frame's changed children not yet placed
};

/// Walks `root` (a mapping or a list; anything else is returned as it is) by `policy`
/// and returns what the root became.
/// The same on the room of `walk`, kept for the next walk (a rewrite that walks many small
/// trees allocates its stacks once).
template <class Policy>
DataValue rewriteWalk(const DataValue& root, uint32_t rootRole, Policy& policy,
                      RewriteWalkState& walk) {
  if (!root.isMap() && !root.isList()) return root;
  walk.children.clear();
  walk.changed.clear();
  walk.stack.clear();
  walk.open(&root, rootRole);
  policy.children(root, rootRole, walk.children);
  walk.opened();
  for (;;) {
    RewriteWalkState::Frame& top = walk.stack.back();
    if (top.next < top.childrenEnd) {
      // Copied out first: opening the child grows both stacks.
      WalkChild child = walk.children[top.next];
      walk.open(child.value, child.role);
      policy.children(*child.value, child.role, walk.children);
      walk.opened();
      continue;
    }
    WalkNode node(walk, top);
    std::optional<DataValue> result = policy.visit(node);
    if (!result && node.childChanged()) result = node.withChildren();
    if (walk.close(result)) return result ? std::move(*result) : root;
  }
}

template <class Policy>
DataValue rewriteWalk(const DataValue& root, uint32_t rootRole, Policy& policy) {
  if (!root.isMap() && !root.isList()) return root;
  RewriteWalkState walk;
  return rewriteWalk(root, rootRole, policy, walk);
}

}  // namespace crdforge
