// The per-input work: read every document, keep the definitions, and once the stream
// is at its end write one schema file per definition version.
#pragma once

#include <string_view>

#include "error.hpp"
#include "input/input_stream.hpp"
#include "schema/settings.hpp"

namespace crdforge {

/// Reads `in` to its end but never closes it; the caller does.
Result<void> convertInput(InputStream& in, const Settings& settings);

}  // namespace crdforge
