#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "json/value.h"
#include "protocol/call_threads.h"
#include "protocol/logger.h"
#include "protocol/server.h"
#include "protocol/session.h"
#include "util/result.h"

namespace kelvara::protocol {

// Carries the MCP conversation over a pair of file descriptors, one JSON-RPC message per
// line. Non-tool messages are dispatched on the reading thread, in input order; each
// tools/call runs on a thread of its own (see CallThreads) and answers whenever it
// finishes. Every outgoing line is written whole under one lock, so lines never interleave.
//
// Run() returns at end of input without waiting for tool calls in flight: the caller is
// expected to end the process then. The transport, its session and the server must
// therefore outlive the process's other threads (in practice: never be destroyed).
class StdioTransport {
 public:
  explicit StdioTransport(ProtocolServer& server);
  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  // Replaces the diagnostics logger (by default standard error, no prefix).
  void SetErrorLogger(std::shared_ptr<const Logger> logger);

  // Reads `in_fd` until end of input (ok) or a failure (the error that ended the run).
  Status Run(int in_fd, int out_fd);

 private:
  Status HandleLine(const std::string& line, const RequestContext& ctx);
  void StartToolCall(json::Value message, const RequestContext& ctx);
  // Writes one message and a line feed in one locked write.
  Status WriteMessage(std::string_view message);
  void Log(std::string_view message) const;

  ProtocolServer& server_;
  StdioSession session_;
  std::shared_ptr<const Logger> logger_;
  int out_fd_ = 1;
  std::mutex write_mu_;
  CallThreads call_threads_;
  std::jthread pump_;  // the notification pump, stopped when the transport goes away
};

}  // namespace kelvara::protocol
