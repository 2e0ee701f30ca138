/*
 * Parses literal test text into a DataValue by recursive descent and prints one back by a matching
 * recursive walk. tree() runs a single Reader over the text and reports malformed input, leftover
 * characters included, by throwing std::invalid_argument. show() lets showTo append to one string,
 * keeping the order of entries(), so maps that differ only in entry order give different texts.
 * Both directions recurse once per nesting level, while deepMaps builds its nesting in a loop.
 */
#include "support/tree_support.hpp"

#include <cctype>
#include <charconv>
#include <stdexcept>

#include "data/ordered_map.hpp"

namespace crdforge::testing {

namespace {

// A cursor over `s`, which it does not own: `i` is the next unread character, and value() leaves
// it just past what it read.
struct Reader {
  std::string_view s;
  size_t i = 0;

  void skipBlanks() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  char peek() {
    skipBlanks();
    if (i >= s.size()) throw std::invalid_argument("tree: unexpected end");
    return s[i];
  }
  void expect(char c) {
    if (peek() != c) throw std::invalid_argument(std::string("tree: expected ") + c);
    ++i;
  }
  std::string str() {
    expect('"');
    std::string out;
    while (i < s.size() && s[i] != '"') {
      // Drops the backslash and takes the next character as it stands, so \" does not end the
      // string and \n gives the letter n.
      if (s[i] == '\\') ++i;
      out += s[i++];
    }
    expect('"');
    return out;
  }
  DataValue value() {
    char c = peek();
    if (c == '{') {
      ++i;
      MapPtr m = NewOrderedMap();
      // Settled before the loop because the loop demands a key first; a comma followed by }
      // therefore throws.
      if (peek() == '}') return ++i, DataValue::map(m);
      for (;;) {
        std::string k = str();
        expect(':');
        m->Set(k, value());
        if (peek() == '}') return ++i, DataValue::map(m);
        expect(',');
      }
    }
    if (c == '[') {
      ++i;
      ListPtr l = newList();
      if (peek() == ']') return ++i, DataValue::list(l);
      for (;;) {
        l->items.push_back(value());
        if (peek() == ']') return ++i, DataValue::list(l);
        expect(',');
      }
    }
    if (c == '"') return DataValue::string(str());
    for (std::string_view word : {"true", "false", "null"}) {
      // Matches a prefix only: "nullx" reads as null, and the x then fails the caller's check for
      // a separator, a closing bracket or the end.
      if (s.substr(i).starts_with(word)) {
        i += word.size();
        if (word == "null") return DataValue();
        return DataValue::boolean(word == "true");
      }
    }
    int64_t n = 0;
    // Takes a leading minus but no plus, and a number outside int64_t throws like any other bad
    // value. "1.5" stops at the dot, which the caller then rejects.
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), n);
    if (ec != std::errc()) throw std::invalid_argument("tree: bad value");
    i = static_cast<size_t>(end - s.data());
    return DataValue::integer(n);
  }
};

void showString(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void showTo(std::string& out, const DataValue& v) {
  switch (v.kind()) {
  case DataKind::Null:
    out += "null";
    return;
  case DataKind::Bool:
    out += v.asBool() ? "true" : "false";
    return;
  case DataKind::Int:
    out += std::to_string(v.asInt());
    return;
  case DataKind::Uint:
    out += std::to_string(v.asUint());
    return;
  case DataKind::String:
    showString(out, v.asString());
    return;
  case DataKind::List: {
    out += '[';
    bool first = true;
    for (const DataValue& item : v.asList()->items) {
      if (!first) out += ',';
      first = false;
      showTo(out, item);
    }
    out += ']';
    return;
  }
  case DataKind::Map: {
    out += '{';
    bool first = true;
    for (const auto& e : v.asMap()->entries()) {
      if (!first) out += ',';
      first = false;
      showString(out, e.key);
      out += ':';
      showTo(out, e.value);
    }
    out += '}';
    return;
  }
  // Floats, among others, end here, so show() cannot tell two of them apart.
  default:
    out += "<other>";
    return;
  }
}

}  // namespace

DataValue tree(std::string_view text) {
  Reader r{text};
  DataValue v = r.value();
  r.skipBlanks();
  if (r.i != text.size()) throw std::invalid_argument("tree: trailing text");
  return v;
}

std::string show(const DataValue& v) {
  std::string out;
  showTo(out, v);
  return out;
}

DataValue deepMaps(size_t levels, DataValue leaf) {
  DataValue v = std::move(leaf);
  // Wraps from the inside out: two levels around 1 give {"a":{"a":1}}, and zero levels return the
  // leaf itself.
  for (size_t i = 0; i < levels; ++i) {
    MapPtr m = NewOrderedMap();
    m->Set("a", std::move(v));
    v = DataValue::map(std::move(m));
  }
  return v;
}

}  // namespace crdforge::testing
