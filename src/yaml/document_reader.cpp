// DocumentReader is the public face of the YAML reader; the parser (and through it the
// scanner and the input decoding) does the work.
#include "yaml/document_reader.hpp"

#include "yaml/yaml_parser.hpp"

namespace crdforge {

DocumentReader::DocumentReader(InputStream& in) : parser_(std::make_unique<YamlParser>(in)) {}

DocumentReader::~DocumentReader() = default;

Result<std::optional<YamlDocument>> DocumentReader::nextDocument() {
  return parser_->nextDocument();
}

}  // namespace crdforge
