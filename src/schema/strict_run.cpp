#include "schema/strict_run.hpp"

#include <functional>

#include "kubernetes/crd_validation.hpp"
#include "output/output_probe.hpp"
#include "schema/file_name.hpp"
#include "schema/schema_file.hpp"

namespace crdforge {

namespace {

// Two independent 64-bit hashes of a text: the run keeps these, not the texts, so that
// its memory does not grow with everything it has written. Two different schemas that
// agree in both are not to be expected from definitions that were not made for it.
// Not nameDigest: its two keyed passes cost half as much again over every text written.
std::array<uint64_t, 2> digest(std::string_view text) {
  uint64_t fnv = 0xcbf29ce484222325u;
  for (char c : text) {
    fnv ^= static_cast<unsigned char>(c);
    fnv *= 0x100000001b3u;
  }
  return {fnv, std::hash<std::string_view>{}(text)};
}

// How an error names a definition: its "metadata", "name" (always of this form in a
// definition the API server takes), or its number in the input when it has no such
// name, so that no text of the input goes into the error unchecked.
std::string definitionName(const OrderedMap& def, size_t number) {
  std::string_view name = getString(getMap(&def, "metadata"), "name");
  bool plain = !name.empty() && name.size() <= 253;
  for (char c : name) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_');
  }
  return plain ? std::string(name) : "definition #" + std::to_string(number);
}

// How many of the API server's refusals of one definition are shown.
constexpr size_t kShownRefusals = 20;

}  // namespace

void StrictInput::problem(std::string text) { run_.problems.push_back(Error{std::move(text)}); }

void StrictInput::checkPlanned(const std::vector<MapPtr>& defs,
                               const std::vector<SchemaTarget>& targets, PatternMemo& patterns) {
  const std::string& format = settings_.filenameFormat;
  size_t next = 0;  // the first target of the definition at hand
  for (const MapPtr& def : defs) {
    std::string name = definitionName(*def, ++definitions_);
    size_t first = next;
    // A definition the API server refuses is reported in the server's words, and only
    // so: its files are not looked at.
    const DataValue* kind = def->find("kind");
    bool refused = false;
    if (kind && kind->equalsString(kDefinitionKind)) {
      CrdRefusals refusals = validateCustomResourceDefinition(*def, kShownRefusals, patterns);
      for (const std::string& text : refusals.texts) problem(name + ": " + text);
      if (refusals.more) problem(name + ": further refusals of the API server not shown");
      refused = !refusals.texts.empty();
    }
    for (; next < targets.size() && targets[next].definition == def.get(); ++next) {
      if (refused) {
        holds_.emplace_back();
        continue;
      }
      const VersionNames& n = targets[next].names;
      // A name no file may have is shown only as its own error does, escaped.
      if (auto r = checkOutputName(targets[next].filename, settings_); !r) {
        run_.problems.push_back(std::move(r.error()));
        holds_.emplace_back();
        continue;
      }
      holds_.push_back(name + " version " + std::string(n.version));
      const std::string_view values[] = {n.kind, n.group, n.fullgroup, n.version};
      for (size_t p = 0; p < std::size(kPlaceholders); ++p) {
        if (values[p].empty() && format.find(kPlaceholders[p]) != std::string::npos) {
          problem(name + ": empty " + std::string(kPlaceholders[p]) + " in the file name " +
                  std::string(outputName(targets[next].filename.str(), settings_)));
          break;
        }
      }
    }
    // Mappings of an "items" list that are no definitions at all stay silent; an input
    // of nothing else fails as one without any schema.
    if (next == first && !refused && kind && kind->equalsString(kDefinitionKind)) {
      problem(name + " has no schema in any version");
    }
  }
}

bool StrictInput::checkRendered(std::vector<RenderedSchema>& rendered) {
  // Any fault found so far is the input's own.
  bool ownFault = !run_.problems.empty();
  // What this input writes, by name, until it is known to write anything.
  std::unordered_map<std::array<uint64_t, 2>, StrictRun::Written, NameDigestHash> mine;
  // Files whose name another input wrote with another text: the earlier text stands, and
  // only these files are left out.
  std::vector<bool> withheld(rendered.size());
  for (size_t i = 0; i < rendered.size(); ++i) {
    const Result<TextBuffer>& text = *rendered[i].text;
    if (holds_[i].empty()) continue;  // its name is refused already
    if (!text) {
      run_.problems.push_back(text.error());
      ownFault = true;
      continue;
    }
    // A name too long to be written has no text to compare: writing it fails below.
    if (!rendered[i].filename.facts().fitsFileSystem()) continue;
    std::array<uint64_t, 2> key = rendered[i].filename.digest();
    StrictRun::Written file{digest(*text), holds_[i], input_};
    const StrictRun::Written* before = nullptr;
    bool fromThisInput = false;
    if (auto it = mine.find(key); it != mine.end()) {
      before = &it->second;
      fromThisInput = true;
    } else if (auto in = run_.written.find(key); in != run_.written.end()) {
      before = &in->second;
    }
    if (!before) {
      mine.emplace(key, std::move(file));
    } else if (before->digest != file.digest) {
      problem(std::string(outputName(rendered[i].filename.str(), settings_)) + ": " + file.holds +
              " has another schema than " + before->holds + " from " + before->input +
              "; not written");
      ownFault = ownFault || fromThisInput;
      withheld[i] = !fromThisInput;
    }
  }
  if (ownFault) return false;
  if (rendered.empty()) {
    problem("no CustomResourceDefinition with a schema");
    return false;
  }
  size_t kept = 0;
  for (size_t i = 0; i < rendered.size(); ++i) {
    if (withheld[i]) continue;
    if (kept != i) rendered[kept] = std::move(rendered[i]);
    ++kept;
  }
  rendered.resize(kept);
  // What writing would run into is the input's own fault too, found before a file is
  // written or a folder made.
  OutputProbe probe;
  for (const RenderedSchema& file : rendered) {
    if (auto r = probe.check(outputName(file.filename.str(), settings_)); !r) {
      run_.problems.push_back(std::move(r.error()));
      return false;
    }
  }
  for (auto& [name, file] : mine) run_.written.insert_or_assign(name, std::move(file));
  return true;
}

}  // namespace crdforge
