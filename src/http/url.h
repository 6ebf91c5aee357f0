#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kelvara::http {

// An absolute or relative URL split the way Go's net/url splits it. Fields hold the text
// as it appeared (escapes kept), except `scheme`, which is lower case, and `hostname`,
// which has its escapes decoded and its IPv6 brackets removed.
struct Url {
  std::string scheme;       // "" when the text names none
  std::string opaque;       // what follows "scheme:" when it does not begin with "/"
  bool has_user = false;
  std::string username;
  bool has_password = false;
  std::string password;
  std::string host;         // host and optional ":port", as written ("[::1]:8080")
  std::string hostname;     // host without port or brackets ("::1")
  std::string port;         // digits, or "" when none is written
  std::string path;         // raw path, escapes kept
  std::string raw_query;    // after "?", without it
};

// Parses `raw` with Go's rules. Fails with an error reading `parse "RAW": reason`, the
// URL quoted as Go's %q quotes it, with a password masked as "***" (see Redact).
// Reasons are Go's: "net/url: invalid control character in URL", "missing protocol
// scheme", "invalid port \":x\" after host", "invalid URL escape \"%zz\"", ...
Result<Url> ParseUrl(std::string_view raw);

// `raw` with the password of its user information, when it has one, replaced by "***":
// "https://ada:secret@h/x" -> "https://ada:***@h/x". Works on text that does not parse.
std::string Redact(std::string_view raw);

// `s` in double quotes with Go's %q escapes (\", \\, \n, \x01, \u2028 for unprintable
// runes, \x.. for bytes that are not UTF-8).
std::string GoQuote(std::string_view s);

// True when `host` (a host name without port, lower case) equals `parent` or is one of
// its sub-domains. IPv6 literals are only ever equal to themselves.
bool IsDomainOrSubdomain(std::string_view host, std::string_view parent);

// `s` in ASCII lower case.
std::string AsciiLower(std::string_view s);

}  // namespace kelvara::http
