#pragma once

#include <string>

#include "http/environment.h"
#include "http/url.h"

namespace kelvara::http {

// The proxy to send a request for `url` through, as a URL for libcurl, or "" for a direct
// connection. Follows Go's net/http rules so that users' proxy settings behave as they do
// with the platform's own tools:
// - https URLs use `https_proxy`, http URLs `http_proxy` (never in a CGI environment);
//   there is no fallback from one to the other;
// - a value without a scheme, such as "proxy:3128", is taken as "http://proxy:3128"; a
//   value that does not parse either way is ignored;
// - "localhost" and loopback addresses (127.0.0.0/8, ::1) always go direct;
// - `no_proxy` is a comma-separated list of "*" (everything), IP addresses, CIDR ranges,
//   and domains: "foo.com" matches foo.com and its sub-domains, ".foo.com" and "*.foo.com"
//   only the sub-domains; any entry but a CIDR may end in ":port" to apply to that port
//   alone. Entries are trimmed and compared without regard to case.
std::string ProxyFor(const Url& url, const Environment& env);

}  // namespace kelvara::http
