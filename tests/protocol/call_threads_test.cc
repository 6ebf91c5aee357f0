#include "protocol/call_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace kelvara::protocol {
namespace {

using namespace std::chrono_literals;

// Parked threads outlive any test, as they outlive the transport in the server.
CallThreads& Threads() {
  static CallThreads* threads = new CallThreads();
  return *threads;
}

TEST(CallThreads, EveryJobRunsAtOnceHoweverManyAreRunning) {
  // Each job waits until all have started: a cap or a queue would leave some never started.
  constexpr int kJobs = 3 * CallThreads::kMaxParked;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  int gave_up = 0;  // jobs that never saw all the others start
  auto job = [&] {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    if (!cv.wait_for(lock, 10s, [&] { return started == kJobs; })) ++gave_up;
    ++finished;
    cv.notify_all();
  };
  std::thread other([&] {
    for (int i = 0; i < kJobs / 2; ++i) ASSERT_TRUE(Threads().Start(job));
  });
  for (int i = kJobs / 2; i < kJobs; ++i) ASSERT_TRUE(Threads().Start(job));
  other.join();
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return finished == kJobs; }));
  EXPECT_EQ(gave_up, 0);
}

TEST(CallThreads, AThreadThatFinishedAJobTakesTheNextOne) {
  // Kernel thread ids: unlike std::thread::id they are not recycled from exited threads.
  auto run_once = [] {
    std::mutex mu;
    std::condition_variable cv;
    pid_t tid = 0;
    EXPECT_TRUE(Threads().Start([&] {
      std::lock_guard lock(mu);
      tid = gettid();
      cv.notify_all();
    }));
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return tid != 0; });
    return tid;
  };
  // A finished thread parks a moment after its job returns; give it that moment. With at
  // most kMaxParked threads parked, a run of fresh threads this long means none was reused.
  std::set<pid_t> seen = {run_once()};
  bool reused = false;
  for (size_t i = 0; i <= 2 * CallThreads::kMaxParked && !reused; ++i) {
    std::this_thread::sleep_for(20ms);
    reused = !seen.insert(run_once()).second;
  }
  EXPECT_TRUE(reused);
}

}  // namespace
}  // namespace kelvara::protocol
