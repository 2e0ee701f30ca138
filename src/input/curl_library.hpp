// CurlLibrary: libcurl, the few OpenSSL calls that the HTTP client makes on curl's TLS
// connections, and zlib's inflate for response bodies, loaded at run time. Most runs read only
// local files, and linking libcurl would make every process pay for loading it and its thirty-odd
// dependencies at start; so the binary is built against the headers alone and the library is opened
// when the first request is about to be sent.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include "error.hpp"

namespace crdforge {

// Every function the client calls, by its C name. The table's members carry those names
// too, so that a call reads as in curl's documentation: `api.curl_easy_setopt(...)`.
#define CRDFORGE_CURL_FUNCTIONS(X) \
  X(curl_global_init)              \
  X(curl_version_info)             \
  X(curl_easy_init)                \
  X(curl_easy_cleanup)             \
  X(curl_easy_setopt)              \
  X(curl_easy_getinfo)             \
  X(curl_easy_pause)               \
  X(curl_easy_strerror)            \
  X(curl_easy_option_by_id)        \
  X(curl_multi_init)               \
  X(curl_multi_cleanup)            \
  X(curl_multi_add_handle)         \
  X(curl_multi_remove_handle)      \
  X(curl_multi_perform)            \
  X(curl_multi_poll)               \
  X(curl_multi_info_read)          \
  X(curl_multi_strerror)           \
  X(curl_slist_append)             \
  X(curl_slist_free_all)

#define CRDFORGE_SSL_FUNCTIONS(X) \
  X(SSL_CTX_set_msg_callback)     \
  X(SSL_CTX_ctrl)                 \
  X(SSL_is_init_finished)

#define CRDFORGE_ZLIB_FUNCTIONS(X) \
  X(inflateInit2_)                 \
  X(inflate)                       \
  X(inflateReset)                  \
  X(inflateEnd)

struct CurlLibrary {
#define CRDFORGE_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
  CRDFORGE_CURL_FUNCTIONS(CRDFORGE_DECLARE_FUNCTION)
  CRDFORGE_SSL_FUNCTIONS(CRDFORGE_DECLARE_FUNCTION)
  CRDFORGE_ZLIB_FUNCTIONS(CRDFORGE_DECLARE_FUNCTION)
#undef CRDFORGE_DECLARE_FUNCTION
};

/// The runtime names of the three libraries, as their packages install them. The
/// package names libcurl's and libssl's packages (packaging/runtime_libraries.cpp);
/// zlib's comes with libcurl's, which depends on it, and the four inflate functions
/// are in every zlib version since 1.0.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";
inline constexpr const char* kSslLibraryName = "libssl.so.3";
inline constexpr const char* kZlibLibraryName = "libz.so.1";

/// Opens the libraries by these names, resolves every function and runs curl's global
/// initialisation. Errors read "cannot load NAME: <loader message>" (a missing file or a
/// missing function) or "cannot initialise NAME: <curl's text>". Each call opens anew;
/// the libraries stay loaded for the rest of the process.
Result<CurlLibrary> loadCurlLibrary(const char* curlName, const char* sslName,
                                    const char* zlibName = kZlibLibraryName);

/// The libraries under their runtime names, loaded on the first call; every later call
/// gives the first call's outcome.
Result<const CurlLibrary*> curlLibrary();

}  // namespace crdforge
