/*
 * Turns YAML text into strings a test can compare: each document is read, converted to a DataValue
 * and rendered by canonical, and the first failure ends the list as an "error: " entry.
 */
#include "data/yaml_test_support.hpp"

#include <charconv>

#include "data/document_reader.hpp"
#include "data/ordered_map.hpp"
#include "support/string_stream.hpp"

namespace crdforge::testing {

// Prefixes keep number kinds apart: integer 1 gives i:1, float 1.0 gives f:1. Strings are not
// escaped, and all timestamps render alike.
std::string canonical(const DataValue& v) {
  switch (v.kind()) {
  case DataKind::Null:
    return "~";
  case DataKind::Bool:
    return v.asBool() ? "true" : "false";
  case DataKind::Int:
    return "i:" + std::to_string(v.asInt());
  case DataKind::Uint:
    return "u:" + std::to_string(v.asUint());
  case DataKind::Float: {
    char buf[64];
    // Writes no terminator, so the string must end at r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v.asFloat());
    return "f:" + std::string(buf, r.ptr);
  }
  case DataKind::String:
    return "\"" + std::string(v.asString()) + "\"";
  case DataKind::Timestamp:
    return "ts";
  case DataKind::List: {
    std::string out = "[";
    for (const auto& item : v.asList()->items) {
      // Past the bracket alone, an item is already there, since no item renders empty.
      if (out.size() > 1) out += ", ";
      out += canonical(item);
    }
    return out + "]";
  }
  case DataKind::Map: {
    std::string out = "{";
    for (const auto& e : v.asMap()->entries()) {
      if (out.size() > 1) out += ", ";
      out += "\"" + e.key + "\": " + canonical(e.value);
    }
    return out + "}";
  }
  }
  return "?";
}

std::vector<std::string> readAll(const std::string& text, size_t chunk) {
  std::vector<std::string> out;
  StringStream in(text, chunk);
  DocumentReader reader(in);
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc) {
      out.push_back("error: " + doc.error().text);
      return out;
    }
    // A successful result without a document means the input has ended.
    if (!*doc) return out;
    auto value = yamlToData(**doc);
    if (!value) {
      out.push_back("error: " + value.error().text);
      return out;
    }
    out.push_back(canonical(*value));
  }
}

}  // namespace crdforge::testing
