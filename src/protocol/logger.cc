/*
 * Writes log lines to a file descriptor. WriteAll keeps calling write() until every byte is out.
 * Print builds one line from the prefix, a timestamp and the message, then passes it to WriteAll
 * while holding the logger's mutex.
 */
#include "protocol/logger.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace kelvara::protocol {

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      // A short write drops only the bytes already sent and loops to send the rest.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return errno;
  }
  return 0;
}

void Logger::Print(std::string_view message) const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line;
  line.reserve(prefix_.size() + 20 + message.size() + 1);
  line.append(prefix_).append(stamp).append(message);
  // A message that already ends in a line feed gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu_);
  (void)WriteAll(fd_, line);
}

}  // namespace kelvara::protocol
