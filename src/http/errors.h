#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "util/result.h"

namespace kelvara::http {

// What libcurl reported about a transfer that failed. Gathered on the engine thread.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  int os_errno = 0;       // CURLINFO_OS_ERRNO
  long connect_code = 0;  // the proxy's answer to CONNECT, 0 when none
  bool via_proxy = false;
  std::string host;       // the request's host name
  std::string detail;     // libcurl's error buffer; never holds header values or passwords
};

// The one place where libcurl's codes become messages. The cause of a request that got no
// response, in Go's words where Go has some: "connect: connection refused", "EOF",
// "lookup example.invalid: no such host", "tls: certificate verify failed: ...".
std::string Cause(const CurlFailure& failure);

// The cause of a body transfer that failed after the headers arrived, without any
// operation prefix: "unexpected EOF", "connection reset by peer".
std::string BodyCause(const CurlFailure& failure);

// "Get", "Post", "Delete": `method` with only its first letter capital; "Get" when empty.
std::string MethodWord(std::string_view method);

// The error of a request that got no response: `Get "URL": cause`, with the URL's password
// replaced by "***" and the URL quoted as Go quotes it.
Error RequestError(std::string_view method, std::string_view url, std::string_view cause);

}  // namespace kelvara::http
