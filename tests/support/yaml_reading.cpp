/*
 * Reduces each document of a YAML stream to one line of text, so that reader tests can compare
 * plain strings. readInto takes the text through StringStream, DocumentReader, yamlToData and
 * canonical, and stops at the end of the stream or the first error. readAll does this twice, with
 * `values` off and on, and expects equal lists.
 */
#include "support/yaml_reading.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <optional>

#include "data/ordered_map.hpp"
#include "data/value_arena.hpp"
#include "support/string_stream.hpp"
#include "yaml/document_reader.hpp"

namespace crdforge::testing {

namespace {

// The prefixes keep equal numbers of different kinds apart, as i:1, u:1 and f:1. Strings are
// quoted but not escaped, so the text is for comparing, not for parsing back.
void scalarText(const DataValue& v, std::string& out) {
  switch (v.kind()) {
  case DataKind::Null:
    out += "~";
    break;
  case DataKind::Bool:
    out += v.asBool() ? "true" : "false";
    break;
  case DataKind::Int:
    out += "i:" + std::to_string(v.asInt());
    break;
  case DataKind::Uint:
    out += "u:" + std::to_string(v.asUint());
    break;
  case DataKind::Float: {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same value,
    // and no terminating null, hence the end pointer.
    auto r = std::to_chars(buf, buf + sizeof buf, v.asFloat());
    out += "f:" + std::string(buf, r.ptr);
    break;
  }
  case DataKind::String:
    out += "\"" + std::string(v.asString()) + "\"";
    break;
  default:
    out += "ts";
    break;
  }
}

}  // namespace

// Iterative, so the 10000-level trees of the limit tests do not exhaust the stack.
std::string canonical(const DataValue& root) {
  // An open list or map and the index of its next child. The pointer refers into the tree under
  // `root`, which must not change during the walk.
  struct Frame {
    const DataValue* value;
    size_t next;
  };
  std::string out;
  std::vector<Frame> stack;
  auto enter = [&](const DataValue& v) {
    if (v.isList()) {
      out += "[";
      stack.push_back({&v, 0});
    } else if (v.isMap()) {
      out += "{";
      stack.push_back({&v, 0});
    } else {
      scalarText(v, out);
    }
  };
  enter(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool isMap = f.value->isMap();
    const size_t size =
        isMap ? f.value->asMap()->entries().size() : f.value->asList()->items.size();
    if (f.next == size) {
      out += isMap ? "}" : "]";
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ", ";
    // Advanced before enter(), which may grow the stack and so invalidate `f`.
    size_t i = f.next++;
    if (isMap) {
      const auto& e = f.value->asMap()->entries()[i];
      out += "\"" + std::string(e.key) + "\": ";
      enter(e.value);
    } else {
      enter(f.value->asList()->items[i]);
    }
  }
  return out;
}

namespace {

std::vector<std::string> readInto(const std::string& text, size_t chunk, ReadOptions options) {
  std::vector<std::string> out;
  StringStream in(text, chunk);
  DocumentReader reader(in, options);
  // Values are built in an arena, as a run builds them, and trees converted on the heap.
  ValueArena arena;
  for (;;) {
    std::optional<ValueArenaScope> scope;
    if (options.values) scope.emplace(arena);
    auto doc = reader.nextDocument();
    if (!doc) {
      out.push_back("error: " + doc.error().text);
      return out;
    }
    // An empty optional without an error marks the end of the stream.
    if (!*doc) return out;
    auto value = yamlToData(**doc);
    if (!value) {
      out.push_back("error: " + value.error().text);
      return out;
    }
    out.push_back(canonical(*value));
    // The order matters: value and document are dropped while the arena still holds their memory,
    // then the scope ends, and only then is the arena reset for the next document. On the early
    // returns, reverse order of declaration gives the same sequence.
    value = DataValue();
    doc = std::optional<YamlDocument>();
    scope.reset();
    arena.reset();
  }
}

}  // namespace

// The caller's `values` setting is overwritten in this copy. A mismatch is recorded without
// stopping, so the caller's own checks still run on the tree reading.
std::vector<std::string> readAll(const std::string& text, size_t chunk, ReadOptions options) {
  options.values = false;
  std::vector<std::string> trees = readInto(text, chunk, options);
  options.values = true;
  std::vector<std::string> values = readInto(text, chunk, options);
  EXPECT_EQ(values, trees) << "values built from the events differ from the tree's";
  return trees;
}

}  // namespace crdforge::testing
