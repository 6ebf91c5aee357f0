#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kelvara::protocol {

// Threads for tool calls: every job starts at once on a thread of its own, however many are
// running (no cap, no queue of waiting calls). A thread that finishes its job stays parked
// for a while and takes the next job instead of a new thread being made for it: creating and
// tearing down a thread per call costs more than the rest of a call's own work.
//
// Start may be called from any thread. Parked threads are never joined and refer to this
// object until they leave, up to kLinger after their last job: it must outlive them, which
// in practice means it is never destroyed and the process ends under them.
class CallThreads {
 public:
  static constexpr size_t kMaxParked = 16;
  static constexpr std::chrono::seconds kLinger{5};

  // Runs `job` on a parked thread or a new one. False, with `job` not run, when no thread
  // could be made (resource limits).
  bool Start(std::function<void()> job);

 private:
  void Park();  // the loop of a thread whose first job is done

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // handed to parked threads, at most one each
  size_t parked_ = 0;                       // parked threads without a job handed to them
};

}  // namespace kelvara::protocol
