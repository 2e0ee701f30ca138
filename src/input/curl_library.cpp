#include "input/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace crdforge {

namespace {

std::string loaderMessage() {
  const char* text = dlerror();
  return text ? text : "unknown loader error";
}

// Looks `name` up in `library` and stores it in `slot`, whose type comes from the
// function's declaration in the library's own header.
template <class Function>
bool resolve(void* library, const char* name, Function& slot) {
  void* symbol = dlsym(library, name);
  if (!symbol) return false;
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

Result<CurlLibrary> loadCurlLibrary(const char* curlName, const char* sslName,
                                    const char* zlibName) {
  auto cannotLoad = [](const char* name) {
    return fail(std::string("cannot load ") + name + ": " + loaderMessage());
  };
  // RTLD_NOW: a function missing from an older library is found here, once, not at its
  // first call in the middle of a transfer. libssl and zlib are there already, brought
  // in by curl's build; opening them by name only finds them.
  void* curl = dlopen(curlName, RTLD_NOW | RTLD_LOCAL);
  if (!curl) return cannotLoad(curlName);
  void* ssl = dlopen(sslName, RTLD_NOW | RTLD_LOCAL);
  if (!ssl) return cannotLoad(sslName);
  void* zlib = dlopen(zlibName, RTLD_NOW | RTLD_LOCAL);
  if (!zlib) return cannotLoad(zlibName);

  CurlLibrary api;
  void* library = curl;
  const char* libraryName = curlName;
#define CRDFORGE_RESOLVE(name) \
  if (!resolve(library, #name, api.name)) return cannotLoad(libraryName);
  CRDFORGE_CURL_FUNCTIONS(CRDFORGE_RESOLVE)
  library = ssl;
  libraryName = sslName;
  CRDFORGE_SSL_FUNCTIONS(CRDFORGE_RESOLVE)
  library = zlib;
  libraryName = zlibName;
  CRDFORGE_ZLIB_FUNCTIONS(CRDFORGE_RESOLVE)
#undef CRDFORGE_RESOLVE

  if (CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(std::string("cannot initialise ") + curlName + ": " + api.curl_easy_strerror(code));
  }
  return api;
}

Result<const CurlLibrary*> curlLibrary() {
  // Never destroyed: a client that a static holds closes its handle while the
  // program's statics are torn down, and calls through the table to do so.
  static const auto* loaded =
      new Result<CurlLibrary>(loadCurlLibrary(kCurlLibraryName, kSslLibraryName));
  if (!*loaded) return std::unexpected(loaded->error());
  return &**loaded;
}

}  // namespace crdforge
