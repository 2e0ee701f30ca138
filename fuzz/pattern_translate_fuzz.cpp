// Holds translateRe2Pattern to RE2 itself, in process: the respelling refuses exactly
// what RE2 refuses, and Python's re and a u-flag RegExp (one long-lived python3 and one
// node process, started on the first input) match each text exactly where RE2's partial
// match does. An odd first byte: the rest is a pattern and texts, one a line; an even
// one: the rest drives the tests' pattern generator. Any disagreement aborts.
#include <re2/re2.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/pattern_translate.hpp"
#include "support/pattern_generator.hpp"
#include "text/utf8.hpp"

namespace {

constexpr size_t kMaxPattern = 96;

[[noreturn]] void fail(const std::string& message);

// One engine behind a pipe: a JSON line out, a verdict line back.
class Engine {
 public:
  Engine(const char* program, std::vector<std::string> args) {
    // A dead engine is then a failed write with a message, not a signal.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(program, argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    out_ = toChild[1];
    in_ = fromChild[0];
  }

  std::string verdict(std::string_view pattern, std::string_view text) {
    std::string line = "{\"pattern\":" + json(pattern) + ",\"text\":" + json(text) + "}\n";
    // libFuzzer's timer signals interrupt a blocking read or write: go on after them.
    for (size_t done = 0; done < line.size();) {
      ssize_t n = write(out_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("pattern_translate_fuzz: an engine is gone, before " + line);
      done += static_cast<size_t>(n);
    }
    std::string answer;
    while (true) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        answer = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return answer;
      }
      char chunk[256];
      ssize_t n = read(in_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("pattern_translate_fuzz: no answer to " + line);
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  static std::string json(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (u < 0x20 || u == 0x7F) {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

  int out_;
  int in_;
  std::string buffered_;
};

Engine& python() {
  static Engine e("python3", {"python3", CRDFORGE_SOURCE_DIR "/tests/cli/validate_resources.py",
                              "patterns", "-"});
  return e;
}

Engine& node() {
  static Engine e("node",
                  {"node", CRDFORGE_SOURCE_DIR "/tests/validators/ajv_check.js", "patterns", "-"});
  return e;
}

bool validText(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    crdforge::Utf8Decoded d = crdforge::decodeUtf8(t.substr(i));
    if (d.status != crdforge::Utf8Status::Ok) return false;
    i += d.length;
  }
  return true;
}

// Says why the run ends, on standard error and, since fork mode drops the workers' logs,
// also in the file CRDFORGE_FUZZ_REPORT names, if any.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << message;
  if (const char* report = std::getenv("CRDFORGE_FUZZ_REPORT")) {
    if (FILE* f = std::fopen(report, "a")) {
      std::fputs(message.c_str(), f);
      std::fclose(f);
    }
  }
  std::abort();
}

[[noreturn]] void disagree(std::string_view what, std::string_view pattern,
                           const crdforge::PatternTranslation& t, std::string_view text = {}) {
  fail("pattern_translate_fuzz: " + std::string(what) + "\n  pattern   [" + std::string(pattern) +
       "]\n  respelled [" + t.text + "]\n  text      [" + std::string(text) + "]\n");
}

void check(const std::string& pattern, const std::vector<std::string>& texts) {
  if (pattern.size() > kMaxPattern) return;
  RE2 re(pattern, RE2::Quiet);
  // Past RE2's memory budget, and (?<name> (which Go takes since 1.22 and Debian 12's RE2
  // does not): not what the respelling models.
  if (!re.ok() && (re.error_code() == RE2::ErrorPatternTooLarge ||
                   re.error() == "invalid perl operator: (?<")) {
    return;
  }
  // Python's re and ECMAScript backtrack: a large count of a group can take them minutes
  // on a text that misses, which is their cost, not a fault of the respelling.
  bool largeCount = false;
  for (size_t i = pattern.find('{'); i != std::string::npos; i = pattern.find('{', i + 1)) {
    size_t digits = 0;
    while (i + 1 + digits < pattern.size() && pattern[i + 1 + digits] >= '0' &&
           pattern[i + 1 + digits] <= '9') {
      ++digits;
    }
    largeCount = largeCount || digits >= 3 || (digits == 2 && pattern[i + 1] >= '5');
  }
  crdforge::PatternTranslation t = crdforge::translateRe2Pattern(pattern);
  bool refused = t.outcome == crdforge::PatternOutcome::Refused;
  if (re.ok() == refused) disagree(re.ok() ? "RE2 accepts it" : "RE2 refuses it", pattern, t);
  if (t.outcome != crdforge::PatternOutcome::Respelled || largeCount) return;
  for (const std::string& text : texts) {
    if (!validText(text) || crdforge::testing::re2SplitsCharacters(pattern, text)) continue;
    std::string want = RE2::PartialMatch(text, re) ? "match" : "no match";
    if (python().verdict(t.text, text) != want) disagree("python3 re.search", pattern, t, text);
    if (node().verdict(t.text, text) != want) disagree("RegExp with the u flag", pattern, t, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    size_t cut = rest.find('\n');
    std::string pattern(rest.substr(0, cut));
    std::vector<std::string> texts{"", pattern};
    while (cut != std::string_view::npos && texts.size() < 8) {
      rest.remove_prefix(cut + 1);
      cut = rest.find('\n');
      texts.emplace_back(rest.substr(
          0,
          std::min<size_t>(
              cut, crdforge::testing::PatternGenerator<crdforge::testing::ByteSource>::kMaxText)));
    }
    check(pattern, texts);
    return 0;
  }
  crdforge::testing::ByteSource source(rest);
  crdforge::testing::PatternGenerator generator(source);
  crdforge::testing::GeneratedPattern g = generator.pattern();
  check(g.pattern, generator.texts(g, 6));
  return 0;
}
