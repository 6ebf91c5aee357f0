#pragma once

#include <string>

namespace kelvara::http {

// The process environment that shapes HTTP requests, read in one place so that the rules
// using it stay pure functions. Each field holds the first non-empty value among its
// variables, or "" when none is set.
struct Environment {
  std::string http_proxy{};   // HTTP_PROXY, then http_proxy
  std::string https_proxy{};  // HTTPS_PROXY, then https_proxy
  std::string no_proxy{};     // NO_PROXY, then no_proxy
  // REQUEST_METHOD is set: the process runs as a CGI script, where HTTP_PROXY may have come
  // from a client's "Proxy:" request header and is therefore not trusted.
  bool cgi = false;
  std::string ssl_cert_file{};  // SSL_CERT_FILE: replaces the system's CA bundle file
  std::string ssl_cert_dir{};   // SSL_CERT_DIR: colon-separated, replaces the CA directories

  // Reads the variables now. Safe from any thread as long as nothing changes the
  // environment at the same time.
  static Environment FromProcess();
};

}  // namespace kelvara::http
