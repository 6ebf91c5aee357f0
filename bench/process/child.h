#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::bench {

using Clock = std::chrono::steady_clock;

// An MCP server under test, run as a child process with its standard input and output on
// pipes and its standard error appended to a file. Owned by one thread at a time, except
// that Write may run on a second thread while another reads lines.
class Child {
 public:
  // Starts `argv` (the program looked up on PATH) with exactly `env` as its environment. Exits the benchmark on failure to
  // start (the figures would mean nothing).
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& stderr_path);
  ~Child();  // kills the process if it still runs and reaps it
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes all of `bytes` to the child's input; false when the pipe failed.
  bool Write(std::string_view bytes);
  // The next output line without its line feed; false at end of output or at `deadline`.
  bool ReadLine(std::string* line, Clock::time_point deadline);
  // Closes the child's input and waits for it to exit, at most until `deadline` (then it
  // is killed). Returns the exit status, or -1 (also when called again).
  int Finish(Clock::time_point deadline);
  // After Finish: the processor time the child used over its whole life, user and system,
  // all threads, in milliseconds.
  double cpu_ms() const { return cpu_ms_; }

  // Resident memory, from /proc: current and the peak so far (VmRSS, VmHWM), in KiB.
  long RssKib() const;
  long PeakRssKib() const;
  // The private part of the current resident memory (RssAnon): heap, stacks, anonymous
  // mappings; shared library pages excluded.
  long AnonRssKib() const;

  pid_t pid() const { return pid_; }

 private:
  long StatusField(std::string_view name) const;

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;
  bool reaped_ = false;
  double cpu_ms_ = 0;
};

}  // namespace kelvara::bench
