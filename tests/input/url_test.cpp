// URL parsing as the HTTP client's checks see it: the text written out again, redirect
// resolution (the examples of RFC 3986 section 5.4) and password masking.
#include "input/url.hpp"

#include <gtest/gtest.h>

namespace crdforge {
namespace {

// Parsing normalises little: the scheme is lowercased, a space becomes %20 and a password becomes
// ***. The host's case, an existing %2F and an empty query's "?" stay, and text without a scheme
// comes back as it was.
TEST(Url, WrittenOutAgain) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://h", "http://h"},
      {"http://u:p@h:80/a b?q=1#f", "http://u:***@h:80/a%20b?q=1#f"},
      {"http://u@h/", "http://u@h/"},
      {"http://h/a%2Fb", "http://h/a%2Fb"},
      {"HTTP://H/x", "http://H/x"},
      {"http:x", "http:x"},
      {"http.yaml", "http.yaml"},
      {"http://h/x?", "http://h/x?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = parseUrl(c.in);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(urlText(*url), c.out);
  }
  auto url = parseUrl("http://u:p@h:8/a b?q#f");
  ASSERT_TRUE(url);
  // Omitting the user information keeps the fragment, while requestUrl drops both.
  EXPECT_EQ(urlText(*url, UserInfo::Omitted), "http://h:8/a%20b?q#f");
  EXPECT_EQ(requestUrl(*url), "http://h:8/a%20b?q");
}

// A relative path replaces what follows the base's last slash, here "d;p", so "g" lands in /b/c/.
// Surplus ".." steps stop at the root: "../../../g" gives /g. A query or fragment alone keeps the
// base's path.
TEST(Url, ResolvesLocations) {
  auto base = parseUrl("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g/../h", "http://a/b/c/h"},
      {"https://x/y", "https://x/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto url = resolveReference(*base, c.ref);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(urlText(*url), c.want);
  }
  // A relative reference inherits the base's user information. Only the written text is masked;
  // the parsed URL still holds the real password.
  auto withUser = parseUrl("http://u:pw@a/b");
  ASSERT_TRUE(withUser);
  auto next = resolveReference(*withUser, "c");
  ASSERT_TRUE(next);
  EXPECT_EQ(urlText(*next), "http://u:***@a/c");
  EXPECT_EQ(next->password, "pw");
}

// A proxy value's user information, user name included, whatever else the value
// holds: up to the last "@", across a "/" that would end a URL's authority.
TEST(Url, MasksProxyUserInfo) {
  // "ci:S3c/r@t@p:1" is cut at its second "@", so the slash and the first "@" count as part of the
  // password. An empty user part leaves nothing to mask.
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://ci:S3cret@p:3128", "http://***:***@p:3128"},
      {"socks5://ci@p:1080", "socks5://***@p:1080"},
      {"ci:pw@p:1", "***:***@p:1"},
      {"http://ci:S3c/r@t@p:1", "http://***:***@p:1"},
      {"http://u:pw@", "http://***:***@"},
      {"http://p:3128", "http://p:3128"},
      {"http://@p:1", "http://@p:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(maskUserInfo(c.in), c.out);
  }
}

TEST(Url, MasksPasswords) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://u:pw@h/x", "http://u:***@h/x"}, {"http://u:@h/x", "http://u:***@h/x"},
      {"http://u@h/x", "http://u@h/x"},        {"http://h/a:b@c", "http://h/a:b@c"},
      {"http://u:p@w@h/", "http://u:***@h/"},  {"http.yaml", "http.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(maskPassword(c.in), c.out);
  }
}

}  // namespace
}  // namespace crdforge
