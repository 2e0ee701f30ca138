// Which proxy the default client takes for a URL, from the proxy variables.
#include "input/proxy_env.hpp"

#include <gtest/gtest.h>

namespace crdforge {
namespace {

// The https rows show that the URL's scheme picks the variable; the NO_PROXY rows show what
// overrides it. A bare domain covers itself and its subdomains, a leading dot or "*." the names
// below it, and an entry with a port that port alone.
TEST(ProxyFor, Table) {
  struct Case {
    const char* url;
    const char* noProxy;
    // "" means that no proxy is taken.
    const char* want;
  };
  const Case cases[] = {
      {"http://example.com/x", "", "http://p:1"},
      {"https://example.com/x", "", "https://s:2"},
      {"http://localhost:8080/", "", ""},
      {"http://LocalHost/", "", ""},
      {"http://127.0.0.5/", "", ""},
      {"http://[::1]:80/", "", ""},
      {"http://[::ffff:127.0.0.1]/", "", ""},
      {"http://crds.localhost/", "", "http://p:1"},
      // Loopback in the spellings the resolver takes, and names with a trailing dot.
      {"http://127.1/", "", ""},
      {"http://0x7f.1/", "", ""},
      {"http://0X7F.0.0.1/", "", ""},
      {"http://2130706433:8080/", "", ""},
      {"http://017700000001/", "", ""},
      {"http://0177.0.0.01/", "", ""},
      {"http://localhost./", "", ""},
      {"https://127.0.0.1.:8443/", "", ""},
      {"http://[0:0:0:0:0:0:0:1]/", "", ""},
      // Near misses: not loopback, or not an address at all.
      {"http://128.1/", "", "http://p:1"},
      {"http://0x80.1/", "", "http://p:1"},
      {"http://2164260865/", "", "http://p:1"},
      {"http://1270.0.0.1/", "", "http://p:1"},
      {"http://127.0.0.1.5/", "", "http://p:1"},
      {"http://localhost.example/", "", "http://p:1"},
      {"http://localhost../", "", "http://p:1"},
      {"http://127.0.0.1%20x/", "", "http://p:1"},
      {"http://[::2]/", "", "http://p:1"},
      {"http://example.com/", "example.com", ""},
      {"http://sub.example.com/", "example.com", ""},
      {"http://notexample.com/", "example.com", "http://p:1"},
      {"http://example.com/", ".example.com", "http://p:1"},
      {"http://a.example.com/", ".example.com", ""},
      {"http://a.example.com/", "*.example.com", ""},
      {"http://example.com:8080/", "example.com:8080", ""},
      {"http://example.com/", "example.com:8080", "http://p:1"},
      {"http://10.1.2.3/", "10.0.0.0/8", ""},
      {"http://11.0.0.1/", "10.0.0.0/8", "http://p:1"},
      {"http://192.0.2.7/", "192.0.2.7", ""},
      {"http://10.1/", "10.0.0.0/8", ""},
      {"http://example.com./", "example.com", ""},
      {"http://anything/", "*", ""},
      {"http://example.com/", " other , Example.COM ", ""},
  };
  // The two proxies differ, so a wrong choice shows in the result.
  ProxyEnvironment env{"http://p:1", "https://s:2", ""};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " / " + c.noProxy);
    auto url = parseUrl(c.url);
    ASSERT_TRUE(url);
    // The rows share one environment; this is the only field that changes, and each row sets it
    // before use.
    env.noProxy = c.noProxy;
    EXPECT_EQ(proxyFor(*url, env), c.want);
  }
}

TEST(LoopbackResolveEntry, NamesTheAddressForEverySpellingButAPlainOne) {
  struct Case {
    const char* url;
    const char* entry;
  };
  const Case cases[] = {
      {"http://127.1/", "127.1:80:127.0.0.1"},
      {"https://0x7f.0.0.2:8443/", "0x7f.0.0.2:8443:127.0.0.2"},
      {"http://LocalHost.:9/", "localhost.:9:127.0.0.1,[::1]"},
      {"http://127.0.0.1.:9/", "127.0.0.1.:9:127.0.0.1"},
      {"http://[::ffff:7f00:1]/", ""},
      {"http://127.0.0.1:9/", ""},
      {"http://[::1]:9/", ""},
      {"http://example.com/", ""},
      {"http://10.1/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parseUrl(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(loopbackResolveEntry(*url), c.entry);
  }
}

TEST(ProxyFor, ValuesWithoutSchemeAreHttpProxies) {
  auto url = parseUrl("http://example.com/");
  ASSERT_TRUE(url);
  EXPECT_EQ(proxyFor(*url, {"p:3128", "", ""}), "http://p:3128");
  // With only the https proxy set, an http URL gets none: there is no fallback between the two.
  EXPECT_EQ(proxyFor(*url, {"", "https://s:2", ""}), "");
}

}  // namespace
}  // namespace crdforge
