// Positions and error texts of the YAML reader.
//
// Every reader error is built once, where it is found, in its final form:
// "yaml: ", an optional "line N: " part and the problem text. The line part follows one
// rule for all stages (see yamlError); reading errors never carry a position.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error.hpp"

namespace crdforge {

/// A position in the character stream; lines and columns count from 0.
struct Mark {
  size_t index = 0;  // characters since the start of the stream
  size_t line = 0;
  size_t column = 0;
};

enum class YamlStage : unsigned char { Reading, Scanning, Parsing };

/// The reader's error text. N is the context line when there is a context on a line
/// other than the first, else the problem line; scanning errors show N + 1 (when N is not
/// 0), parsing errors N itself, and N = 0 shows no line part at all.
inline Error yamlError(YamlStage stage, const Mark* context, const Mark& problem,
                       std::string_view text) {
  std::string out = "yaml: ";
  if (stage != YamlStage::Reading) {
    size_t n = (context != nullptr && context->line != 0) ? context->line : problem.line;
    if (n != 0) {
      if (stage == YamlStage::Scanning) ++n;
      out += "line ";
      out += std::to_string(n);
      out += ": ";
    }
  }
  if (text.empty()) {
    out += "unknown problem parsing YAML content";
  } else {
    out += text;
  }
  return Error{std::move(out)};
}

/// A reading-stage error: no position.
inline Error yamlReadError(std::string_view text) {
  return yamlError(YamlStage::Reading, nullptr, Mark{}, text);
}

}  // namespace crdforge
