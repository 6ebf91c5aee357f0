#include "protocol/call_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace kelvara::protocol {

bool CallThreads::Start(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (parked_ > 0) {
      --parked_;  // that thread is spoken for
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return true;
    }
  }
  try {
    std::thread([this, job = std::move(job)] {
      job();
      Park();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CallThreads::Park() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (parked_ >= kMaxParked) return;
    ++parked_;
    if (!wake_.wait_for(lock, kLinger, [this] { return !jobs_.empty(); })) {
      --parked_;  // nobody handed this thread a job: it leaves
      return;
    }
    // Start counted this thread out of parked_ when it queued the job.
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the call held before parking again
    lock.lock();
  }
}

}  // namespace kelvara::protocol
