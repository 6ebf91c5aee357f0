#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace kelvara::bench {

// A fast local stand-in for the platform's API: plain HTTP/1.1 with keep-alive on
// 127.0.0.1, one thread, one epoll set, canned answers for every request the twelve tools
// make (the whoami record, two projects, three deployments, a 200-line build log, a small
// environment). Every request must carry an Authorization header; one without gets 401.
//
// It exists so that a benchmark measures the MCP servers, not the platform: a thread per
// connection (as in the tests' scripted platform) would add its own scheduling to every
// figure and would cap the calls that can be in flight at once.
//
// Every method may be called from any thread.
class StandIn {
 public:
  StandIn();
  ~StandIn();  // stops the serving thread
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // "http://127.0.0.1:PORT", no trailing slash. Valid once constructed.
  std::string base_url() const;

  // From now on, whoami answers are held back until `count` of them are waiting or
  // `limit` has passed since the first one arrived; then all waiting ones go out at once
  // and holding ends. Used to keep a known number of calls in flight.
  void HoldWhoami(size_t count, std::chrono::milliseconds limit);
  // The largest number of whoami answers held at once since the last HoldWhoami.
  size_t max_held() const { return max_held_.load(); }

  // Requests answered since construction.
  size_t served() const { return served_.load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<size_t> max_held_{0};
  std::atomic<size_t> served_{0};
  std::thread thread_;
};

}  // namespace kelvara::bench
