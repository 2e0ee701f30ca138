// PLACEHOLDER until input opening lands.
#include "cmd/input_stream.hpp"

namespace crdforge {
Result<std::unique_ptr<InputStream>> openInput(std::string_view) { return fail("not yet"); }
}  // namespace crdforge
