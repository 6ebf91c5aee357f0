#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "json/value.h"

namespace kelvara::protocol {

class ProtocolServer;

// One connected client. Methods may be called from any thread.
class Session {
 public:
  virtual ~Session() = default;
  virtual std::string_view id() const = 0;
  // Marks the session initialized and sets its logging level to "error".
  virtual void MarkInitialized() = 0;
  virtual bool initialized() const = 0;
  virtual void SetClientInfo(json::Value info) = 0;
  virtual void SetClientCapabilities(json::Value capabilities) = 0;
  // Queues one serialised notification without blocking; false when the queue is full.
  virtual bool QueueNotification(std::string message) = 0;
};

// What a dispatch knows about its caller: the session it came from and the server. Carries
// no deadline and is never cancelled: a tool call, once started, runs to its end.
struct RequestContext {
  Session* session = nullptr;
  const ProtocolServer* server = nullptr;
};

// The single session of a process speaking over its standard streams, id "stdio". Created
// before the transport runs and kept for the life of the process.
class StdioSession final : public Session {
 public:
  static constexpr size_t kQueueCapacity = 100;

  std::string_view id() const override { return "stdio"; }
  void MarkInitialized() override;
  bool initialized() const override;
  void SetClientInfo(json::Value info) override;
  void SetClientCapabilities(json::Value capabilities) override;
  bool QueueNotification(std::string message) override;

  // Blocks until a notification is queued and returns it; nullopt once `stop` is requested.
  // For the transport's notification pump.
  std::optional<std::string> NextNotification(std::stop_token stop);

  std::string logging_level() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any queued_;
  std::deque<std::string> queue_;
  bool initialized_ = false;
  std::string logging_level_;
  json::Value client_info_;
  json::Value client_capabilities_;
};

}  // namespace kelvara::protocol
