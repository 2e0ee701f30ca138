#include "cli/process.hpp"

#include "input/url.hpp"
#include "schema/convert_input.hpp"

namespace crdforge {

namespace {

// Closes the stream when the frame is left, also when the work throws.
class CloseOnExit {
 public:
  explicit CloseOnExit(InputStream& stream) : stream_(stream) {}
  ~CloseOnExit() { stream_.close(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  InputStream& stream_;
};

}  // namespace

Result<void> processStream(std::unique_ptr<InputStream> stream, const Settings& settings,
                           StrictInput* strict) {
  CloseOnExit closer(*stream);
  return convertInput(*stream, settings, strict);
}

Result<void> process(std::string_view path, InputOpener& inputs, const Settings& settings,
                     StrictRun* strict) {
  auto stream = inputs.open(path);
  // Nothing was opened, so there is nothing to close.
  if (!stream) return std::unexpected(std::move(stream.error()));
  if (!strict) return processStream(std::move(*stream), settings);
  // The name goes into the clash texts of later inputs.
  StrictInput checks(*strict, shownInput(path), settings);
  return processStream(std::move(*stream), settings, &checks);
}

std::string shownInput(std::string_view path) {
  // Only a URL has user information; a local path is shown as its own errors show it.
  return path.starts_with("http") ? maskPassword(path) : std::string(path);
}

}  // namespace crdforge
