/*
 * Times repeated HTTP GETs through one libcurl easy handle. The handle and header list are
 * released by unique_ptrs that call libcurl's own free functions, and one response string is
 * cleared and reused for every request.
 */
#include "process/curl_loop.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace kelvara::bench {
namespace {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Appends the chunk and returns its full size, which libcurl takes as success; any other return
// aborts the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

double RawCurlLoopMicros(const std::string& url, int count) {
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const char* h : {"Authorization: Bearer bench-token", "Content-Type: application/json",
                        "Accept: application/json"}) {
    curl_slist* next = curl_slist_append(headers.get(), h);
    // Once the list exists, curl_slist_append returns the same head, so the old pointer is
    // released before reset; otherwise reset would free the list that next still heads.
    headers.release();
    headers.reset(next);
  }
  std::string body;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy string turns off any proxy from the environment, so requests go straight to the
  // given URL.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);

  auto run_once = [&]() {
    body.clear();
    if (curl_easy_perform(e) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return status == 200 && !body.empty();
  };
  if (!run_once()) return -1;  // opens the connection; not timed
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!run_once()) return -1;
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  // The warm-up request is left out of the mean, e.g. 300 requests taking 30,000 µs give 100.
  return spent.count() / count;
}

}  // namespace kelvara::bench
