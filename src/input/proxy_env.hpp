// The default HTTP client's proxy choice, from the proxy variables as the run read them
// (src/cli): HTTP_PROXY (else http_proxy) for http URLs, HTTPS_PROXY (else https_proxy)
// for https URLs, with the hosts of NO_PROXY (else no_proxy), localhost and loopback
// addresses reached directly. The choice is ours alone: libcurl's own environment lookup
// is never used.
#pragma once

#include <string>

#include "input/url.hpp"

namespace crdforge {

/// The three values, each "" when neither spelling of its variable is set.
struct ProxyEnvironment {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
};

/// The proxy URL to use for `url`, or "" for a direct connection. A proxy given without
/// a scheme is taken as an http proxy. Loopback is judged on the address a host means:
/// "localhost", any address in 127.0.0.0/8 or ::1 (also mapped into IPv6) in every
/// spelling the resolver takes ("127.1", "0x7f.1", "2130706433", "017700000001"), each
/// also with a trailing dot.
std::string proxyFor(const Url& url, const ProxyEnvironment& env);

/// For a host of `url` that is loopback by that judgement but not written as a plain
/// address ("localhost.", "127.1"), the CURLOPT_RESOLVE entry "NAME:PORT:ADDRESSES" that
/// makes libcurl connect to the address it means without asking a name server (which
/// may not know "localhost." or "127.0.0.1." at all, and would learn the name); "" for
/// any other host.
std::string loopbackResolveEntry(const Url& url);

}  // namespace crdforge
