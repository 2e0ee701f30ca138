// Collection of definitions and the walk over their versions.
#include "schema/definitions.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "output/file_output.hpp"
#include "output/output_folders.hpp"
#include "schema/schema_file.hpp"
#include "yaml/yaml_to_data.hpp"

namespace crdforge {

namespace {

constexpr std::string_view kSchemaKey = "openAPIV3Schema";

// The "openAPIV3Schema" of `m` when the key is present, whatever its value (null too).
const DataValue* findSchema(const OrderedMap* m) { return m ? m->find(kSchemaKey) : nullptr; }

// What every version of the definition shares.
ResourceVersion commonResource(const OrderedMap& def, const OrderedMap& spec,
                               std::string_view kind) {
  ResourceVersion r;
  r.kind = std::string(kind);
  r.namespaced = getString(&spec, "scope") != "Cluster";
  const DataValue* preserve = spec.find("preserveUnknownFields");
  bool set = preserve && preserve->kind() == DataKind::Bool;
  // v1beta1 keeps unknown fields unless told not to; v1 only when told to.
  r.keepsUnknownFields = getString(&def, "apiVersion") == "apiextensions.k8s.io/v1beta1"
                             ? !set || preserve->asBool()
                             : set && preserve->asBool();
  return r;
}

void readSubresources(const OrderedMap* subresources, ResourceVersion& r) {
  if (!subresources) return;
  const DataValue* status = subresources->find("status");
  r.statusSubresource = status && !status->isNull();
  if (const OrderedMap* scale = getMap(subresources, "scale")) {
    r.specReplicasPath = std::string(getString(scale, "specReplicasPath"));
    r.statusReplicasPath = std::string(getString(scale, "statusReplicasPath"));
    r.labelSelectorPath = std::string(getString(scale, "labelSelectorPath"));
  }
}

}  // namespace

const OrderedMap* getMap(const OrderedMap* m, std::string_view key) {
  if (!m) return nullptr;
  const DataValue* v = m->find(key);
  return v && v->isMap() ? v->asMap().get() : nullptr;
}

std::string_view getString(const OrderedMap* m, std::string_view key) {
  if (!m) return {};
  const DataValue* v = m->find(key);
  return v && v->isString() ? v->asString() : std::string_view();
}

void wantDefinitionValues(DocumentReader& reader) {
  reader.wantValuesWhile("kind", std::string(kDefinitionKind));
}

bool mayHoldDefinitions(const YamlDocument& doc) {
  return rootMerges(doc) || rootEntry(doc, "items").present ||
         rootEntry(doc, "kind").scalar.equalsString(kDefinitionKind);
}

void collectDefinitions(const DataValue& document, std::vector<MapPtr>& defs) {
  if (!document.isMap()) return;
  const MapPtr& m = document.asMap();
  if (const DataValue* items = m->find("items"); items && items->isList()) {
    for (const DataValue& item : items->asList()->items) {
      if (item.isMap()) defs.push_back(item.asMap());
    }
  }
  if (const DataValue* kind = m->find("kind"); kind && kind->equalsString(kDefinitionKind)) {
    defs.push_back(m);
  }
}

PlanOptions planOptions(const Settings& settings) {
  return PlanOptions{settings.createDirectories, settings.kubernetesSemantics};
}

std::vector<SchemaTarget> planSchemaFiles(const std::vector<MapPtr>& defs,
                                          std::string_view filenameFormat,
                                          const PlanOptions& options) {
  std::vector<SchemaTarget> targets;
  NameTemplate names(filenameFormat, options.wholeName);
  for (const MapPtr& def : defs) {
    const OrderedMap* spec = getMap(def.get(), "spec");
    if (!spec) continue;
    std::string_view kind = getString(getMap(spec, "names"), "kind");
    std::string_view fullgroup = getString(spec, "group");
    std::string_view group = fullgroup.substr(0, fullgroup.find('.'));
    NameTemplate::Values values = names.values(kind, group, fullgroup);
    ResourceVersion common;
    if (options.resources) common = commonResource(*def, *spec, kind);
    const OrderedMap* sharedSubresources = getMap(spec, "subresources");
    auto add = [&](const DataValue& schema, std::string_view version,
                   const OrderedMap* subresources) {
      ResourceVersion resource;
      if (options.resources) {
        resource = common;
        resource.apiVersion = std::string(fullgroup) + "/" + std::string(version);
        readSubresources(subresources ? subresources : sharedSubresources, resource);
      }
      targets.push_back(SchemaTarget{schema, names.name(values, version), def.get(),
                                     VersionNames{kind, group, fullgroup, version}, resource});
    };
    const DataValue* shared = findSchema(getMap(spec, "validation"));

    const DataValue* versions = spec->find("versions");
    if (versions && versions->isList() && !versions->asList()->items.empty()) {
      // Once the list has elements the single-version form is out, even when no element
      // is a mapping.
      for (const DataValue& element : versions->asList()->items) {
        if (!element.isMap()) continue;
        const OrderedMap* version = element.asMap().get();
        std::string_view name = getString(version, "name");
        const OrderedMap* subresources = getMap(version, "subresources");
        if (const DataValue* own = findSchema(getMap(version, "schema"))) {
          add(*own, name, subresources);
        } else if (shared) {
          add(*shared, name, subresources);
        }
      }
    } else if (shared) {
      add(*shared, getString(spec, "version"), nullptr);
    }
  }
  return targets;
}

namespace {

// Past this size a text keeps the scratch buffer itself, which gives back its room past
// the text, and the scratch starts anew (a mapping grows without a copy): copying would
// touch as many fresh pages as the text fills and hold the text twice at that moment (a
// 50 MiB block scalar: 147 MiB at the peak).
constexpr size_t kMoveAbove = size_t{1} << 20;

// The text in `scratch`, at its exact size below kMoveAbove: a grown buffer holds up to
// twice its text, and the texts wait for the end of the stream.
TextBuffer keepText(TextBuffer& scratch) {
  if (scratch.size() < kMoveAbove) return TextBuffer(scratch.view());
  TextBuffer text = std::move(scratch);
  text.shrinkToFit();
  return text;
}

}  // namespace

Result<void> renderSchemaTargets(const std::vector<SchemaTarget>& targets, const Settings& settings,
                                 std::vector<RenderedSchema>& rendered, RenderState& state) {
  TextBuffer& scratch = state.scratch;
  // Under KUBERNETES_SEMANTICS the text also depends on the version (its apiVersion, its
  // subresources), so versions that share a tree share a text only when those agree.
  struct TreeText {
    const ResourceVersion* resource;
    std::shared_ptr<const Result<TextBuffer>> text;
    uint64_t fileSize;  // of the file the text makes
  };
  std::unordered_map<const void*, std::vector<TreeText>> byTree;
  // Made once for all the versions of the document, in its value arena.
  ServerChecks checks(state.patterns);
  // Encoded in a buffer that keeps its room, then kept (keepText).
  for (const SchemaTarget& target : targets) {
    const DataValue& schema = target.schema;
    const void* tree = schema.isMap()    ? static_cast<const void*>(schema.asMap().get())
                       : schema.isList() ? static_cast<const void*>(schema.asList().get())
                                         : nullptr;
    auto& texts = byTree[tree];
    const ResourceVersion* resource = &target.resource;
    auto same = [&](const TreeText& t) {
      return !settings.kubernetesSemantics || *t.resource == *resource;
    };
    auto found = std::find_if(texts.begin(), texts.end(), same);
    if (found == texts.end() || tree == nullptr) {
      texts.push_back(TreeText{resource, nullptr, 0});
      found = texts.end() - 1;
    }
    std::shared_ptr<const Result<TextBuffer>>& text = found->text;
    if (!text) {
      scratch.clear();
      auto r = renderSchema(schema, settings, scratch, *resource, checks);
      // A long name keeps no texts: its versions' texts share by tree.
      std::vector<std::shared_ptr<const Result<TextBuffer>>> none;
      auto& earlier = target.filename.isKept() ? state.keptTexts[target.filename.str()] : none;
      text = nullptr;
      for (size_t i = 0; r && i < earlier.size() && !text; ++i) {
        // The same bytes as a text this file had before: shared, not copied.
        if (**earlier[i] == scratch) text = earlier[i];
      }
      if (!r) {
        text = std::make_shared<const Result<TextBuffer>>(std::unexpected(std::move(r.error())));
      } else {
        found->fileSize = *r;
        if (!text) {
          text = std::make_shared<const Result<TextBuffer>>(keepText(scratch));
          if (earlier.size() == RenderState::kKeptPerFile) earlier.erase(earlier.begin());
          earlier.push_back(text);
        }
      }
    }
    // Counted where the text is made, so that no shape of input, whatever a rewrite
    // makes of it, writes without a bound.
    state.written += found->fileSize;
    if (state.written > kOutputFactor * state.inputSize + kOutputBase) {
      return fail("schema text is too large for its input: more than " +
                  std::to_string(kOutputFactor) + " times its size plus " +
                  std::to_string(kOutputBase >> 20) + " MiB");
    }
    rendered.push_back(RenderedSchema{target.filename, text});
  }
  return {};
}

namespace {

// Checks the names of one input's files before the first of them is written: each by
// checkOutputName, then, with CREATE_DIRECTORIES, the folders of each by opening them
// (made where missing), each folder once, so that a link or a file in the way of any of
// them fails the input before it writes anything.
Result<void> checkOutputNames(const std::vector<const FileName*>& names, const Settings& settings) {
  for (const FileName* name : names) {
    if (auto r = checkOutputName(*name, settings); !r) return r;
  }
  if (!settings.createDirectories) return {};
  std::unordered_set<std::array<uint64_t, 2>, NameDigestHash> folders;
  for (const FileName* name : names) {
    if (name->facts().folderPartSize == 0) continue;
    std::string part = name->folderPart();
    if (!folders.insert(nameDigest(part)).second) continue;
    // The folder part alone opens what the whole name opens; only an error names the file.
    if (auto folder = openOutputFolder(part); !folder) {
      auto named = openOutputFolder(name->str());
      return std::unexpected(named ? std::move(folder.error()) : std::move(named.error()));
    }
  }
  return {};
}

// The folder of the file written last, kept open for the files after it in the same one.
class FolderInUse {
 public:
  Result<const OutputFolder*> open(std::string_view name) {
    std::string_view part = name.substr(0, name.size() - baseName(name).size());
    if (!opened_ || part != part_) {
      auto folder = openOutputFolder(name);
      if (!folder) return std::unexpected(std::move(folder.error()));
      folder_ = std::move(*folder);
      part_ = std::string(part);
      opened_ = true;
    }
    return &folder_;
  }

 private:
  OutputFolder folder_;
  std::string part_;
  bool opened_ = false;
};

}  // namespace

Result<void> writeRenderedSchemas(const std::vector<RenderedSchema>& rendered,
                                  const Settings& settings) {
  std::vector<const FileName*> names;
  for (const RenderedSchema& file : rendered) names.push_back(&file.filename);
  if (auto r = checkOutputNames(names, settings); !r) return r;
  std::string buffer;
  // The text each file holds once this input has written it. A stream that repeats a
  // definition would otherwise lay out and replace the same file with the same bytes
  // time after time, and replacing a file makes some file systems write the new one
  // out at once; such a file is only announced again.
  std::unordered_map<std::array<uint64_t, 2>, const TextBuffer*, NameDigestHash> written;
  FolderInUse folder;
  for (const RenderedSchema& file : rendered) {
    const Result<TextBuffer>& text = *file.text;
    if (!text) return std::unexpected(text.error());
    std::string name(outputName(file.filename.str(), settings));
    const TextBuffer*& holds = written[nameDigest(name)];
    // Rendering already shares a text with the same bytes as its file's last one, so
    // the bytes are compared only when the two texts were kept apart.
    if (holds != nullptr && (holds == &*text || *holds == *text)) {
      announceSchemaFile(name);
      continue;
    }
    auto in = folder.open(name);
    if (!in) return std::unexpected(std::move(in.error()));
    if (auto r = writeSchemaTextIn(**in, *text, name, buffer); !r) return r;
    holds = &*text;
  }
  return {};
}

}  // namespace crdforge
