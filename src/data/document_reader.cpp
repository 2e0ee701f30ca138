// PLACEHOLDER until the YAML reader lands.
#include "data/document_reader.hpp"

#include <vector>

namespace crdforge {

Result<std::optional<YamlDocument>> DocumentReader::nextDocument() {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto n = in_.read(buffer.data(), buffer.size());
    if (!n) return fail("yaml: input error: " + n.error().text);
    if (*n == 0) return std::optional<YamlDocument>();
  }
}

Result<DataValue> yamlToData(const YamlDocument&) { return DataValue(); }

}  // namespace crdforge
