/*
 * Spawns the binary with pipes on all three standard streams. Two collector threads then append
 * its stdout and stderr to shared buffers under mu_, signalling changed_ on every change. ReadLine
 * hands out complete lines past out_consumed_ while out_ keeps everything. Wait reaps the child,
 * then waits until both collectors reach end of file, so Stdout and Stderr are complete
 * afterwards. open_streams_ counts the live collectors, and at zero no more output can arrive.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace kelvara::testing {
namespace {

void Pipe(int fds[2]) {
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 copies onto descriptors 0, 1
  // and 2 do not carry the flag, so the child still gets its streams.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

Process::Process(ProcessOptions options) {
  int in[2], out[2], err[2];
  Pipe(in);
  Pipe(out);
  Pipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_store{options.binary};
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  // The child's environment is built only from options.env, so nothing is inherited.
  for (const auto& [k, v] : options.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&pid_, options.binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent closes the child's ends. Without this, stdout and stderr would never reach end of
  // file after the child exits, and closing stdin would not give the child end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) throw std::runtime_error("spawn failed: " + std::string(std::strerror(rc)));
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  // The collectors start only after the descriptors are stored, because they read the members
  // through `this`.
  out_thread_ = std::thread([this] { Collect(stdout_fd_, &out_); });
  err_thread_ = std::thread([this] { Collect(stderr_fd_, &err_); });
}

Process::~Process() {
  // A child still running is killed, then reaped for up to 5 seconds, so its pipe ends close and
  // the joins below can finish.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  CloseStdin();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

void Process::Collect(int fd, std::string* sink) {
  char buf[65536];
  for (;;) {
    // Only the stdout collector checks this flag. The 10 ms poll timeout bounds how long
    // CloseStdout waits before it takes effect.
    if (sink == &out_ && close_stdout_.load()) {
      // Closing here, on the only thread that reads the descriptor, avoids racing a read.
      ::close(fd);
      std::lock_guard lock(mu_);
      stdout_fd_ = -1;
      --open_streams_;
      changed_.notify_all();
      return;
    }
    pollfd pfd{fd, POLLIN, 0};
    // A poll timeout loops back to recheck the close flag.
    if (::poll(&pfd, 1, 10) == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    // Zero means end of file and negative means a read error; either one ends this collector for
    // good.
    if (n <= 0) {
      --open_streams_;
      changed_.notify_all();
      return;
    }
    sink->append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
}

bool Process::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(stdin_fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Process::CloseStdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void Process::CloseStdout() {
  close_stdout_ = true;
  std::unique_lock lock(mu_);
  // Returns after 5 seconds even if the collector has not closed the descriptor.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return stdout_fd_ < 0; });
}

std::optional<std::string> Process::ReadLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search starts at out_consumed_, so each line is handed out once.
    size_t nl = out_.find('\n', out_consumed_);
    if (nl != std::string::npos) {
      std::string line = out_.substr(out_consumed_, nl + 1 - out_consumed_);
      out_consumed_ = nl + 1;
      return line;
    }
    // A final piece without a line feed is never returned once both streams have ended.
    if (open_streams_ == 0) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

int Process::Wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    // On timeout status_ stays empty, so a later Wait can still reap the child.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The child is gone: wait for the collectors to drain what it wrote.
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return open_streams_ == 0; });
  return *status_;
}

std::string Process::Stdout() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::Stderr() {
  std::lock_guard lock(mu_);
  return err_;
}

RunResult RunWithInput(std::string_view input, std::map<std::string, std::string> env,
                       std::vector<std::string> args) {
  TempDir home;
  // An empty map means PATH plus a HOME pointing at a fresh directory that lasts until this
  // function returns.
  if (env.empty()) env = MinimalEnv(home.path());
  Process p(ProcessOptions{.args = std::move(args), .env = std::move(env)});
  p.Write(input);
  // Closing stdin gives the child end of file, so a child that reads until end of input can exit.
  p.CloseStdin();
  RunResult r;
  r.status = p.Wait();
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvara-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, which is why tmpl is copied afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::WriteFile(const std::string& relative, std::string_view content) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p.string();
}

std::map<std::string, std::string> MinimalEnv(const std::string& home) {
  const char* path = std::getenv("PATH");
  // Falls back to a fixed search path when PATH is unset.
  return {{"PATH", path ? path : "/usr/bin:/bin"}, {"HOME", home}};
}

}  // namespace kelvara::testing
