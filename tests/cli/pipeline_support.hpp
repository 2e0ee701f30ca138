// End-to-end runs need the YAML reader, the JSON writer and the run loop together.
// While one of them is still a stand-in, those runs are skipped with the reason.
#pragma once

#include <string>

namespace crdforge::testing {

/// "" when the whole tool works; otherwise which piece is still missing.
std::string missingPipelinePiece();

}  // namespace crdforge::testing
