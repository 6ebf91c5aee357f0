/*
 * Turns a CurlFailure into Go-style error text. Cause maps libcurl codes to messages for requests
 * that got no response, and BodyCause drops the operation prefix for failures after the headers
 * arrived. RequestError joins the method word, the redacted quoted URL and the cause. Codes
 * without a mapping fall back to libcurl's own text with its first letter lowered.
 */
#include "http/errors.h"

#include "http/url.h"
#include "util/sys_error.h"

namespace kelvara::http {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// libcurl's text for TLS failures, without its "SSL ...: " lead-in.
std::string TlsDetail(const CurlFailure& f) {
  std::string_view d = f.detail;
  // Only the first matching lead-in is removed, so "SSL: OpenSSL: x" keeps "OpenSSL: x".
  for (std::string_view lead : {"SSL certificate problem: ", "SSL: ", "OpenSSL: "}) {
    if (StartsWith(d, lead)) {
      d.remove_prefix(lead.size());
      break;
    }
  }
  // An empty error buffer, or one holding only a lead-in, falls back to libcurl's generic text for
  // the code.
  if (d.empty()) return LowerFirst(curl_easy_strerror(f.code));
  return LowerFirst(std::string(d));
}

std::string ErrnoOr(int err, std::string_view fallback) {
  return err != 0 ? ErrnoText(err) : std::string(fallback);
}

const char* ProxyStatusText(long code) {
  switch (code) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

}  // namespace

std::string Cause(const CurlFailure& f) {
  // A CONNECT answer of 300 or more means the proxy refused the tunnel; this wins over the
  // transfer's own code.
  if (f.via_proxy && f.connect_code >= 300) {
    // Go reports the proxy's refusal of the tunnel by its status text.
    const char* text = ProxyStatusText(f.connect_code);
    // Statuses outside the table read as, e.g., "proxy answered 429".
    return text != nullptr ? text : "proxy answered " + std::to_string(f.connect_code);
  }
  // The proxy prefix is used only by the connect failure below.
  const std::string proxy = f.via_proxy ? "proxyconnect tcp: " : "";
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "lookup " + f.host + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxyconnect tcp: lookup of the proxy's host failed: no such host";
    case CURLE_COULDNT_CONNECT:
      return proxy + "connect: " + ErrnoOr(f.os_errno, "connection failed");
    case CURLE_OPERATION_TIMEDOUT:
      return "i/o timeout";
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_RECV_ERROR:
      return "read: " + ErrnoOr(f.os_errno, "connection failed");
    case CURLE_SEND_ERROR:
      return "write: " + ErrnoOr(f.os_errno, "connection failed");
    case CURLE_WEIRD_SERVER_REPLY:
      return "malformed HTTP response";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "tls: certificate verify failed: " + TlsDetail(f);
    case CURLE_SSL_CACERT_BADFILE:
      return "tls: cannot load the trusted CA certificates";
    case CURLE_SSL_CONNECT_ERROR:
      return "tls: handshake failed: " + TlsDetail(f);
    case CURLE_BAD_CONTENT_ENCODING:
      return "gzip: invalid compressed data";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "http2: stream error";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return LowerFirst(curl_easy_strerror(f.code));
  }
}

// Here a receive failure with no errno means the body was cut short, hence "unexpected EOF" rather
// than Cause's "read: connection failed"; other codes keep Cause's wording.
std::string BodyCause(const CurlFailure& f) {
  switch (f.code) {
    case CURLE_RECV_ERROR:
      return ErrnoOr(f.os_errno, "unexpected EOF");
    case CURLE_SEND_ERROR:
      return ErrnoOr(f.os_errno, "connection failed");
    default:
      return Cause(f);
  }
}

std::string MethodWord(std::string_view method) {
  if (method.empty()) return "Get";
  // Example: "DELETE" lowers to "delete" and becomes "Delete"; a first character that is not a
  // letter stays as it is.
  std::string word = AsciiLower(method);
  if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

Error RequestError(std::string_view method, std::string_view url, std::string_view cause) {
  std::string msg = MethodWord(method);
  msg += ' ';
  // The password becomes *** before quoting, so it never reaches the message.
  msg += GoQuote(Redact(url));
  msg += ": ";
  msg += cause;
  return Error::New(std::move(msg));
}

}  // namespace kelvara::http
