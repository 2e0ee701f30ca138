// Never installed and never run. crdforge opens libcurl, libssl and zlib only at run time, so
// its own ELF file shows no dependency on them and dpkg-shlibdeps cannot see them there.
// This program links them and refers to every function the HTTP client loads from them,
// so that dpkg-shlibdeps, reading it beside crdforge, names their packages with the
// minimum versions those very functions need.
#include "input/curl_library.hpp"

namespace {

#define CRDFORGE_ADDRESS(name) reinterpret_cast<const void*>(&::name),
const void* const kFunctions[] = {CRDFORGE_CURL_FUNCTIONS(CRDFORGE_ADDRESS) CRDFORGE_SSL_FUNCTIONS(
    CRDFORGE_ADDRESS) CRDFORGE_ZLIB_FUNCTIONS(CRDFORGE_ADDRESS)};
#undef CRDFORGE_ADDRESS

}  // namespace

int main() {
  int missing = 0;
  for (const void* function : kFunctions) missing += function == nullptr;
  return missing;
}
