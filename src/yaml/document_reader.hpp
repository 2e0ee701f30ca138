// DocumentReader: reads one InputStream as a YAML stream, one document per request.
//
// It owns the reader's whole state for one input (buffer, scanner, parser, anchor
// table); it reads the stream but never closes it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/data_value.hpp"
#include "error.hpp"
#include "input/input_stream.hpp"
#include "yaml/yaml_node.hpp"
#include "yaml/yaml_to_data.hpp"

namespace crdforge {

class YamlParser;

/// How the documents of a stream are read beyond what YAML 1.2 says.
struct ReadOptions {
  /// A mapping key << written plain (or tagged !!merge) merges the mapping, or the list
  /// of mappings, that it holds into its own mapping, as kubectl's YAML 1.1 reading
  /// does, instead of being an ordinary key; a value of any other kind fails with
  /// "yaml: map merge requires map or sequence of maps as the value".
  bool mergeKeys = false;
  /// Each document is read into its values wherever the document allows, built from the
  /// parser's events, and into a node tree only for the rest (see value_builder.hpp),
  /// instead of into a node tree alone. yamlToData gives the same for both.
  bool values = false;
};

class DocumentReader {
 public:
  explicit DocumentReader(InputStream& in, ReadOptions options = {});
  /// With ReadOptions::values: a document's values are built only while its root
  /// mapping's entry `key`, once written, holds the string `value`; after any other value
  /// the rest of the document goes into a tree, which costs less to check than values
  /// cost to build, for a caller that may not need them (yamlToData gives the same all
  /// the same).
  void wantValuesWhile(std::string key, std::string value);
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  /// The next document, std::nullopt at the end of the stream, or the reader's error.
  /// After the end or an error it is not asked again.
  Result<std::optional<YamlDocument>> nextDocument();

 private:
  std::unique_ptr<YamlParser> parser_;
  std::shared_ptr<ExpansionBudget> expansion_;
  ReadOptions options_;
};

}  // namespace crdforge
