#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/engine.h"
#include "http/http_test_util.h"
#include "support/fake_platform.h"

namespace kelvara::http {
namespace {

using testing::FakePlatform;
using testing::Reply;

// Tool calls each run on a thread of their own with no cap, so the engine must carry a
// burst of slow requests at once rather than one after another.
TEST(Load, ThousandConcurrentSlowRequestsAllSucceedTogether) {
  ScopedEnv no_proxy{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}};
  constexpr int kRequests = 1000;
  FakePlatform fp(FakePlatform::Options{.threads = kRequests + 50});
  for (int i = 0; i < kRequests; ++i) {
    Reply reply = Reply::Json(200, R"({"n":)" + std::to_string(i) + "}");
    reply.delay = std::chrono::milliseconds(100);
    fp.On("GET", "/slow/" + std::to_string(i), reply);
  }

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  threads.reserve(kRequests);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      Fetched f = Get(fp.base_url() + "/slow/" + std::to_string(i));
      if (f.result.ok() && f.result->status == 200 &&
          f.body == R"({"n":)" + std::to_string(i) + "}") {
        ++good;
      } else if (!f.result.ok()) {
        ADD_FAILURE() << f.result.error().message();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(good.load(), kRequests);
  EXPECT_EQ(fp.requests().size(), static_cast<size_t>(kRequests));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  RecordProperty("elapsed_ms", static_cast<int>(ms));
  // One after another they would take 100 s; together, little more than one delay. Under
  // ThreadSanitizer starting 2,000 threads alone takes most of a minute, so only the
  // outcome is checked there.
#ifndef __SANITIZE_THREAD__
  EXPECT_LT(ms, 20000);
#endif
  std::fprintf(stderr, "%d requests of 100 ms each finished in %lld ms\n", kRequests,
               static_cast<long long>(ms));
}

}  // namespace
}  // namespace kelvara::http
