/*
 * Implements the stdio session with all its state guarded by mu_. QueueNotification is the bounded
 * producer side of the notification queue. NextNotification blocks the consumer on queued_ until
 * an item arrives or a stop is requested.
 */
#include "protocol/session.h"

namespace kelvara::protocol {

void StdioSession::MarkInitialized() {
  std::lock_guard lock(mu_);
  initialized_ = true;
  logging_level_ = "error";
}

bool StdioSession::initialized() const {
  std::lock_guard lock(mu_);
  return initialized_;
}

std::string StdioSession::logging_level() const {
  std::lock_guard lock(mu_);
  return logging_level_;
}

void StdioSession::SetClientInfo(json::Value info) {
  std::lock_guard lock(mu_);
  client_info_ = std::move(info);
}

void StdioSession::SetClientCapabilities(json::Value capabilities) {
  std::lock_guard lock(mu_);
  client_capabilities_ = std::move(capabilities);
}

bool StdioSession::QueueNotification(std::string message) {
  {
    std::lock_guard lock(mu_);
    // At kQueueCapacity (100) queued items, the 101st is refused rather than waited for.
    if (queue_.size() >= kQueueCapacity) return false;
    queue_.push_back(std::move(message));
  }
  // Notified after the lock is released, so the woken consumer does not immediately block on mu_.
  queued_.notify_one();
  return true;
}

std::optional<std::string> StdioSession::NextNotification(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The wait returns false only when a stop is requested while the queue is empty; otherwise the
  // front item is taken.
  if (!queued_.wait(lock, stop, [&] { return !queue_.empty(); })) return std::nullopt;
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

}  // namespace kelvara::protocol
