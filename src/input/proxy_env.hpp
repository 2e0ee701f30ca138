// The default HTTP client's proxy choice, from the environment: HTTP_PROXY (else
// http_proxy) for http URLs, HTTPS_PROXY (else https_proxy) for https URLs, with the
// hosts of NO_PROXY (else no_proxy), localhost and loopback addresses reached directly.
// The choice is ours alone: libcurl's own environment lookup is never used.
#pragma once

#include <string>

#include "input/url.hpp"

namespace crdforge {

struct ProxyEnvironment {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;

  /// The variables as they are now; an empty upper-case variable falls back to the
  /// lower-case one.
  static ProxyEnvironment current();
};

/// The proxy URL to use for `url`, or "" for a direct connection. A proxy given without
/// a scheme is taken as an http proxy.
std::string proxyFor(const Url& url, const ProxyEnvironment& env);

}  // namespace crdforge
