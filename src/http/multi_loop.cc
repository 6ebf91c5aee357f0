#include "http/multi_loop.h"

#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace kelvara::http {
namespace {

// A redirect's body is read and dropped up to this size so its connection can be reused;
// past it the connection is closed instead, as Go does.
constexpr size_t kRedirectBodyLimit = 2 << 10;
// After the sink has had enough, this much more is read and dropped to keep the
// connection; a larger remainder closes it.
constexpr size_t kDrainLimit = 64 << 10;

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  if (hop->headers_done) return len;  // trailers after the body change nothing
  if (line.substr(0, 5) == "HTTP/") {  // a new response begins (1xx ones included)
    hop->location_seen = false;
    hop->location.clear();
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(hop->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      hop->headers_done = true;
      hop->status = status;
      hop->redirect = IsRedirectStatus(status) && hop->location_seen;
    }
    return len;
  }
  constexpr std::string_view kLocation = "location:";
  if (line.size() > kLocation.size() &&
      strncasecmp(line.data(), kLocation.data(), kLocation.size()) == 0) {
    hop->location = std::string(TrimSpace(line.substr(kLocation.size())));
    hop->location_seen = !hop->location.empty();
  }
  return len;
}

// Drops `len` bytes; false once more than `limit` have been dropped.
bool Drop(Hop* hop, size_t len, size_t limit) {
  hop->dropped += len;
  if (hop->dropped <= limit) return true;
  hop->stopped_by_us = true;
  return false;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  const size_t len = size * count;
  if (hop->redirect) return Drop(hop, len, kRedirectBodyLimit) ? len : 0;
  if (hop->sink_done) return Drop(hop, len, kDrainLimit) ? len : 0;
  if (!(*hop->sink)(std::string_view(data, len))) hop->sink_done = true;
  return len;
}

template <class T>
void Set(CURL* easy, CURLoption option, T value) {
  curl_easy_setopt(easy, option, value);
}

}  // namespace

MultiLoop& MultiLoop::Get() {
  static MultiLoop* loop = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    loop = new MultiLoop();  // never destroyed: the process exits under it
    std::thread([] { loop->Loop(); }).detach();
  });
  return *loop;
}

MultiLoop::MultiLoop() {
  // A peer closing a connection must not kill the process on the next write.
  signal(SIGPIPE, SIG_IGN);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("libcurl could not be initialised\n", stderr);
    std::abort();
  }
  multi_.reset(curl_multi_init());
  share_.reset(curl_share_init());
  if (!multi_ || !share_) {
    std::fputs("libcurl could not be initialised\n", stderr);
    std::abort();
  }
  curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 100L);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

void MultiLoop::Run(Hop& hop) {
  {
    std::lock_guard lock(mu_);
    pending_.push_back(&hop);
  }
  curl_multi_wakeup(multi_.get());
  hop.done.acquire();
}

void MultiLoop::Loop() {
  std::vector<Hop*> batch;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      batch.swap(pending_);
    }
    for (Hop* hop : batch) Start(hop);
    batch.clear();
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) Finish(msg->easy_handle, msg->data.result);
    }
    // Returns early when a socket is ready, when libcurl's own timers are due, or when Run
    // calls curl_multi_wakeup.
    curl_multi_poll(multi_.get(), nullptr, 0, 60 * 1000, nullptr);
  }
}

void MultiLoop::Start(Hop* hop) {
  hop->easy.reset(curl_easy_init());
  CURL* e = hop->easy.get();
  if (e == nullptr) {
    hop->code = CURLE_OUT_OF_MEMORY;
    hop->done.release();
    return;
  }
  Set(e, CURLOPT_PRIVATE, hop);
  Set(e, CURLOPT_ERRORBUFFER, hop->errbuf);
  Set(e, CURLOPT_URL, hop->url.c_str());
  Set(e, CURLOPT_PATH_AS_IS, 1L);
  Set(e, CURLOPT_PROTOCOLS_STR, "http,https");
  Set(e, CURLOPT_NOSIGNAL, 1L);
  Set(e, CURLOPT_FOLLOWLOCATION, 0L);
  Set(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  Set(e, CURLOPT_CONNECTTIMEOUT, 30L);
  Set(e, CURLOPT_TCP_KEEPALIVE, 1L);
  Set(e, CURLOPT_TCP_KEEPIDLE, 30L);
  Set(e, CURLOPT_TCP_KEEPINTVL, 30L);
  Set(e, CURLOPT_MAXAGE_CONN, 90L);
  Set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Concurrent requests to a new host wait for the first connection to tell whether it
  // multiplexes (HTTP/2) instead of each opening its own. Only over TLS, where ALPN settles
  // that at the handshake: on plain http the answer would come only with the first
  // response's headers, so one slow request would hold up every other to that host.
  if (hop->tls) Set(e, CURLOPT_PIPEWAIT, 1L);
  Set(e, CURLOPT_PROXY, hop->proxy.c_str());
  Set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!hop->ca_file.empty()) Set(e, CURLOPT_CAINFO, hop->ca_file.c_str());
  if (hop->ca_file_missing) Set(e, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  if (!hop->ca_dir.empty()) Set(e, CURLOPT_CAPATH, hop->ca_dir.c_str());
  Set(e, CURLOPT_SHARE, share_.get());
  Set(e, CURLOPT_HTTPHEADER, hop->headers.get());
  Set(e, CURLOPT_HEADERFUNCTION, OnHeader);
  Set(e, CURLOPT_HEADERDATA, hop);
  Set(e, CURLOPT_WRITEFUNCTION, OnBody);
  Set(e, CURLOPT_WRITEDATA, hop);
  hop->sink_done = hop->sink == nullptr || !*hop->sink;

  if (hop->body != nullptr) {
    Set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop->body->size()));
    Set(e, CURLOPT_POSTFIELDS, hop->body->data());
    if (hop->method != "POST") Set(e, CURLOPT_CUSTOMREQUEST, hop->method.c_str());
  } else if (hop->method == "GET") {
    Set(e, CURLOPT_HTTPGET, 1L);
  } else if (hop->method == "HEAD") {
    Set(e, CURLOPT_NOBODY, 1L);
  } else if (hop->method == "POST") {
    Set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    Set(e, CURLOPT_POSTFIELDS, "");
  } else {
    Set(e, CURLOPT_CUSTOMREQUEST, hop->method.c_str());
  }

  if (CURLMcode rc = curl_multi_add_handle(multi_.get(), e); rc != CURLM_OK) {
    hop->code = rc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    hop->easy.reset();
    hop->done.release();
  }
}

void MultiLoop::Finish(CURL* easy, CURLcode code) {
  Hop* hop = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &hop);
  hop->code = code;
  if (code != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &hop->failure.connect_code);
    hop->failure.code = code;
    hop->failure.os_errno = static_cast<int>(os_errno);
    hop->failure.via_proxy = !hop->proxy.empty();
    hop->failure.detail = hop->errbuf;
  }
  if (hop->redirect) {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &url);
    if (url != nullptr) hop->redirect_url = url;
  }
  curl_multi_remove_handle(multi_.get(), easy);
  hop->easy.reset();
  hop->done.release();
}

}  // namespace kelvara::http
