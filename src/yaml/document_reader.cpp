// DocumentReader is the public face of the YAML reader; the parser (and through it the
// scanner and the input decoding) does the work.
#include "yaml/document_reader.hpp"

#include "yaml/yaml_parser.hpp"

namespace crdforge {

DocumentReader::DocumentReader(InputStream& in, ReadOptions options)
    : parser_(std::make_unique<YamlParser>(in)),
      expansion_(std::make_shared<ExpansionBudget>()),
      options_(options) {
  if (options.values) parser_->buildValues(options.mergeKeys);
}

DocumentReader::~DocumentReader() = default;

void DocumentReader::wantValuesWhile(std::string key, std::string value) {
  parser_->wantValuesWhile(std::move(key), std::move(value));
}

Result<std::optional<YamlDocument>> DocumentReader::nextDocument() {
  auto doc = parser_->nextDocument();
  if (doc && *doc) {
    (*doc)->expansion = expansion_;
    (*doc)->mergeKeys = options_.mergeKeys;
  }
  return doc;
}

}  // namespace crdforge
