// URL parsing, writing and reference resolution for the HTTP client's own checks.
// The rules follow RFC 3986 with the leniency web clients share: a path may hold bytes
// that should have been escaped, and such a path is escaped when written out again.
#include "input/url.hpp"

#include <cstdint>
#include <vector>

#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace crdforge {

namespace {

// Names the component a piece of text belongs to, because mustEscape and unescape apply different
// rules to each one.
enum class Part { Host, Path, UserPassword, Fragment };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The sub-delimiters of RFC 3986.
constexpr std::string_view kSubDelims = "!$&'()*+,;=";

bool isOneOf(unsigned char c, std::string_view set) {
  return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether `c` must be percent-encoded when written into `part`.
bool mustEscape(unsigned char c, Part part) {
  // Letters and digits stand unescaped everywhere, so the rest of the function decides only about
  // punctuation, control characters and bytes from 0x80 up.
  if (isAlnum(c)) return false;
  // A host is written with its sub-delimiters, the colon and brackets of ports and IPv6
  // literals, and angle brackets and quotes as they stand.
  if (part == Part::Host && (isOneOf(c, kSubDelims) || isOneOf(c, ":[]<>\""))) return false;
  switch (c) {
  case '-':
  case '_':
  case '.':
  case '~':
    return false;
  case '$':
  case '&':
  case '+':
  case ',':
  case '/':
  case ':':
  case ';':
  case '=':
  case '?':
  case '@':
    // Reserved characters: each part keeps the ones that carry no meaning inside it.
    switch (part) {
    case Part::Path:
      // An unescaped '?' would start the query. A '/' stays as it is, so a decoded "%2F" can no
      // longer be told from a separator; escapedPath relies on rawPath for that difference.
      return c == '?';
    case Part::UserPassword:
      // '@' ends the user information, ':' splits user from password, and '/' or '?' would end the
      // authority, so each has to be written as an escape here.
      return c == '@' || c == '/' || c == '?' || c == ':';
    case Part::Fragment:
      return false;
    case Part::Host:
      // Only '/', '?' and '@' get this far for a host; the other characters of this case list were
      // accepted before the switch.
      return true;
    }
    return true;
  default:
    break;
  }
  // Hosts have already had these four accepted, so it is paths and user information that still
  // escape them.
  if (part == Part::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  // What remains is escaped, including the space, '%' itself, control characters and each byte of
  // a UTF-8 sequence.
  return true;
}

// Works byte by byte with upper-case hex digits: byte 0xE9 gives 14 and 9, so "%E9". The input
// must be decoded text, since an existing '%' becomes "%25".
std::string escape(std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (mustEscape(c, part)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether text as written may stand unchanged in `part`: escapes are kept as they are.
bool validEncoded(std::string_view text, Part part) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // These pass before mustEscape is asked, so "a%20b" is accepted as written while "a b" is not.
    // Whether two hex digits follow a '%' isn't checked here; escapedPath finds that out by
    // decoding.
    if (isOneOf(c, kSubDelims) || isOneOf(c, ":@[]%")) continue;
    if (mustEscape(c, part)) return false;
  }
  return true;
}

// Decodes percent escapes and leaves '+' as a plus sign. The part matters only for hosts, whose
// unescaped ASCII characters are checked as well.
Result<std::string> unescape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text, so "%4" at the end fails. The bound is tested first,
      // which keeps the two index operations in range; substr in the error text shortens itself at
      // the end.
      if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 ||
          hexDigitValue(text[i + 2]) < 0) {
        return fail("invalid URL escape " + quoteText(text.substr(i, 3)));
      }
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
      continue;
    }
    // Bytes from 0x80 up are let through, so a host name in UTF-8 is accepted here and
    // percent-encoded when escape writes it out.
    if (part == Part::Host && c < 0x80 && mustEscape(c, part)) {
      return fail("invalid character " + quoteText(text.substr(i, 1)) + " in host name");
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The port comes with its leading colon. Nothing at all and a lone ":" both pass; only the form is
// checked, not the numeric range.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks the user information before it is decoded. '%' is allowed because unescape then verifies
// its digits, and '@' because parseAuthority splits at the last one, which leaves earlier ones in
// this text.
bool validUserInfo(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@':
      continue;
    default:
      return false;
    }
  }
  return true;
}

// Checks the port but keeps it in the result, along with any brackets: "[::1]:8080" is returned
// whole, after ":8080" has been validated. Later users of url.host must split the port off
// themselves.
Result<std::string> parseHost(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    // The colons inside an IPv6 literal are not port separators, so with brackets the port can
    // only begin after the last ']'.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    port = host.substr(close + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
  }
  if (!validOptionalPort(port)) return fail("invalid port " + quoteText(port) + " after host");
  return unescape(host, Part::Host);
}

Result<void> parseAuthority(std::string_view authority, Url& url) {
  // The last '@' separates the host, so "a@b@h" has user "a@b" and host "h".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    if (!validUserInfo(info)) return fail("net/url: invalid userinfo");
    url.hasUser = true;
    // The first colon splits, so "u:p:q@h" gives user "u" and password "p:q". Splitting comes
    // before decoding; otherwise an escaped "%3A" in the user name would be taken for the
    // separator.
    size_t colon = info.find(':');
    auto user = unescape(info.substr(0, colon), Part::UserPassword);
    if (!user) return std::unexpected(std::move(user.error()));
    url.user = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = unescape(info.substr(colon + 1), Part::UserPassword);
      if (!password) return std::unexpected(std::move(password.error()));
      // Kept apart from the text so that "u:@h", with an empty password, differs from "u@h", which
      // has none.
      url.hasPassword = true;
      url.password = std::move(*password);
    }
  }
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return std::unexpected(std::move(host.error()));
  url.host = std::move(*host);
  return {};
}

// Sets the decoded path and its written form together, so that they agree. When decoding fails,
// the URL is left unchanged.
Result<void> setPath(Url& url, std::string_view raw) {
  auto path = unescape(raw, Part::Path);
  if (!path) return std::unexpected(std::move(path.error()));
  url.path = std::move(*path);
  url.rawPath = std::string(raw);
  return {};
}

// Prefers the path as written, provided it needs no escaping and still decodes to url.path.
// "/a%2Fb" therefore survives, where escaping the decoded "/a/b" would lose the difference; "/a b"
// fails the first test and comes out as "/a%20b".
std::string escapedPath(const Url& url) {
  if (validEncoded(url.rawPath, Part::Path)) {
    auto decoded = unescape(url.rawPath, Part::Path);
    if (decoded && *decoded == url.path) return url.rawPath;
  }
  // escape would turn the asterisk into "%2A".
  if (url.path == "*") return "*";
  return escape(url.path, Part::Path);
}

// The text before the first ':' is a scheme when it is a letter followed by letters,
// digits, '+', '-' or '.'; any other character before a ':' means there is none.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or sign cannot begin a scheme, so such text is treated as having none rather than
      // as an error.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      std::string scheme = lowerAscii(text.substr(0, i));
      return std::pair{std::move(scheme), text.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string(), text};
}

// RFC 3986 5.2.4: removes "." and ".." segments; the result starts with "/".
std::string removeDotSegments(std::string_view path) {
  // The kept segments are views into `path`; nothing is copied until the result is joined.
  // "/a/b/../c" leaves "", "a" and "c", which become "/a/c".
  std::vector<std::string_view> out;
  bool trailingSlash = false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    bool last = slash == std::string_view::npos;
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      // A ".." above the root is ignored, so "/../a" becomes "/a".
      if (!out.empty()) out.pop_back();
      // A final "." or ".." names a directory and keeps its slash: "/a/b/.." becomes "/a/".
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    if (last) break;
    start = slash + 1;
  }
  // The leading empty segment of an absolute path is implied by the "/" written first.
  if (!out.empty() && out.front().empty()) out.erase(out.begin());
  std::string result = "/";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  // For "/." the result is already "/", and the second test prevents "//".
  if (trailingSlash && result.back() != '/') result += '/';
  return result;
}

std::string mergePaths(std::string_view base, std::string_view reference) {
  std::string full;
  if (reference.empty()) {
    full = base;
  } else if (reference[0] != '/') {
    size_t slash = base.rfind('/');
    // Drops the base's last segment but keeps the slash before it: "/a/b" with "c" gives "/a/c". A
    // base without a slash contributes nothing.
    full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full += reference;
  } else {
    full = reference;
  }
  // An empty path has to stay empty, as removeDotSegments would make it "/".
  if (full.empty()) return full;
  return removeDotSegments(full);
}

}  // namespace

// Takes the text apart in a fixed order: fragment, scheme, query, authority, path. Each step works
// on what the one before left over, so a '?' inside a fragment or an '@' inside a query is not
// mistaken for a delimiter.
Result<Url> parseUrl(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  Url url;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    // Decoded only to reject bad escapes; the fragment is stored as written.
    auto checked = unescape(url.fragment, Part::Fragment);
    if (!checked) return std::unexpected(std::move(checked.error()));
  }
  if (rest == "*") {
    url.path = url.rawPath = "*";
    return url;
  }
  auto scheme = splitScheme(rest);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  url.scheme = std::move(scheme->first);
  rest = scheme->second;

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      // With a scheme but no leading slash, as in "mailto:x", the rest has no authority or path
      // and is kept undivided.
      url.opaque = std::string(rest);
      return url;
    }
    // "a:b/c" without a scheme would read as a scheme by mistake later on.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      // "1a:b" gets here, for example: splitScheme stops at the leading digit and reports no
      // scheme.
      return fail("first path segment in URL cannot contain colon");
    }
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    auto parsed = parseAuthority(authority, url);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
  }
  auto path = setPath(url, rest);
  if (!path) return std::unexpected(std::move(path.error()));
  return url;
}

// Writes a URL for people to read. A password never appears from url.password, only as "***", and
// in any mode but Masked the user name is left out too.
std::string urlText(const Url& url, UserInfo mode) {
  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (!url.opaque.empty()) {
    out += url.opaque;
  } else {
    bool showUser = url.hasUser && mode == UserInfo::Masked;
    if (!url.scheme.empty() || !url.host.empty() || url.hasUser) {
      if (!url.host.empty() || !url.path.empty() || showUser) out += "//";
      if (showUser) {
        out += escape(url.user, Part::UserPassword);
        if (url.hasPassword) out += ":***";
        out += '@';
      }
      out += escape(url.host, Part::Host);
    }
    std::string path = escapedPath(url);
    // Separates the host from a path that lacks its own slash; otherwise the two would run
    // together.
    if (!path.empty() && path[0] != '/' && !url.host.empty()) out += '/';
    if (out.empty()) {
      // A first segment with a colon would be read as a scheme.
      size_t colon = path.find(':');
      if (colon != std::string::npos && path.find('/') > colon) out += "./";
    }
    out += path;
  }
  if (url.forceQuery || !url.rawQuery.empty()) out += "?" + url.rawQuery;
  if (!url.fragment.empty()) out += "#" + url.fragment;
  return out;
}

// Leaves out user information and fragment. The scheme and host are written without a test, so the
// caller must have made sure they are present.
std::string requestUrl(const Url& url) {
  std::string out = url.scheme + "://" + escape(url.host, Part::Host) + escapedPath(url);
  if (url.forceQuery || !url.rawQuery.empty()) out += "?" + url.rawQuery;
  return out;
}

Result<Url> resolveReference(const Url& base, std::string_view reference) {
  auto parsed = parseUrl(reference);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const Url& ref = *parsed;
  // Starting from the reference keeps its own query and fragment; the steps below fill in from the
  // base only what it lacks.
  Url url = ref;
  if (ref.scheme.empty()) url.scheme = base.scheme;
  auto withPath = [&](const std::string& escaped) -> Result<Url> {
    auto set = setPath(url, escaped);
    if (!set) return std::unexpected(std::move(set.error()));
    return url;
  };
  auto dropAuthority = [&] {
    url.hasUser = url.hasPassword = false;
    url.user.clear();
    url.password.clear();
    url.host.clear();
    url.path.clear();
    url.rawPath.clear();
  };
  if (!ref.scheme.empty() || !ref.host.empty() || ref.hasUser) {
    // A reference with its own scheme or authority takes at most the scheme from the base, never
    // its host or user information. Merging with an empty reference just removes dot segments.
    return withPath(mergePaths(escapedPath(ref), ""));
  }
  if (!ref.opaque.empty()) {
    dropAuthority();
    return url;
  }
  // An empty reference or a bare "#f" stays on the same resource and keeps the base's query. A
  // lone "?" does not, because forceQuery is set.
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    url.rawQuery = base.rawQuery;
    if (ref.fragment.empty()) url.fragment = base.fragment;
  }
  if (ref.path.empty() && !base.opaque.empty()) {
    dropAuthority();
    url.opaque = base.opaque;
    return url;
  }
  url.host = base.host;
  url.hasUser = base.hasUser;
  url.user = base.user;
  url.hasPassword = base.hasPassword;
  url.password = base.password;
  return withPath(mergePaths(escapedPath(base), escapedPath(ref)));
}

std::string maskPassword(std::string_view text) {
  size_t start = text.find("//");
  if (start == std::string_view::npos) return std::string(text);
  start += 2;
  size_t end = text.find_first_of("/?#", start);
  std::string_view authority =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "***";
  out += text.substr(start + at);
  return out;
}

// Returns a view into `text`, still escaped, or an empty one when there is none. The scheme is
// optional, and the last '@' of the whole text counts, so a password with an unescaped '/' is
// covered in full.
std::string_view rawUserInfo(std::string_view text) {
  size_t start = text.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  return text.substr(start, at - start);
}

std::string maskUserInfo(std::string_view text) {
  std::string_view info = rawUserInfo(text);
  if (info.empty()) return std::string(text);
  // The pointer difference is valid only because rawUserInfo returns a view into this same text,
  // and the empty result has already been handled.
  size_t start = static_cast<size_t>(info.data() - text.data());
  std::string out(text.substr(0, start));
  out += info.find(':') == std::string_view::npos ? "***" : "***:***";
  out += text.substr(start + info.size());
  return out;
}

}  // namespace crdforge
