// The per-input work: read every document, keep the definitions, and once the stream
// is at its end write one schema file per definition version.
#pragma once

#include <string_view>

#include "error.hpp"
#include "input/input_stream.hpp"
#include "schema/settings.hpp"

namespace crdforge {

class StrictInput;

/// Reads `in` to its end but never closes it; the caller does. With `strict` (STRICT_RUN),
/// the faults it finds go there, and an input with any of them writes no file.
Result<void> convertInput(InputStream& in, const Settings& settings, StrictInput* strict = nullptr);

}  // namespace crdforge
