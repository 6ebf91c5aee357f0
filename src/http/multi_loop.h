#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "http/engine.h"
#include "http/errors.h"

namespace kelvara::http {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareCleanup {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// One request and its response, without redirects. The calling thread fills in the request
// part, hands the hop to MultiLoop::Run and reads the outcome after Run returns. Everything
// the hop points to must outlive Run.
struct Hop {
  // Request.
  std::string method;
  std::string url;
  bool tls = false;                   // the URL's scheme is https
  HeaderList headers;                 // complete header lines, or "Name:" to suppress one
  const std::string* body = nullptr;  // sent when not null
  std::string proxy;                  // "" for a direct connection
  std::string ca_file;                // "" for the system's bundle
  bool ca_file_missing = false;       // SSL_CERT_FILE names no readable file: use no file
  std::string ca_dir;                 // "" for the system's directory
  const BodySink* sink = nullptr;     // null: the body is read and dropped

  // Outcome, written by the loop's thread before Run returns.
  CURLcode code = CURLE_OK;
  bool headers_done = false;  // a final (2xx-5xx) response's headers arrived
  long status = 0;
  bool redirect = false;      // that response is a redirect with a Location
  std::string location;       // its Location header as sent
  std::string redirect_url;   // Location resolved against `url`; "" when unusable
  bool stopped_by_us = false; // the transfer was cut short on purpose; `code` is no failure
  CurlFailure failure;

  // Used by the loop's thread only.
  EasyHandle easy;
  bool location_seen = false;
  bool sink_done = false;
  size_t dropped = 0;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::binary_semaphore done{0};
};

// The process's one libcurl multi handle and the thread that drives it. Every libcurl call
// on easy handles, the multi handle and the share handle happens on that thread, so
// connections, TLS sessions and DNS answers are shared without locks.
class MultiLoop {
 public:
  // Starts the loop on first use; it runs until the process exits.
  static MultiLoop& Get();

  // Performs `hop` and blocks until it has finished. Safe from any number of threads;
  // never call it from a BodySink.
  void Run(Hop& hop);

 private:
  MultiLoop();
  void Loop();
  void Start(Hop* hop);
  void Finish(CURL* easy, CURLcode code);

  std::unique_ptr<CURLM, MultiCleanup> multi_;
  std::unique_ptr<CURLSH, ShareCleanup> share_;
  std::mutex mu_;
  std::vector<Hop*> pending_;  // guarded by mu_
};

}  // namespace kelvara::http
