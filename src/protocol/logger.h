#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kelvara::protocol {

// Writes diagnostic lines to a file descriptor: prefix, local date and time
// ("2026/12/17 01:51:00"), a blank, the message, a line feed. Each line goes out in one
// write call under a lock, so lines from different threads never interleave. Write
// failures are ignored: there is nowhere left to report them.
class Logger {
 public:
  explicit Logger(int fd = 2, std::string prefix = "") : fd_(fd), prefix_(std::move(prefix)) {}

  void Print(std::string_view message) const;

 private:
  int fd_;
  std::string prefix_;
  mutable std::mutex mu_;
};

// Writes all of `data` to `fd`, retrying short writes and interruptions and waiting when the
// descriptor is non-blocking. Returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data);

}  // namespace kelvara::protocol
