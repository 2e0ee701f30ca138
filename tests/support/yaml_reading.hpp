// Helpers for the reader tests: a canonical text of a DataValue (independent of the JSON
// writer) and a run of a whole stream through DocumentReader and yamlToData.
#pragma once

#include <string>
#include <vector>

#include "data/data_value.hpp"
#include "yaml/document_reader.hpp"

namespace crdforge::testing {

/// A compact canonical text: ~, true, i:1, u:1, f:1.5, "text", ts, [a, b], {"k": v}.
std::string canonical(const DataValue& v);

/// Every document of `text` read with reads of at most `chunk` bytes, each converted and
/// written canonically, one per line; a failing request ends the list with "error: TEXT".
/// The stream is read both into trees and into values built from the parser's events
/// (`options` with `values` on and off); a test fails where the two differ.
std::vector<std::string> readAll(const std::string& text, size_t chunk = 65536,
                                 ReadOptions options = {});

}  // namespace crdforge::testing
