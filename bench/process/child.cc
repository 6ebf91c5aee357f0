/*
 * Runs a program as a child process with its standard input and output on pipes and its standard
 * error appended to a file. The caller writes requests, reads response lines before a deadline,
 * then calls Finish to close input, reap the child and record its CPU time; memory can be sampled
 * from /proc while it runs. If Finish is never called, the destructor kills and reaps the child.
 */
#include "process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace kelvara::bench {
namespace {

// Builds the null-terminated char* array posix_spawnp expects; the pointers point into `strings`,
// which must outlive the returned vector.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& stderr_path) {
  int in[2], out[2];
  // O_CLOEXEC keeps every pipe end out of the child after exec; the dup2 actions install copies on
  // 0 and 1 without that flag, so only those survive.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Standard error is opened inside the child in append mode, so successive runs add to the same
  // file.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  // The parent closes its copies of the child's ends; otherwise the child would never see end of
  // input, and ReadLine would never see end of output after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    std::fprintf(stderr, "bench: cannot start %s: %s\n", argv[0].c_str(), std::strerror(rc));
    std::exit(2);
  }
  in_fd_ = in[1];
  out_fd_ = out[0];
}

Child::~Child() {
  if (in_fd_ >= 0) ::close(in_fd_);
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_fd_);
}

bool Child::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Child::ReadLine(std::string* line, Clock::time_point deadline) {
  for (;;) {
    // A line already buffered is served before the pipe is touched; pos_ marks where unread data
    // starts in buf_.
    if (const void* nl = std::memchr(buf_.data() + pos_, '\n', buf_.size() - pos_)) {
      const size_t end = static_cast<const char*>(nl) - buf_.data();
      line->assign(buf_, pos_, end - pos_);
      pos_ = end + 1;
      // Compacts only when more than 64 KiB has been consumed and that part is over half the
      // buffer, e.g. pos_ 70,000 of 100,000 bytes compacts, while 70,000 of 200,000 does not, so
      // erase cost stays in step with data read.
      if (pos_ > (1 << 16) && pos_ * 2 > buf_.size()) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      return true;
    }
    // The time left rounds down to whole milliseconds, so less than one millisecond left counts as
    // expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // Zero from poll is a timeout; any other error also ends the read as a failure.
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the child closed its output; a partial line left in buf_ is not returned.
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

int Child::Finish(Clock::time_point deadline) {
  if (reaped_) return -1;
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  int status = 0;
  for (;;) {
    rusage usage{};
    // WNOHANG polls every 2 ms instead of blocking, so the deadline can be enforced; wait4 also
    // fills in the child's resource use.
    pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
    if (r == pid_) {
      reaped_ = true;
      auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
      cpu_ms_ = ms(usage.ru_utime) + ms(usage.ru_stime);
      // A child ended by a signal also gives -1, the same as a timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Past the deadline the child is killed and reaped without rusage, so cpu_ms_ keeps its
    // earlier value.
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

long Child::StatusField(std::string_view name) const {
  // Returns -1 when the file cannot be read or the field is absent.
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The name must be followed directly by a colon, so a longer field sharing the prefix is
    // skipped; strtol skips the blanks and stops at the unit, e.g. "VmRSS:   5120 kB" gives 5120.
    if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
        line[name.size()] == ':') {
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

long Child::RssKib() const { return StatusField("VmRSS"); }
long Child::PeakRssKib() const { return StatusField("VmHWM"); }
long Child::AnonRssKib() const { return StatusField("RssAnon"); }

}  // namespace kelvara::bench
