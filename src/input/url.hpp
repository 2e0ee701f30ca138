// Url: the small URL model that the HTTP client needs for its own checks before a
// request is handed to libcurl: the scheme test, the user information (for the Basic
// "Authorization" header and password masking), the host, and redirect resolution.
// Parsing is lenient in the usual way of web clients (spaces in a path are accepted and
// re-escaped when the URL is written out again) and strict about the host and port.
// It deliberately leaves out query decoding, IPv6 zones and internationalised names:
// the request only needs the text back.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace crdforge {

struct Url {
  std::string scheme;  // lower-cased; empty when the text names none
  std::string opaque;  // the rest after "scheme:" when no "/" follows ("http:x")
  bool hasUser = false;
  std::string user;  // decoded
  bool hasPassword = false;
  std::string password;  // decoded
  std::string host;      // decoded, with its ":port"
  std::string path;      // decoded
  std::string rawPath;   // the path as written
  bool forceQuery = false;
  std::string rawQuery;
  std::string fragment;  // as written, without "#"
};

/// Parses `text`. The error is the parser's reason alone (for example
/// "invalid port \":x\" after host"); callers add the "parse" frame.
Result<Url> parseUrl(std::string_view text);

/// How the user information appears when a URL is written out.
enum class UserInfo { Masked, Omitted };

/// The URL written out again. With UserInfo::Masked a password shows as "***".
std::string urlText(const Url& url, UserInfo mode = UserInfo::Masked);

/// What is sent to the server: scheme, host, escaped path and query; no user
/// information and no fragment.
std::string requestUrl(const Url& url);

/// Resolves a "Location" value against `base` (RFC 3986 reference resolution).
Result<Url> resolveReference(const Url& base, std::string_view reference);

/// `text` with the password of its user information, if any, replaced by "***".
/// Works on raw text, so it also serves texts that do not parse.
std::string maskPassword(std::string_view text);

/// The user information of a proxy value as written: everything between "://" (or the
/// start) and the last "@", since a proxy value has no path that could hold one, and a
/// password may hold the "/" or "?" that would end an authority. Empty when there is
/// none.
std::string_view rawUserInfo(std::string_view text);

/// `text` with that user information replaced: "***" for a user name alone, "***:***"
/// for a user name and a password. A proxy's credentials are shown in no form.
std::string maskUserInfo(std::string_view text);

}  // namespace crdforge
