// Speed of the JSON writer on trees shaped like real schemas, in MB/s of text written.
//
//   indented/wide   a large definition schema (nested object properties with long
//                   descriptions, enums, defaults, int-or-string choices), as written
//                   into schema files: its lines without indentation, then the
//                   indented layout of them
//   lines/wide      the lines alone, as kept until the end of an input
//   compact/wide    the same tree in the compact form
//   indented/deep   a chain of 10000 nested mappings, the deepest tree accepted; it
//                   should run at about the rate of the wide tree (its text is mostly
//                   indentation, 200 MB of it)
//   compact/deep    the same chain in the compact form, 60 kB
//   compact/flat    as many mappings in one list: the per-mapping cost without depth
//
// Each benchmark checks its first text before timing: the indented text with the
// whitespace outside strings removed must equal the compact text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/json_layout.hpp"
#include "data/json_text.hpp"
#include "data/ordered_map.hpp"
#include "data/text_buffer.hpp"

namespace crdforge::bench {
namespace {

DataValue text(std::string_view s) { return DataValue::string(s); }

const std::string kDescription =
    "Defines the desired state of the resource. Changes are reconciled by the controller "
    "and may take several minutes to propagate; see the \"status\" field for progress.\n"
    "Values outside the documented range are rejected by the admission webhook.";

// One property schema; objects below `depth` get further nested properties.
DataValue property(int depth, int index) {
  MapPtr m = NewOrderedMap();
  m->Set("description", text(kDescription.substr(0, 60 + static_cast<size_t>(index % 7) * 30)));
  switch (index % 5) {
  case 0: {
    m->Set("type", text("string"));
    ListPtr e = newList();
    for (const char* v : {"Always", "IfNotPresent", "Never"}) e->items.push_back(text(v));
    m->Set("enum", DataValue::list(e));
    m->Set("default", text("IfNotPresent"));
    break;
  }
  case 1:
    m->Set("type", text("integer"));
    m->Set("format", text("int64"));
    m->Set("minimum", DataValue::integer(0));
    m->Set("maximum", DataValue::integer(65535));
    break;
  case 2: {
    ListPtr choices = newList();
    MapPtr s = NewOrderedMap();
    s->Set("type", text("string"));
    MapPtr i = NewOrderedMap();
    i->Set("type", text("integer"));
    choices->items.push_back(DataValue::map(s));
    choices->items.push_back(DataValue::map(i));
    m->Set("oneOf", DataValue::list(choices));
    m->Set("x-kubernetes-int-or-string", DataValue::boolean(true));
    break;
  }
  case 3:
    m->Set("type", text("number"));
    m->Set("default", DataValue::floating(0.25 * index));
    break;
  default:
    break;
  }
  if (index % 5 == 4 || index % 5 == 3) {
    if (depth > 0) {
      m->Set("type", text("object"));
      MapPtr props = NewOrderedMap();
      for (int k = 0; k < 6; ++k) {
        props->Set("field" + std::to_string(k) + "Name", property(depth - 1, index * 7 + k));
      }
      m->Set("properties", DataValue::map(props));
      m->Set("additionalProperties", DataValue::boolean(false));
    } else {
      m->Set("type", text("array"));
      MapPtr items = NewOrderedMap();
      items->Set("type", text("string"));
      m->Set("items", DataValue::map(items));
    }
  }
  return DataValue::map(m);
}

DataValue wideSchema() {
  MapPtr root = NewOrderedMap();
  root->Set("type", text("object"));
  MapPtr props = NewOrderedMap();
  for (int i = 0; i < 400; ++i) props->Set("property" + std::to_string(i), property(4, i));
  root->Set("properties", DataValue::map(props));
  root->Set("additionalProperties", DataValue::boolean(false));
  return DataValue::map(root);
}

DataValue deepSchema() {
  DataValue inner = DataValue::map(NewOrderedMap());
  for (int level = 1; level < 10000; ++level) {
    MapPtr m = NewOrderedMap();
    m->Set("k", inner);
    inner = DataValue::map(m);
  }
  return inner;
}

// As many mappings as deepSchema, side by side in one list.
DataValue flatSchema() {
  ListPtr l = newList();
  for (int i = 1; i < 10000; ++i) {
    MapPtr m = NewOrderedMap();
    m->Set("k", DataValue());
    l->items.push_back(DataValue::map(m));
  }
  return DataValue::list(l);
}

std::string stripWhitespace(std::string_view s) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        out += s[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

void verify(const DataValue& v) {
  std::string compact;
  TextBuffer lines;
  std::string file;
  if (!encodeCompact(v, compact) || !encodeLines(v, lines)) {
    std::fprintf(stderr, "json_bench: the tree has no text\n");
    std::exit(1);
  }
  layOutIndented(lines, "  ", file);
  if (stripWhitespace(file) != compact) {
    std::fprintf(stderr, "json_bench: the indented and the compact text disagree\n");
    std::exit(1);
  }
}

enum class Made { kCompact, kLines, kIndented };

// The text of `v` in the form `made`: the lines go into the buffer that schema files keep
// theirs in, and the indented text is laid out from them, as schema files are made.
void run(benchmark::State& state, const DataValue& v, Made made) {
  verify(v);
  std::string compact;
  TextBuffer lines;
  std::string out;
  size_t bytes = 0;
  auto text = [&]() -> std::string_view {
    return made == Made::kCompact ? compact : made == Made::kLines ? lines.view() : out;
  };
  for (auto _ : state) {
    compact.clear();
    lines.clear();
    bool encodedOk = made == Made::kCompact ? encodeCompact(v, compact).has_value()
                                            : encodeLines(v, lines).has_value();
    if (!encodedOk) state.SkipWithError("encode failed");
    if (made == Made::kIndented) {
      out.clear();
      layOutIndented(lines, "  ", out);
    }
    benchmark::DoNotOptimize(text().data());
    bytes += text().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["text_bytes"] = static_cast<double>(text().size());
}

const DataValue& wide() {
  static const DataValue v = wideSchema();
  return v;
}

const DataValue& deep() {
  static const DataValue v = deepSchema();
  return v;
}

const DataValue& flat() {
  static const DataValue v = flatSchema();
  return v;
}

void BM_IndentedWide(benchmark::State& state) { run(state, wide(), Made::kIndented); }
void BM_LinesWide(benchmark::State& state) { run(state, wide(), Made::kLines); }
void BM_CompactWide(benchmark::State& state) { run(state, wide(), Made::kCompact); }
void BM_IndentedDeep(benchmark::State& state) { run(state, deep(), Made::kIndented); }
void BM_CompactDeep(benchmark::State& state) { run(state, deep(), Made::kCompact); }
void BM_CompactFlat(benchmark::State& state) { run(state, flat(), Made::kCompact); }

BENCHMARK(BM_IndentedWide)->Name("indented/wide")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesWide)->Name("lines/wide")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactWide)->Name("compact/wide")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndentedDeep)->Name("indented/deep")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactDeep)->Name("compact/deep")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompactFlat)->Name("compact/flat")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace crdforge::bench

BENCHMARK_MAIN();
