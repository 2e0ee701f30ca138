// The schema file of the worked example that fixes the indented layout: the compact text
// and the file it gives, byte for byte. The JSON writer's tests and the end-to-end test
// of the whole tool both hold their output to it.
#pragma once

#include <string_view>

namespace crdforge::testing {

inline constexpr std::string_view kIndentedExampleCompact =
    R"({"type":"object","properties":{"spec":{"type":"object","properties":{"size":{"type":"integer","default":1,"enum":[]},"port":{"oneOf":[{"type":"string"},{"type":"integer"}]},"value":{}},"additionalProperties":false}},"additionalProperties":false})";

inline constexpr std::string_view kIndentedExampleFile = R"({
  "type": "object",
  "properties": {
    "spec": {
      "type": "object",
      "properties": {
        "size": {
          "type": "integer",
          "default": 1,
          "enum": []
        },
        "port": {
          "oneOf": [
            {
              "type": "string"
            },
            {
              "type": "integer"
            }
          ]
        },
        "value": {}
      },
      "additionalProperties": false
    }
  },
  "additionalProperties": false
}
)";

}  // namespace crdforge::testing
