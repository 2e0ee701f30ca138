/*
 * Passes every request for the next document to one YamlParser, built over the input stream and
 * owned here.
 */
#include "data/document_reader.hpp"

#include "data/yaml_parser.hpp"

namespace crdforge {

DocumentReader::DocumentReader(InputStream& in) : parser_(std::make_unique<YamlParser>(in)) {}

DocumentReader::~DocumentReader() = default;

Result<std::optional<YamlDocument>> DocumentReader::nextDocument() {
  return parser_->nextDocument();
}

}  // namespace crdforge
