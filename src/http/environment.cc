/*
 * Snapshots the proxy, CGI and certificate variables into an Environment; FirstSet returns the
 * first non-empty value of an upper-case name and its optional lower-case twin, so an empty
 * HTTP_PROXY falls through to http_proxy.
 */
#include "http/environment.h"

#include <cstdlib>

namespace kelvara::http {
namespace {

std::string FirstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    // A null name means the variable has no second spelling.
    if (name == nullptr) continue;
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

Environment Environment::FromProcess() {
  Environment env;
  env.http_proxy = FirstSet("HTTP_PROXY", "http_proxy");
  env.https_proxy = FirstSet("HTTPS_PROXY", "https_proxy");
  env.no_proxy = FirstSet("NO_PROXY", "no_proxy");
  env.cgi = !FirstSet("REQUEST_METHOD", nullptr).empty();
  env.ssl_cert_file = FirstSet("SSL_CERT_FILE", nullptr);
  env.ssl_cert_dir = FirstSet("SSL_CERT_DIR", nullptr);
  return env;
}

}  // namespace kelvara::http
