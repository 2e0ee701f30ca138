// The literal encoder: each mapping's text is a stretch of one output buffer, checked when
// the mapping ends, and the indented form is a pass over the finished compact text.
#include "support/json_oracle.hpp"

#include <algorithm>
#include <vector>

#include "data/json_text.hpp"

namespace crdforge::testing {

namespace {

// Deepest nesting that the check of a mapping's text or of a whole indented text accepts.
constexpr size_t kMaxDepth = 10000;

constexpr std::string_view kMapWrap = "json: error calling MarshalJSON for type OrderedMap: ";

Error wrapped(size_t times, std::string_view inner) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += kMapWrap;
  text += inner;
  return Error{std::move(text)};
}

// The bracket that opens level kMaxDepth + 1 of the compact text `text`, or 0.
char firstTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return c;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return 0;
}

std::string tooDeep(char bracket) {
  return std::string("invalid character '") + bracket + "' exceeded max depth";
}

// An open mapping or list.
struct Frame {
  const OrderedMap* map;  // the mapping, or nullptr for a list
  const List* list;
  size_t next;       // the next entry or item
  size_t textStart;  // where its text begins in the output
  size_t depth;      // the deepest nesting of its text so far, itself included
  bool checked;      // a mapping whose caller checks its text and wraps its errors
};

// The compact text of `root`, or with `marshaled` what the MarshalJSON of `marshaled`
// returns (its own check and wrapping left to its caller).
Result<std::string> compact(const DataValue* root, const OrderedMap* marshaled) {
  std::string out;
  std::vector<Frame> stack;
  size_t checkedMaps = 0;  // open mappings whose callers wrap an error once each
  auto scalar = [&](const DataValue& v) -> Result<void> {
    if (auto r = encodeCompact(v, out); !r) {
      return std::unexpected(wrapped(checkedMaps, r.error().text));
    }
    return {};
  };
  auto open = [&](const OrderedMap* map, const List* list, bool checked) {
    out += map ? '{' : '[';
    stack.push_back(Frame{map, list, 0, out.size() - 1, 1, checked});
    checkedMaps += checked;
  };
  auto start = [&](const DataValue& v) -> Result<void> {
    if (v.isMap()) {
      open(v.asMap().get(), nullptr, true);
    } else if (v.isList()) {
      open(nullptr, v.asList().get(), false);
    } else {
      return scalar(v);
    }
    return {};
  };
  if (marshaled) {
    open(marshaled, nullptr, false);
  } else if (auto r = start(*root); !r) {
    return std::unexpected(r.error());
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    size_t size = f.map ? f.map->Len() : f.list->items.size();
    if (f.next < size) {
      size_t i = f.next++;
      if (i > 0) out += ',';
      const DataValue* child;
      if (f.map) {
        const auto& e = f.map->entries()[i];
        auto key = scalar(DataValue::string(std::string_view(e.key)));
        if (!key) return std::unexpected(key.error());
        out += ':';
        child = &e.value;
      } else {
        child = &f.list->items[i];
      }
      if (auto r = start(*child); !r) return std::unexpected(r.error());
      continue;
    }
    out += f.map ? '}' : ']';
    Frame done = f;
    stack.pop_back();
    if (done.checked) {
      if (done.depth > kMaxDepth) {
        char bracket = firstTooDeep(std::string_view(out).substr(done.textStart));
        return std::unexpected(wrapped(checkedMaps, tooDeep(bracket)));
      }
      --checkedMaps;
    }
    if (!stack.empty()) stack.back().depth = std::max(stack.back().depth, done.depth + 1);
  }
  return out;
}

// Indents compact text: a line break after each opening bracket and comma and before each
// closing bracket, "{}" and "[]" kept together, ": " after keys. With `out` null it only
// counts the bytes it would write.
size_t indent(std::string_view compact, std::string_view prefix, std::string_view indent,
              std::string* out) {
  size_t written = 0;
  auto put = [&](std::string_view piece) {
    written += piece.size();
    if (out) out->append(piece);
  };
  size_t depth = 0;
  std::string lineStart = "\n" + std::string(prefix);  // grows by one indent per level
  auto newline = [&] {
    while (lineStart.size() < 1 + prefix.size() + depth * indent.size()) lineStart += indent;
    put(std::string_view(lineStart).substr(0, 1 + prefix.size() + depth * indent.size()));
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (c == '"') {
      size_t end = i + 1;
      while (compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
      put(compact.substr(i, end + 1 - i));
      i = end;
    } else if ((c == '{' || c == '[') && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
      put(compact.substr(i, 2));
      ++i;
    } else if (c == '{' || c == '[') {
      put(compact.substr(i, 1));
      ++depth;
      newline();
    } else if (c == ',') {
      put(",");
      newline();
    } else if (c == ':') {
      put(": ");
    } else if (c == '}' || c == ']') {
      --depth;
      newline();
      put(compact.substr(i, 1));
    } else {
      put(compact.substr(i, 1));
    }
  }
  return written;
}

}  // namespace

Result<std::string> encodeJSON(const DataValue& v) { return compact(&v, nullptr); }

Result<std::string> marshalJSON(const OrderedMap& m) { return compact(nullptr, &m); }

Result<void> JsonEncoder::encode(const DataValue& v) {
  auto text = compact(&v, nullptr);
  if (!text) return std::unexpected(text.error());
  if (prefix_.empty() && indent_.empty()) {
    out_ += *text;
  } else {
    // The whole text's depth check comes after the compact text is complete.
    if (char bracket = firstTooDeep(*text)) return fail(tooDeep(bracket));
    // Sized first: the indented text of a deep tree runs to a hundred megabytes.
    out_.reserve(out_.size() + indent(*text, prefix_, indent_, nullptr) + 1);
    indent(*text, prefix_, indent_, &out_);
  }
  out_ += '\n';
  return {};
}

}  // namespace crdforge::testing
