#include "input/proxy_env.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "text/ascii.hpp"

namespace crdforge {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits "host:port" or "[v6]:port"; the brackets are dropped from the host.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view text) {
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close != std::string_view::npos) {
      std::string_view rest = text.substr(close + 1);
      return {text.substr(1, close - 1), rest.starts_with(":") ? rest.substr(1) : rest};
    }
  }
  size_t colon = text.rfind(':');
  // More than one colon without brackets: a bare IPv6 address with no port.
  if (colon == std::string_view::npos || text.find(':') != colon) return {text, {}};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

struct Address {
  int family = 0;
  unsigned char bytes[16] = {};
};

// An IPv4 address in any spelling the resolver takes for one, as libcurl hands host
// names to it: one to four parts, each decimal, octal ("0177") or hex ("0x7f"), the
// last filling the bytes left ("127.1", "2130706433").
bool parseIpv4(const std::string& text, unsigned char bytes[4]) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f') && c != 'x' && c != '.') return false;
  }
  in_addr address{};
  if (inet_aton(text.c_str(), &address) == 0) return false;
  std::memcpy(bytes, &address.s_addr, 4);
  return true;
}

std::optional<Address> parseAddress(std::string_view text) {
  std::string s = lowerAscii(text);
  Address a;
  if (parseIpv4(s, a.bytes)) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes) == 1) {
    a.family = AF_INET6;
    // An IPv4 address mapped into IPv6 is compared as IPv4.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes, kMapped, 12) == 0) {
      std::memmove(a.bytes, a.bytes + 12, 4);
      std::memset(a.bytes + 4, 0, 12);
      a.family = AF_INET;
    }
    return a;
  }
  return std::nullopt;
}

bool isLoopback(const Address& a) {
  if (a.family == AF_INET) return a.bytes[0] == 127;
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a.bytes, kLoopback6, 16) == 0;
}

bool inNetwork(const Address& a, const Address& network, int prefix) {
  if (a.family != network.family) return false;
  int bits = a.family == AF_INET ? 32 : 128;
  if (prefix < 0 || prefix > bits) return false;
  for (int i = 0; i < prefix; ++i) {
    int mask = 0x80 >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (network.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// Whether one NO_PROXY entry (already trimmed and lower-cased) covers host and port.
bool entryMatches(std::string_view entry, std::string_view host, std::string_view port,
                  const std::optional<Address>& address) {
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto network = parseAddress(entry.substr(0, slash));
    std::string_view bits = entry.substr(slash + 1);
    if (!network || !address || bits.empty() || bits.size() > 3) return false;
    int prefix = 0;
    for (char c : bits) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + (c - '0');
    }
    return inNetwork(*address, *network, prefix);
  }
  auto [entryHost, entryPort] = splitHostPort(entry);
  if (entryHost.empty()) return false;
  if (!entryPort.empty() && entryPort != port) return false;
  if (auto entryAddress = parseAddress(entryHost)) {
    return address && address->family == entryAddress->family &&
           std::memcmp(address->bytes, entryAddress->bytes, 16) == 0;
  }
  // "*.example.com" and ".example.com" cover the subdomains; "example.com" also
  // covers itself.
  if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
  if (entryHost[0] == '.') return host.ends_with(entryHost);
  return host == entryHost || (host.size() > entryHost.size() && host.ends_with(entryHost) &&
                               host[host.size() - entryHost.size() - 1] == '.');
}

// The host of `url` as the proxy choice compares it, lower-cased and without the one
// trailing dot that a name may end in ("localhost.", "127.0.0.1." are the names without
// it), and its port, the scheme's default when none is written.
std::pair<std::string, std::string> hostAndPort(const Url& url) {
  auto [rawHost, rawPort] = splitHostPort(url.host);
  if (rawHost.ends_with('.')) rawHost.remove_suffix(1);
  std::string port(rawPort);
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  return {lowerAscii(rawHost), port};
}

// The loopback addresses a host means, as CURLOPT_RESOLVE lists them, or "" for a host
// that is not loopback.
std::string loopbackAddresses(const std::string& host) {
  if (host == "localhost") return "127.0.0.1,[::1]";
  std::optional<Address> address = parseAddress(host);
  if (!address || !isLoopback(*address)) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(address->family, address->bytes, text, sizeof text)) return "";
  return address->family == AF_INET6 ? std::string("[") + text + "]" : text;
}

}  // namespace

std::string proxyFor(const Url& url, const ProxyEnvironment& env) {
  const std::string& proxy = url.scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (proxy.empty()) return "";
  auto [host, port] = hostAndPort(url);
  if (!loopbackAddresses(host).empty()) return "";
  std::optional<Address> address = parseAddress(host);
  std::string_view list = env.noProxy;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string entry = lowerAscii(trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return "";
    if (!entry.empty() && entryMatches(entry, host, port, address)) return "";
  }
  if (proxy.find("://") == std::string::npos) return "http://" + proxy;
  return proxy;
}

std::string loopbackResolveEntry(const Url& url) {
  auto [name, written] = splitHostPort(url.host);
  unsigned char bytes[16];
  std::string literal(name);
  if (inet_pton(AF_INET, literal.c_str(), bytes) == 1 ||
      inet_pton(AF_INET6, literal.c_str(), bytes) == 1) {
    return "";
  }
  auto [host, port] = hostAndPort(url);
  std::string addresses = loopbackAddresses(host);
  if (addresses.empty()) return "";
  return lowerAscii(name) + ":" + port + ":" + addresses;
}

}  // namespace crdforge
