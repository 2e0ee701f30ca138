// Runs the reader over every case of the public YAML test suite and compares the node
// trees, written in the suite's event notation, with the expected events; for a case
// marked as an error only the outcome (rejected) is compared. The cases where this
// reader disagrees on purpose are listed with their reasons in
// yaml_suite_deviations.txt; a new disagreement fails, and so does a listed case that
// now agrees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/shared_data.hpp"
#include "support/string_stream.hpp"
#include "support/yaml_reading.hpp"
#include "yaml/document_reader.hpp"

namespace crdforge {
namespace {

namespace fs = std::filesystem;

// Opened in binary mode so that carriage returns and other bytes reach the reader as they stand. A
// file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The notation puts one event on a line, so a line break inside a scalar has to be escaped or it
// would split its event. The backslash is doubled to keep the result unambiguous: a real newline
// comes out as one backslash and an n, a typed backslash before an n as two backslashes and an n.
// Bytes without a case pass through unchanged.
std::string escapeText(std::string_view t) {
  std::string out;
  for (char c : t) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\0':
      out += "\\0";
      break;
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\v':
      out += "\\v";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\x1b':
      out += "\\e";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// Appends the anchor, then the tag, each with its own leading space, and nothing for a node that
// has neither. The order matters because the events are compared as plain text. A tag of !!str
// becomes " <tag:yaml.org,2002:str>"; a tag without the double mark goes between the brackets as
// it is.
void properties(const YamlArena& a, const YamlNode& n, std::string& out) {
  if (std::string_view anchor = a.anchorOf(n); !anchor.empty()) {
    out += " &";
    out += anchor;
  }
  std::string_view tag = a.tagOf(n);
  if (!tag.empty()) {
    out += " <";
    if (tag.starts_with("!!")) {
      out += "tag:yaml.org,2002:";
      out += tag.substr(2);
    } else {
      out += tag;
    }
    out += ">";
  }
}

// The suite's event notation for one node and everything below it.
void dumpNode(const YamlArena& a, uint32_t index, std::string& out) {
  const YamlNode& n = a.nodes[index];
  switch (n.kind) {
  case YamlNodeKind::Alias:
    out += "=ALI *";
    out += a.textOf(n);
    out += "\n";
    return;
  case YamlNodeKind::Scalar: {
    out += "=VAL";
    properties(a, n, out);
    // Indexed by the numeric value of the style, so the order here must stay that of the
    // enumerators: plain, single-quoted, double-quoted, literal, folded.
    static const char kStyle[] = {':', '\'', '"', '|', '>'};
    out += ' ';
    out += kStyle[static_cast<int>(n.style)];
    out += escapeText(a.textOf(n));
    out += "\n";
    return;
  }
  case YamlNodeKind::Sequence:
  case YamlNodeKind::Mapping: {
    bool map = n.kind == YamlNodeKind::Mapping;
    out += map ? "+MAP" : "+SEQ";
    // The flow marker comes before the anchor and tag, as in "+MAP {} &a".
    if (n.flow) out += map ? " {}" : " []";
    properties(a, n, out);
    out += "\n";
    // Children form a chain through next that ends at kNone. A mapping's keys and values are
    // printed from that one chain, in turn, with nothing to tell them apart.
    for (uint32_t c = n.first; c != YamlNode::kNone; c = a.nodes[c].next) dumpNode(a, c, out);
    out += map ? "-MAP\n" : "-SEQ\n";
    return;
  }
  // Writes nothing: runCase prints the document's own events and starts the dump at its first
  // child.
  case YamlNodeKind::Document:
    return;
  }
}

struct Outcome {
  bool ok = true;
  std::string events;
  std::string error;
};

// Reads documents until the reader reports an error or returns an empty result, which is the end
// of the stream. For "a: 1" the events are +STR, +DOC, +MAP, =VAL :a, =VAL :1, -MAP, -DOC, -STR,
// one to a line. After an error, events holds just the documents before it and lacks the closing
// -STR.
Outcome runCase(const std::string& yaml) {
  Outcome o;
  testing::StringStream in(yaml);
  DocumentReader reader(in);
  o.events = "+STR\n";
  for (;;) {
    auto doc = reader.nextDocument();
    if (!doc) {
      o.ok = false;
      o.error = doc.error().text;
      return o;
    }
    if (!*doc) break;
    const YamlDocument& d = **doc;
    o.events += d.explicitStart ? "+DOC ---\n" : "+DOC\n";
    dumpNode(*d.arena, d.arena->nodes[d.node].first, o.events);
    o.events += d.explicitEnd ? "-DOC ...\n" : "-DOC\n";
  }
  o.events += "-STR\n";
  return o;
}

// The reader treats the non-specific tag "!" as no tag at all.
std::string normaliseExpected(std::string events) {
  // The four characters include the leading space, so "=VAL <!> :a" becomes "=VAL :a".
  for (size_t p; (p = events.find(" <!>")) != std::string::npos;) events.erase(p, 4);
  return events;
}

// A case is a folder with an in.yaml, either directly in the suite or one level down, where one
// folder groups several cases. Sorted at the end because directory iteration has no defined order.
std::vector<fs::path> caseDirs(const fs::path& suite) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(suite)) {
    if (!e.is_directory()) continue;
    if (fs::exists(e.path() / "in.yaml")) {
      out.push_back(e.path());
      continue;
    }
    for (const auto& sub : fs::directory_iterator(e.path())) {
      if (sub.is_directory() && fs::exists(sub.path() / "in.yaml")) out.push_back(sub.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(YamlSuite, EveryCaseAgreesOrIsAListedDeviation) {
  fs::path suite = fs::path(testing::sharedDir()) / "yaml-test-suite";
  CRDFORGE_NEED_SHARED_DATA(suite, "no YAML test suite at " + suite.string() +
                                       " (set CRDFORGE_SHARED_DIR to the folder that holds "
                                       "yaml-test-suite)");
  std::set<std::string> listed;
  {
    std::ifstream in(fs::path(CRDFORGE_SOURCE_DIR) / "tests/conformance/yaml_suite_deviations.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // The id runs up to the first space and the rest is the reason; a line without a space is
      // taken whole.
      listed.insert(line.substr(0, line.find(' ')));
    }
  }
  std::set<std::string> disagreeing;
  size_t total = 0;
  for (const auto& dir : caseDirs(suite)) {
    // Forward slashes on any platform, so that a nested case's id matches its spelling in the
    // list.
    std::string id = fs::relative(dir, suite).generic_string();
    ++total;
    std::string yaml = readFile(dir / "in.yaml");
    Outcome got = runCase(yaml);
    {
      // Whatever the reader makes of the case, values built from its events are the
      // values of its trees, errors included.
      SCOPED_TRACE(id);
      testing::readAll(yaml);
    }
    bool wantError = fs::exists(dir / "error");
    bool agrees;
    std::string detail;
    if (wantError) {
      agrees = !got.ok;
      detail = "accepted a case that must be rejected";
    } else {
      std::string want = normaliseExpected(readFile(dir / "test.event"));
      agrees = got.ok && got.events == want;
      detail = got.ok ? "events differ:\n--- want\n" + want + "--- got\n" + got.events
                      : "rejected: " + got.error;
    }
    if (!agrees) {
      disagreeing.insert(id);
      if (!listed.contains(id)) ADD_FAILURE() << id << ": " << detail;
    } else if (listed.contains(id)) {
      ADD_FAILURE() << id << " agrees now: remove it from yaml_suite_deviations.txt";
    }
  }
  // The loop above visits just the cases that exist, so a mistyped or outdated id in the list
  // would otherwise go unnoticed.
  for (const auto& id : listed) {
    bool known = false;
    for (const auto& dir : caseDirs(suite))
      known |= fs::relative(dir, suite).generic_string() == id;
    if (!known) ADD_FAILURE() << id << " is listed but is not a case of the suite";
  }
  std::cout << "YAML suite: " << (total - disagreeing.size()) << " of " << total << " cases agree, "
            << disagreeing.size() << " listed deviations\n";
}

}  // namespace
}  // namespace crdforge
