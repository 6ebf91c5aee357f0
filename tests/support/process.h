#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvara::testing {

struct ProcessOptions {
  std::string binary = KELVARA_BINARY;
  std::vector<std::string> args;
  // The child's whole environment (nothing is inherited).
  std::map<std::string, std::string> env;
};

// A child process with pipes on its standard streams; stdout and stderr are collected by
// background threads. The destructor kills a child that is still running.
class Process {
 public:
  explicit Process(ProcessOptions options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Writes to the child's standard input; false when the pipe is closed.
  bool Write(std::string_view data);
  void CloseStdin();
  // Closes our end of the child's standard output, so its next write fails.
  void CloseStdout();

  // The next complete line of standard output (with its line feed), waiting up to `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the child to exit; its exit status, or -1 on timeout, 128+N for signal N.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Everything read so far (after Wait: everything), including lines taken by ReadLine.
  std::string Stdout();
  std::string Stderr();
  pid_t pid() const { return pid_; }

 private:
  void Collect(int fd, std::string* sink);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_, err_;
  size_t out_consumed_ = 0;
  int open_streams_ = 2;
  std::thread out_thread_, err_thread_;
  std::optional<int> status_;
  std::atomic<bool> close_stdout_{false};
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

// Starts the binary, writes all of `input`, closes its standard input, waits for the exit.
RunResult RunWithInput(std::string_view input, std::map<std::string, std::string> env = {},
                       std::vector<std::string> args = {});

// A fresh, empty temporary directory removed (recursively) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/relative, creating parent directories.
  std::string WriteFile(const std::string& relative, std::string_view content) const;

 private:
  std::string path_;
};

// A minimal environment like the one MCP clients hand to servers: PATH and HOME.
std::map<std::string, std::string> MinimalEnv(const std::string& home);

}  // namespace kelvara::testing
