#include "http/engine.h"

#include <strings.h>
#include <unistd.h>

#include "http/environment.h"
#include "http/errors.h"
#include "http/multi_loop.h"
#include "http/proxy.h"
#include "http/url.h"

namespace kelvara::http {
namespace {

using HeaderVector = std::vector<std::pair<std::string, std::string>>;

constexpr int kMaxRedirects = 10;

bool NameIs(std::string_view name, std::string_view want) {
  return name.size() == want.size() && strncasecmp(name.data(), want.data(), want.size()) == 0;
}

bool Has(const HeaderVector& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (NameIs(h.first, name)) return true;
  }
  return false;
}

// Headers that carry credentials or cookies, which Go sends to the first host and its
// sub-domains only.
bool IsSensitive(std::string_view name) {
  return NameIs(name, "Authorization") || NameIs(name, "Www-Authenticate") ||
         NameIs(name, "Cookie") || NameIs(name, "Cookie2");
}

// RFC 9110 token characters.
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                        std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// No control characters but tab: a line break in a value would start a new header.
bool ValidValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The header lines for libcurl, or the reason the headers cannot be sent. Error texts name
// the header, never its value.
Result<HeaderList> BuildHeaders(const HeaderVector& headers) {
  HeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      list.release();
      list.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& [name, value] : headers) {
    if (!ValidName(name)) return Error::New("net/http: invalid header field name " + GoQuote(name));
    if (!ValidValue(value)) {
      return Error::New("net/http: invalid header field value for " + GoQuote(name));
    }
    // "Name:" would tell libcurl to drop the header; "Name;" sends it empty.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return Error::New("out of memory");
    }
  }
  // Headers libcurl would add on its own that the caller did not ask for.
  std::vector<std::string> suppress = {"Expect:"};
  if (!Has(headers, "Accept")) suppress.push_back("Accept:");
  if (!Has(headers, "Content-Type")) suppress.push_back("Content-Type:");
  for (const auto& line : suppress) {
    if (!append(line)) return Error::New("out of memory");
  }
  return list;
}

// Checks `url` as a request target: the text of the error when it is none.
std::optional<std::string> TargetProblem(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https") {
    return "unsupported protocol scheme " + GoQuote(url.scheme);
  }
  if (url.host.empty()) return std::string("http: no Host in request URL");
  return std::nullopt;
}

void ApplyCertificateSettings(const Environment& env, Hop* hop) {
  if (!env.ssl_cert_file.empty()) {
    // Go skips an unreadable file and trusts the directories alone.
    if (access(env.ssl_cert_file.c_str(), R_OK) == 0) {
      hop->ca_file = env.ssl_cert_file;
    } else {
      hop->ca_file_missing = true;
    }
  }
  hop->ca_dir = env.ssl_cert_dir;
}

}  // namespace

Result<Response> Do(const Request& req, const BodySink& sink) {
  Result<Url> first = ParseUrl(req.url);
  if (!first.ok()) return first.error();
  const Environment env = Environment::FromProcess();
  const std::string first_host = AsciiLower(first->hostname);
  const bool began_on_https = first->scheme == "https";

  std::string method = req.method.empty() ? "GET" : req.method;
  std::string url = req.url;
  Url parsed = std::move(*first);
  const std::string* body = req.body ? &*req.body : nullptr;
  HeaderVector headers = req.headers;

  for (int redirects = 0;; ++redirects) {
    if (std::optional<std::string> problem = TargetProblem(parsed)) {
      return RequestError(req.method, url, *problem);
    }
    Result<HeaderList> lines = BuildHeaders(headers);
    if (!lines.ok()) return RequestError(req.method, url, lines.error().message());

    Hop hop;
    hop.method = method;
    hop.url = url;
    hop.tls = parsed.scheme == "https";
    hop.headers = std::move(*lines);
    hop.body = body;
    hop.proxy = ProxyFor(parsed, env);
    ApplyCertificateSettings(env, &hop);
    hop.sink = &sink;
    hop.failure.host = parsed.hostname;
    MultiLoop::Get().Run(hop);

    // Failures while a redirect's body or an unwanted remainder is dropped do not matter.
    const bool body_unwanted = hop.headers_done && (hop.redirect || hop.sink_done);
    if (hop.code != CURLE_OK && !hop.stopped_by_us && !body_unwanted) {
      if (!hop.headers_done) return RequestError(req.method, url, Cause(hop.failure));
      return Response{static_cast<int>(hop.status), Error::New(BodyCause(hop.failure))};
    }
    if (!hop.redirect) return Response{static_cast<int>(hop.status), std::nullopt};

    if (hop.redirect_url.empty()) {
      return RequestError(req.method, url,
                          "failed to parse Location header " + GoQuote(Redact(hop.location)));
    }
    if (redirects == kMaxRedirects) {
      // Go names the Location of the redirect it refused to follow.
      return RequestError(req.method, hop.location,
                          "stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    Result<Url> next = ParseUrl(hop.redirect_url);
    if (!next.ok()) {
      return RequestError(req.method, url,
                          "failed to parse Location header " + GoQuote(Redact(hop.location)) +
                              ": " + next.error().message());
    }
    if (hop.status == 301 || hop.status == 302 || hop.status == 303) {
      // These turn a request with a body into a body-less GET; 307 and 308 repeat it.
      if (method != "GET" && method != "HEAD") method = "GET";
      body = nullptr;
    }
    url = hop.redirect_url;
    parsed = std::move(*next);
    const bool leaves_first_host = !IsDomainOrSubdomain(AsciiLower(parsed.hostname), first_host);
    const bool downgrades = began_on_https && parsed.scheme != "https";
    // Once removed, the headers stay removed for the rest of the chain, even if it
    // comes back to the first host.
    if (leaves_first_host || downgrades) {
      std::erase_if(headers, [](const auto& h) { return IsSensitive(h.first); });
    }
  }
}

}  // namespace kelvara::http
