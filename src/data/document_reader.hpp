// DocumentReader: reads one InputStream as a YAML stream, one document per request.
// PLACEHOLDER until the YAML reader lands: it drains the stream and yields no document.
#pragma once

#include <optional>

#include "cmd/input_stream.hpp"
#include "data/data_value.hpp"
#include "data/yaml_node.hpp"
#include "error.hpp"

namespace crdforge {

class DocumentReader {
 public:
  explicit DocumentReader(InputStream& in) : in_(in) {}
  /// The next document, std::nullopt at the end of the stream, or the reader's error.
  [[nodiscard]] Result<std::optional<YamlDocument>> nextDocument();

 private:
  InputStream& in_;
};

/// Converts one document into a DataValue (null for a document without content).
[[nodiscard]] Result<DataValue> yamlToData(const YamlDocument& doc);

}  // namespace crdforge
