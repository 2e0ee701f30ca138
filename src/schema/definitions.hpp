// Definition collection and version walk: which mappings of an input are custom resource
// definitions, and which schema of which version goes to which file name.
//
// Collection looks at one converted document at a time and keeps only the mappings that
// count as definitions. The walk runs per document, as soon as it has been converted: it
// turns that document's definitions into the ordered list of files, whose texts are
// rendered then, while the tree is at hand; the files are written only after the whole
// stream has been read. The walk works on plain DataValue trees, so it can be checked
// without YAML and without touching the disk. Missing
// entries and entries of the wrong kind are never errors: they give empty names or no
// file at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"
#include "data/text_buffer.hpp"
#include "error.hpp"
#include "kubernetes/kubernetes_rewrite.hpp"
#include "pattern/pattern_translate.hpp"
#include "schema/file_name.hpp"
#include "schema/settings.hpp"
#include "yaml/document_reader.hpp"
#include "yaml/yaml_node.hpp"

namespace crdforge {

/// The kind of the documents that are definitions.
inline constexpr std::string_view kDefinitionKind = "CustomResourceDefinition";

/// The mapping under `key` of `m`, or nullptr when `m` is nullptr, the key is absent or
/// its value is not a mapping (null included).
const OrderedMap* getMap(const OrderedMap* m, std::string_view key);

/// The string under `key` of `m`, or "" when `m` is nullptr, the key is absent or its
/// value is not a string.
std::string_view getString(const OrderedMap* m, std::string_view key);

/// Appends the definitions that one document holds to `defs`: first every mapping of a
/// top-level "items" list, whatever its own "kind", then the document itself when its
/// "kind" is exactly "CustomResourceDefinition". Other documents add nothing.
void collectDefinitions(const DataValue& document, std::vector<MapPtr>& defs);

/// Has `reader` build the values of a document only while its "kind" lets it hold
/// definitions (DocumentReader::wantValuesWhile); mayHoldDefinitions decides at its end.
void wantDefinitionValues(DocumentReader& reader);

/// Whether the document read may add definitions once converted: its root mapping has
/// "items", or "kind" holds exactly "CustomResourceDefinition", or a merge key that may
/// bring either. Any other document adds nothing, so it need not be built, only checked
/// (checkYamlToData).
bool mayHoldDefinitions(const YamlDocument& doc);

/// The names of one definition version that formatFilename was given.
struct VersionNames {
  std::string_view kind, group, fullgroup, version;
};

/// One file to write: the schema (shared with the definition, not copied) and the name
/// that formatFilename makes for it (or its output name, see PlanOptions), with the
/// definition and the names it was made of (both point into the definition's tree, and
/// live as long as it does), and what the definition says about the version for the
/// KUBERNETES_SEMANTICS rewrite.
struct SchemaTarget {
  DataValue schema;
  FileName filename;
  const OrderedMap* definition;
  VersionNames names;
  ResourceVersion resource;
};

struct PlanOptions {
  /// Each name keeps its folder part; otherwise it is its base name only (outputName), and
  /// the part before is never made.
  bool wholeName = true;
  /// The targets carry what the schema-aware rewrite needs (SchemaTarget::resource).
  bool resources = true;
};

/// The options for the run's settings.
PlanOptions planOptions(const Settings& settings);

/// The files that `defs` yield, in writing order: definitions in order, and within one
/// definition its versions in order. The names of one definition's versions share its
/// values (file_name.hpp), so that a long kind or group costs its length once.
std::vector<SchemaTarget> planSchemaFiles(const std::vector<MapPtr>& defs,
                                          std::string_view filenameFormat,
                                          const PlanOptions& options = {});

/// A schema file waiting for the end of its input: its name and the encoded text of its
/// schema, or the encoder's error that writing it returns.
struct RenderedSchema {
  FileName filename;
  std::shared_ptr<const Result<TextBuffer>> text;
};

/// The bound on what one input writes: its schema files together hold at most
/// kOutputFactor bytes of indented text for each character of the input read so far,
/// plus kOutputBase. The factor leaves room many times over for the largest ratio of
/// real definitions (under 6 in either mode); the base holds the indentation of one
/// schema as deep as the reader nests (10,000 levels write 200 MB) and the object
/// metadata schema that KUBERNETES_SEMANTICS adds to every root of a small definition.
inline constexpr uint64_t kOutputFactor = 64;
inline constexpr uint64_t kOutputBase = uint64_t{256} << 20;

/// What renderSchemaTargets keeps from one call to the next within an input.
struct RenderState {
  /// The characters of the input read so far, set by the caller before each call.
  uint64_t inputSize = 0;
  /// The bytes of indented text of every file rendered so far.
  uint64_t written = 0;
  /// Where the texts are encoded; it keeps its room, unless a long text takes it along.
  TextBuffer scratch;
  /// The last texts rendered for each file name that keeps its text (FileName::isKept),
  /// up to kKeptPerFile distinct ones, the newest last: a later text with the same bytes as one of
  /// them shares it instead of being kept again. A stream that repeats its definitions, such as the
  /// benchmark's bundle, would otherwise keep one copy per repetition; and where two definitions
  /// with different schemas alternate under one file name (the corpus has such pairs), the last
  /// text alone would never match, and the kept texts would grow with the stream.
  std::unordered_map<std::string, std::vector<std::shared_ptr<const Result<TextBuffer>>>> keptTexts;
  static constexpr size_t kKeptPerFile = 4;
  /// The respelled patterns of every schema of the input.
  PatternMemo patterns;
};

/// Rewrites and encodes the schema of every target (see renderSchema), in order, onto
/// the end of `rendered`. Targets of one schema tree share one text: rendering closes
/// the tree in place, and closing it again would change nothing. So do targets of one
/// file name whose texts have the same bytes, across calls with the same `state`.
/// Fails, as soon as the files rendered pass the bound on what the input writes, with
/// "schema text is too large for its input: more than 64 times its size plus 256 MiB".
Result<void> renderSchemaTargets(const std::vector<SchemaTarget>& targets, const Settings& settings,
                                 std::vector<RenderedSchema>& rendered, RenderState& state);

/// Writes every file of `rendered`, in order; the first error (an encoder's or a file's)
/// ends the walk and is returned unchanged, files already written stay. Before the first,
/// every name is checked (checkOutputName) and, with CREATE_DIRECTORIES, the folders of
/// every distinct folder part are opened (made where missing); consecutive files of one
/// folder are written through one open folder.
Result<void> writeRenderedSchemas(const std::vector<RenderedSchema>& rendered,
                                  const Settings& settings);

}  // namespace crdforge
