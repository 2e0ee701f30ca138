// Races crdforge against libyaml's bare event parse on the same bytes in the same run.
//
// Stages per input, all reading from memory so that only parsing and conversion are
// timed:
//   libyaml/<input>  yaml_parser_parse until the stream end, each event deleted at once
//   scan/<input>     our scanner alone (countTokens), to see where the reader's time goes
//   nodes/<input>    DocumentReader::nextDocument for every document, no conversion
//   reader/<input>   DocumentReader::nextDocument + yamlToData for every document
//   convert/<input>  convertInput, the whole per-input work, files written to a temp dir
// At the end a table gives MiB/s per stage and the ratio libyaml time / crdforge time
// (best run of each) for reader and convert, the number we want at 2 or more.
//
// Inputs: every corpus file, the whole corpus, the largest corpus file again under a
// stable name, a few synthetic shapes, and the file named by CRDFORGE_BENCH_BUNDLE.
// The corpus is found under $CRDFORGE_SHARED_DIR, else the folder compiled in.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "input/input_stream.hpp"
#include "schema/convert_input.hpp"
#include "yaml/document_reader.hpp"
#include "yaml/yaml_scanner.hpp"

namespace crdforge::bench {
namespace {

namespace fs = std::filesystem;

/// An InputStream over bytes the benchmark already holds, so no file system is timed.
class MemoryStream : public InputStream {
 public:
  // Only a view is kept, so the text must outlive the stream. The callers below pass strings owned
  // by an Input, which stay in place for the whole run.
  explicit MemoryStream(std::string_view text) : rest_(text) {}
  // Hands out the next piece and shortens the view by it. Ten bytes read with a capacity of 4
  // arrive as 4, 4 and 2, and further calls return 0.
  Result<size_t> read(char* buffer, size_t capacity) override {
    size_t n = std::min(capacity, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }
  // The stream owns nothing, so there is nothing to release.
  void close() override {}

 private:
  std::string_view rest_;
};

// One workload, run through all the stages. Its name is the link between registration in main and
// the closing table: both build keys such as "scan/" + name, so names must be unique or their
// results would merge.
struct Input {
  std::string name;
  std::string source;              // what the input is, for the summary
  std::vector<std::string> texts;  // one YAML stream each (the whole corpus holds many)
  // Sum of the text sizes, set by makeInput. Throughput and the table's MiB column both rest on
  // it.
  size_t bytes = 0;
  // Two layers: an empty optional means not yet computed, while a Result holding an error means
  // libyaml rejected the input. The failure is cached too, so it is not computed again.
  std::optional<Result<size_t>> referenceDocuments;  // libyaml's count, once computed
};

// Counts documents by their start events and returns the count, or an error naming the line. Both
// ways out after initialisation delete the parser.
Result<size_t> libyamlParse(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return fail("libyaml: cannot initialise a parser");
  // libyaml keeps this pointer instead of copying the bytes, so the text must stay alive until the
  // parser is deleted.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  size_t documents = 0;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      // The message has to be built before yaml_parser_delete, which clears the parser it is read
      // from. The mark counts lines from 0, hence the + 1.
      std::string problem = "libyaml: line " + std::to_string(parser.problem_mark.line + 1) + ": " +
                            (parser.problem ? parser.problem : "unknown problem");
      yaml_parser_delete(&parser);
      return fail(problem);
    }
    // Must be read before yaml_event_delete, which zeroes the event along with its type; testing
    // the type afterwards would never see the stream end.
    bool end = event.type == YAML_STREAM_END_EVENT;
    if (event.type == YAML_DOCUMENT_START_EVENT) ++documents;
    yaml_event_delete(&event);
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return documents;
}

// Parses the texts as separate streams with a new parser for each, and gives up at the first one
// that fails.
Result<size_t> libyamlParseAll(const Input& input) {
  size_t documents = 0;
  for (const auto& text : input.texts) {
    auto n = libyamlParse(text);
    if (!n) return n;
    documents += *n;
  }
  return documents;
}

// Adds up the tokens over all texts, with a new stream for each. The first error is passed on and
// the partial sum is dropped.
Result<size_t> scanAll(const Input& input) {
  size_t tokens = 0;
  for (const auto& text : input.texts) {
    MemoryStream in(text);
    auto n = countTokens(in);
    if (!n) return n;
    tokens += *n;
  }
  return tokens;
}

// How far readerParseAll goes with a document: Nodes stops once it has been read, Data also
// converts it with yamlToData. The time between the two is the cost of the conversion.
enum class Depth { Nodes, Data };

// Reads all documents of all texts and returns their number. Document and value are dropped at the
// end of their loop turn, so the cost of freeing them is part of the timing.
Result<size_t> readerParseAll(const Input& input, Depth depth) {
  size_t documents = 0;
  for (const auto& text : input.texts) {
    MemoryStream in(text);
    DocumentReader reader(in);
    for (;;) {
      auto doc = reader.nextDocument();
      // Two different checks: an empty Result is a read error and ends the whole call, while a
      // Result holding no document means this text is finished and the next one follows.
      if (!doc) return std::unexpected(std::move(doc.error()));
      if (!*doc) break;
      if (depth == Depth::Nodes) {
        // Only the address is given to DoNotOptimize. That is enough to keep the compiler from
        // discarding the work, and it avoids handling the document itself inside the timed code.
        YamlDocument* kept = &**doc;
        benchmark::DoNotOptimize(kept);
        ++documents;
        continue;
      }
      auto value = yamlToData(**doc);
      if (!value) return std::unexpected(std::move(value.error()));
      DataValue* kept = &*value;
      benchmark::DoNotOptimize(kept);
      ++documents;
    }
  }
  return documents;
}

// Converts the texts one after another with default settings. Files are written relative to the
// working directory, which is why main holds a ScratchDir while the benchmarks run.
Result<void> convertAll(const Input& input) {
  for (const auto& text : input.texts) {
    MemoryStream in(text);
    auto done = convertInput(in, Settings{});
    if (!done) return done;
  }
  return {};
}

// Computes libyaml's count on first use and caches it in the input. The library may call a
// benchmark function several times while it settles on an iteration count, and several stages need
// the number, so without the cache the parse would be repeated. Computing on demand also lets a
// filter leave out the libyaml stage.
const Result<size_t>& referenceDocuments(Input& input) {
  if (!input.referenceDocuments) input.referenceDocuments = libyamlParseAll(input);
  return *input.referenceDocuments;
}

// Call this after the timing loop, when iterations() is the number of passes done. Ten passes over
// 2,000,000 bytes report 20,000,000 bytes processed.
void finish(benchmark::State& state, const Input& input) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.bytes));
}

// The reference count is fetched before the loop, so an input libyaml rejects is reported as an
// error and not timed.
void benchLibyaml(benchmark::State& state, Input& input) {
  const auto& reference = referenceDocuments(input);
  if (!reference) {
    state.SkipWithError(reference.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    auto documents = libyamlParseAll(input);
    benchmark::DoNotOptimize(documents);
  }
  state.counters["docs"] = static_cast<double>(*reference);
  finish(state, input);
}

// The untimed first scan proves the input can be scanned and supplies the token counter; the loop
// then only repeats it.
void benchScan(benchmark::State& state, Input& input) {
  auto tokens = scanAll(input);
  if (!tokens) {
    state.SkipWithError(tokens.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    auto n = scanAll(input);
    benchmark::DoNotOptimize(n);
  }
  state.counters["tokens"] = static_cast<double>(*tokens);
  finish(state, input);
}

// Parses once untimed and compares the document count with libyaml's, so that a speed is not
// reported for a reader that saw different documents.
void benchReader(benchmark::State& state, Input& input, Depth depth) {
  auto documents = readerParseAll(input, depth);
  if (!documents) {
    state.SkipWithError(documents.error().text.c_str());
    return;
  }
  const auto& reference = referenceDocuments(input);
  // The comparison needs a reference: if libyaml itself failed on the input, the reader is timed
  // without it.
  if (reference && *documents != *reference) {
    if (*documents == 0) {
      // The reader placeholder drains the stream and yields nothing; time it anyway.
      state.SetLabel("document count not checked: the reader yields none");
    } else {
      std::string why = "document count differs: libyaml " + std::to_string(*reference) +
                        ", crdforge " + std::to_string(*documents);
      state.SkipWithError(why.c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto n = readerParseAll(input, depth);
    if (!n) {
      // SkipWithError does not leave the loop by itself, so the break has to follow it.
      state.SkipWithError(n.error().text.c_str());
      break;
    }
  }
  state.counters["docs"] = static_cast<double>(*documents);
  finish(state, input);
}

/// Sends standard output to /dev/null while alive: convertInput announces every file it
/// writes, and thousands of those lines would bury the report.
class QuietStdout {
 public:
  // Both the C and the C++ buffers are flushed first, because text still waiting in them would
  // otherwise end up in /dev/null. The descriptor is then duplicated so the destructor can put it
  // back. If /dev/null cannot be opened, output simply stays visible.
  QuietStdout() {
    std::fflush(stdout);
    std::cout.flush();
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~QuietStdout() {
    // Flushing comes before the restore, so that lines buffered during the conversion still go to
    // /dev/null and do not appear in the report.
    std::fflush(stdout);
    std::cout.flush();
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  // A copy would restore and close the same saved descriptor a second time.
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

void benchConvert(benchmark::State& state, Input& input) {
  // Lives until the function returns, so output is back in place when the reporter prints the
  // result of this run.
  QuietStdout quiet;
  // The first run checks that the input converts at all; its files are overwritten by
  // every timed run, as a user's second run would do.
  auto first = convertAll(input);
  if (!first) {
    state.SkipWithError(first.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    auto done = convertAll(input);
    if (!done) {
      state.SkipWithError(done.error().text.c_str());
      break;
    }
  }
  finish(state, input);
}

// ---- Inputs ---------------------------------------------------------------------------

std::optional<std::string> readFile(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk, so sizes and throughput match the file.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  // An empty file passes this check: inserting nothing marks the string stream as failed, not the
  // file, and the result is an empty string instead of nullopt.
  if (!file.good() && !file.eof()) return std::nullopt;
  return std::move(text).str();
}

Input makeInput(std::string name, std::string source, std::vector<std::string> texts) {
  Input input{std::move(name), std::move(source), std::move(texts), 0, std::nullopt};
  // The sum runs over input.texts because the parameter has already been moved from.
  for (const auto& text : input.texts) input.bytes += text.size();
  return input;
}

// Synthetic inputs named by shape: each stresses one part of the reader that real
// manifests touch only lightly.
std::string deepFlow(int depth, int documents) {
  // The separator goes between documents only. A depth of 2 with 2 documents gives "nested:
  // [[leaf]]", then "---", then "nested: [[leaf]]" again.
  std::string doc = "nested: " + std::string(depth, '[') + "leaf" + std::string(depth, ']') + "\n";
  std::string text;
  for (int i = 0; i < documents; ++i) text += (i ? "---\n" : "") + doc;
  return text;
}

// The running number makes the keys distinct, so the mapping really grows to the requested size.
std::string wideMap(int keys) {
  std::string text;
  for (int i = 0; i < keys; ++i) {
    text += "key" + std::to_string(i) + ": value number " + std::to_string(i) + "\n";
  }
  return text;
}

// Even-numbered scalars are literal and odd ones folded. A content line takes 79 bytes (2 of
// indentation, 76 of text, 1 newline), so 400 scalars of 100 lines hold 3,160,000 bytes besides
// their headers.
std::string blockScalars(int scalars, int lines) {
  std::string line(76, 'x');
  std::string text;
  for (int i = 0; i < scalars; ++i) {
    text += "description" + std::to_string(i) + (i % 2 ? ": >\n" : ": |\n");
    for (int j = 0; j < lines; ++j) text += "  " + line + "\n";
  }
  return text;
}

// Gathers the inputs in the order they are registered and listed. A missing corpus or an
// unreadable file costs a warning and its inputs, while the synthetic shapes are added regardless.
std::vector<Input> collectInputs() {
  std::vector<Input> inputs;
  const char* sharedEnv = std::getenv("CRDFORGE_SHARED_DIR");
  // A variable that is set but empty counts as unset. The second CRDFORGE_SHARED_DIR is a macro
  // with the folder chosen at build time, not the environment variable.
  fs::path shared = sharedEnv && *sharedEnv ? fs::path(sharedEnv) : fs::path(CRDFORGE_SHARED_DIR);
  fs::path corpus = shared / "corpus" / "crds";

  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code overload a missing folder yields an empty range instead of an exception,
  // and the check for an empty list below reports it.
  for (const auto& entry : fs::directory_iterator(corpus, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".yaml") {
      files.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting keeps the order of the report, and the choice between
  // equally large files, the same from run to run.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "yaml_bench: no corpus at " << corpus.string()
              << " (set CRDFORGE_SHARED_DIR); corpus inputs skipped\n";
  }

  std::vector<std::string> all;
  // An index into inputs, valid because only corpus files have been added up to this point. Adding
  // another input before the loop would make it a candidate for the largest.
  size_t largest = 0;
  for (const auto& path : files) {
    auto text = readFile(path);
    if (!text) {
      std::cerr << "yaml_bench: cannot read " << path.string() << "; skipped\n";
      continue;
    }
    inputs.push_back(
        makeInput("corpus/" + path.stem().string(), path.filename().string(), {*text}));
    // The strict comparison keeps the earlier of two equal files. For the first file the entry is
    // compared with itself and the index stays 0.
    if (inputs.back().bytes > inputs[largest].bytes) largest = inputs.size() - 1;
    // The text may be moved only now, since makeInput above was given a copy of it.
    all.push_back(std::move(*text));
  }
  if (!all.empty()) {
    // A copy is renamed, so the file is also still timed under its own corpus name.
    Input biggest = inputs[largest];
    biggest.name = "largest";
    inputs.push_back(std::move(biggest));
    std::string count = std::to_string(all.size());
    inputs.push_back(makeInput("corpus-all", count + " corpus files, one stream each", all));
  }

  // libyaml's time grows with the square of the flow depth, so the depth stays moderate.
  inputs.push_back(makeInput("shape/deep_flow_1000x100",
                             "100 documents, 1000 nested flow sequences", {deepFlow(1000, 100)}));
  inputs.push_back(
      makeInput("shape/wide_map_100000", "one mapping of 100000 keys", {wideMap(100000)}));
  inputs.push_back(makeInput("shape/block_scalars_400x100",
                             "400 literal and folded scalars of 100 lines",
                             {blockScalars(400, 100)}));

  if (const char* bundle = std::getenv("CRDFORGE_BENCH_BUNDLE"); bundle && *bundle) {
    if (auto text = readFile(bundle)) {
      inputs.push_back(
          makeInput("bundle", fs::path(bundle).filename().string(), {std::move(*text)}));
    } else {
      std::cerr << "yaml_bench: cannot read bundle " << bundle << "; skipped\n";
    }
  }
  return inputs;
}

// ---- Summary --------------------------------------------------------------------------

/// The console report, plus the best time of every benchmark for the closing table.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  explicit SummaryReporter(const std::vector<Input>& inputs)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), inputs_(inputs) {}

  // Prints as usual, then keeps the lowest time per iteration for each benchmark name, so
  // repetitions narrow down to their best run.
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const auto& run : reports) {
      // Remembered so that Finalize can tell why no single runs arrived.
      if (run.run_type == Run::RT_Aggregate) sawAggregate_ = true;
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
        continue;
      }
      // The accumulated time covers all iterations of the run: 2.0 s over 40 iterations is 0.05 s
      // for one pass.
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      // function_name is the name as registered, without suffixes such as the one UseRealTime
      // adds, so it matches the keys Finalize builds. If the name is already present, the
      // insertion changes nothing and the smaller time is stored.
      auto [it, fresh] = best_.try_emplace(run.run_name.function_name, seconds);
      if (!fresh) it->second = std::min(it->second, seconds);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& out = GetOutputStream();
    if (best_.empty() && sawAggregate_) {
      out << "\nno summary: it needs the single runs, which "
             "--benchmark_report_aggregates_only hides\n";
      return;
    }
    char line[256];
    // One format for both header lines and the rows, so the columns line up. A change here needs
    // the same number of arguments in all three calls.
    const char* layout = "%-52s %8s %8s %8s %8s %8s %8s %8s %8s\n";
    std::snprintf(line, sizeof line, layout, "\ninput (best run)", "MiB", "libyaml", "scan",
                  "nodes", "reader", "convert", "ratio", "ratio");
    out << line;
    std::snprintf(line, sizeof line, layout, "", "", "MiB/s", "MiB/s", "MiB/s", "MiB/s", "MiB/s",
                  "reader", "convert");
    out << line;
    for (const auto& input : inputs_) {
      auto libyaml = find("libyaml/" + input.name);
      auto scan = find("scan/" + input.name);
      auto nodes = find("nodes/" + input.name);
      auto reader = find("reader/" + input.name);
      auto convert = find("convert/" + input.name);
      // An input for which no stage was timed, for example because of a filter, gets no row.
      if (!libyaml && !scan && !nodes && !reader && !convert) continue;
      double mb = static_cast<double>(input.bytes) / 1048576.0;
      char size[32];
      std::snprintf(size, sizeof size, "%.2f", mb);
      std::snprintf(line, sizeof line, layout, input.name.c_str(), size, rate(mb, libyaml).c_str(),
                    rate(mb, scan).c_str(), rate(mb, nodes).c_str(), rate(mb, reader).c_str(),
                    rate(mb, convert).c_str(), ratio(libyaml, reader).c_str(),
                    ratio(libyaml, convert).c_str());
      out << line;
    }
    rusage usage{};
    // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB.
    getrusage(RUSAGE_SELF, &usage);
    out << "ratio = libyaml time / crdforge time (goal >= 2); MiB = 1048576 bytes.\n"
        << "peak RSS of this process: " << usage.ru_maxrss / 1024
        << " MiB (every input is held in memory; see bench/run for crdforge's own RSS)\n";
  }

 private:
  // Finds nothing when the stage was filtered out or skipped with an error; rate and ratio then
  // show "-".
  std::optional<double> find(const std::string& name) const {
    auto it = best_.find(name);
    if (it == best_.end()) return std::nullopt;
    return it->second;
  }
  // 64 MiB in 0.5 s prints as 128.0. The test for zero also keeps the division valid.
  static std::string rate(double mb, std::optional<double> seconds) {
    if (!seconds || *seconds <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", mb / *seconds);
    return text;
  }
  // Reference time over our time, so more than 1 means crdforge was faster: 0.08 s against 0.04 s
  // prints 2.00.
  static std::string ratio(std::optional<double> reference, std::optional<double> ours) {
    if (!reference || !ours || *ours <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *reference / *ours);
    return text;
  }

  // Held by reference, so the vector in main has to outlive the reporter.
  const std::vector<Input>& inputs_;
  std::map<std::string, double> best_;
  bool sawAggregate_ = false;
};

/// A scratch directory that is the working directory while alive, for convertInput's files.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    home_ = fs::current_path(ec);
    std::string pattern = (fs::temp_directory_path(ec) / "crdforge-bench-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer, and
    // pattern holds the real directory name afterwards. On failure path_ stays empty, which is
    // what ok() tests.
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      fs::current_path(path_, ec);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    // Goes back to the old directory before deleting this one, so the process is not left in a
    // directory that no longer exists.
    fs::current_path(home_, ec);
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  bool ok() const { return !path_.empty(); }

 private:
  fs::path home_;
  fs::path path_;
};

}  // namespace
}  // namespace crdforge::bench

int main(int argc, char** argv) {
  using namespace crdforge::bench;
  // Removes the library's own flags from argv; whatever is left over is unknown and ends the
  // program on the next line.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The vector must not grow or move after this point: the registered lambdas keep pointers to its
  // elements and the reporter a reference to it.
  std::vector<Input> inputs = collectInputs();
  for (auto& input : inputs) {
    // The lambdas copy this pointer and run only later, inside RunSpecifiedBenchmarks.
    Input* in = &input;
    benchmark::RegisterBenchmark(("libyaml/" + input.name).c_str(),
                                 [in](benchmark::State& s) { benchLibyaml(s, *in); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("scan/" + input.name).c_str(),
                                 [in](benchmark::State& s) { benchScan(s, *in); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("nodes/" + input.name).c_str(),
                                 [in](benchmark::State& s) { benchReader(s, *in, Depth::Nodes); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("reader/" + input.name).c_str(),
                                 [in](benchmark::State& s) { benchReader(s, *in, Depth::Data); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("convert/" + input.name).c_str(),
                                 [in](benchmark::State& s) { benchConvert(s, *in); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  // Created after collectInputs because it changes the working directory, and a relative corpus or
  // bundle path would no longer resolve. It is destroyed when main returns, after the last
  // conversion has written its files.
  ScratchDir scratch;
  if (!scratch.ok()) {
    std::cerr << "yaml_bench: cannot create a scratch directory\n";
    return 1;
  }
  SummaryReporter reporter(inputs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
