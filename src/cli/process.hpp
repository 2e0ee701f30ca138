// process: the frame around the work on one input. It opens the input, runs the
// per-input work on it and closes the stream exactly once on every way out, as the
// last thing it does; the outcome of the close never changes the result.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"
#include "input/input_opener.hpp"
#include "input/input_stream.hpp"
#include "schema/settings.hpp"
#include "schema/strict_run.hpp"

namespace crdforge {

/// Opens `path` with `inputs` and runs the per-input work on it; the first error,
/// unchanged. With `strict` (STRICT_RUN), the input's other faults are added to
/// `strict->problems`.
Result<void> process(std::string_view path, InputOpener& inputs, const Settings& settings,
                     StrictRun* strict = nullptr);

/// How a text of the run names the input `path`: as it was typed, with the password of
/// a URL shown as "***", since error lines end up in logs.
std::string shownInput(std::string_view path);

/// The same frame for a stream that is already open; takes ownership and closes it.
Result<void> processStream(std::unique_ptr<InputStream> stream, const Settings& settings,
                           StrictInput* strict = nullptr);

}  // namespace crdforge
