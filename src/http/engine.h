#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace kelvara::http {

// One HTTP request as the caller built it.
struct Request {
  std::string method;  // "GET", "POST", "DELETE", ...
  // Absolute http or https URL. Its path and query go on the wire byte for byte: no dot
  // segments are removed and nothing is re-escaped.
  std::string url;
  // Sent in this order. Names are sent as given. Values must not hold control characters
  // other than tab (the request then fails without being sent). No header of the engine's
  // own is added beyond Host, Content-Length and Accept-Encoding: gzip.
  std::vector<std::pair<std::string, std::string>> headers;
  // When present, sent with its length as Content-Length. A POST without a body is sent
  // with Content-Length 0.
  std::optional<std::string> body;
};

// Receives the final (non-redirect) response's body, already unpacked when the server sent
// it gzip-compressed, in order and in chunks as they arrive. Return false once no more bytes
// are needed: the engine then stops delivering and reads no further than it needs to keep
// the connection reusable.
//
// Called on the engine's own thread, never concurrently with itself: it must return
// promptly, must not block on other requests and must not call Do.
using BodySink = std::function<bool(std::string_view chunk)>;

struct Response {
  int status = 0;
  // Set when the body transfer failed after the final response's headers arrived (the
  // connection was reset, the body was cut short, the compressed data was corrupt). Its
  // message is the bare cause, e.g. "unexpected EOF" or "connection reset by peer".
  std::optional<Error> body_error;
};

// Sends `req`, follows up to 10 redirects, and streams the final response's body into
// `sink`. Blocks the calling thread until the body has ended or the request has failed.
// There is no overall time limit: a request runs until the server answers or the
// connection fails (connection set-up, TLS included, is limited to 30 seconds).
//
// Safe from any number of threads at once. All requests share one pool of connections,
// TLS sessions and HTTP/2 streams, served by one engine thread that starts on first use
// and is never stopped; starting it sets SIGPIPE to be ignored for the whole process.
//
// Proxies come from HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy and NO_PROXY/no_proxy;
// trusted roots from the system store, replaced by SSL_CERT_FILE and SSL_CERT_DIR when set.
// The environment is read on every call.
//
// Errors, when no response arrived, read like
//   Get "http://127.0.0.1:1/api/cli/whoami": connect: connection refused
// (the method with only its first letter capital, the URL with any password shown as ***,
// the cause), or `parse "URL": reason` when the URL cannot be parsed. No error message
// ever contains a header value.
Result<Response> Do(const Request& req, const BodySink& sink);

}  // namespace kelvara::http
