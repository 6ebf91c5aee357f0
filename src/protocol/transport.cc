/*
 * Reads newline-delimited JSON-RPC messages from an input descriptor and writes each reply as one
 * line on the output descriptor. Run registers the session, starts a pump thread that drains
 * session notifications, then splits raw reads into lines for HandleLine. HandleLine sends
 * tools/call messages to StartToolCall, which runs them on CallThreads threads, and dispatches
 * every other message inline on the reading thread. The reading thread, the pump and the tool-call
 * threads all write through WriteMessage, which serialises them on write_mu_.
 */
#include "protocol/transport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "json/bind.h"
#include "json/reader.h"
#include "util/sys_error.h"

namespace kelvara::protocol {
namespace {

// Decode target bound only to the method member, so HandleLine can learn a message's method before
// dispatching the whole message.
struct MethodOnly {
  std::string method;
};

// 64 KiB (65536 bytes) per read; lines longer than this are gathered across several reads in Run's
// `line`.
constexpr size_t kReadBufferSize = 64 << 10;

// Names a descriptor in error messages: 0 and 1 get device paths, any other reads like "input fd
// 5".
std::string StreamName(int fd, std::string_view fallback_kind) {
  if (fd == 0) return "/dev/stdin";
  if (fd == 1) return "/dev/stdout";
  return std::string(fallback_kind) + " fd " + std::to_string(fd);
}

}  // namespace
}  // namespace kelvara::protocol

// Maps the JSON key "method" to MethodOnly::method for json::Decode.
template <>
struct kelvara::json::Binding<kelvara::protocol::MethodOnly> {
  static constexpr std::string_view kName = "message";
  static constexpr auto kFields =
      std::make_tuple(Field{"method", &kelvara::protocol::MethodOnly::method});
};

namespace kelvara::protocol {

StdioTransport::StdioTransport(ProtocolServer& server)
    : server_(server), logger_(std::make_shared<Logger>(2, "")) {}

void StdioTransport::SetErrorLogger(std::shared_ptr<const Logger> logger) {
  logger_ = std::move(logger);
}

void StdioTransport::Log(std::string_view message) const { logger_->Print(message); }

// The line is built before locking, so the lock covers only the write itself, and one WriteAll
// call keeps message and line feed together.
Status StdioTransport::WriteMessage(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  int err;
  {
    std::lock_guard lock(write_mu_);
    err = WriteAll(out_fd_, line);
  }
  if (err != 0) return SysError("write", StreamName(out_fd_, "output"), err);
  return {};
}

// ctx is captured by copy because the call thread outlives this call; write failures are only
// logged since no caller remains to receive them.
void StdioTransport::StartToolCall(json::Value message, const RequestContext& ctx) {
  auto run = [this, ctx](const json::Value& msg) {
    std::optional<std::string> response = server_.dispatchParsed(ctx, msg);
    if (!response) return;
    if (Status s = WriteMessage(*response); !s.ok()) {
      Log("Error writing tool response: " + s.error().message());
    }
  };
  // The message moves into a shared_ptr once, so copies of the task share it instead of copying
  // the JSON.
  auto shared = std::make_shared<json::Value>(std::move(message));
  if (!call_threads_.Start([run, shared] { run(*shared); })) {
    // No thread to be had (resource limits): serve the call here rather than drop it.
    run(*shared);
  }
}

// A parse failure answers with a null-id parse error and returns only the write status, so
// malformed input never ends Run by itself.
Status StdioTransport::HandleLine(const std::string& line, const RequestContext& ctx) {
  Result<json::Value> message = json::Parse(line);
  if (!message.ok()) {
    return WriteMessage(ErrorResponse(nullptr, ErrorCode::kParseError, "Parse error"));
  }
  MethodOnly method;
  // A message whose method cannot be decoded falls through to ordinary inline dispatch.
  if (json::Decode(*message, method).ok() && method.method == "tools/call") {
    StartToolCall(std::move(message).value(), ctx);
    return {};
  }
  std::optional<std::string> response = server_.dispatchParsed(ctx, *message);
  if (!response) return {};
  if (Status s = WriteMessage(*response); !s.ok()) {
    return Error::Wrap("failed to write response: " + s.error().message(), s.error());
  }
  return {};
}

// out_fd_ is set first because the pump and every reply write to it.
Status StdioTransport::Run(int in_fd, int out_fd) {
  out_fd_ = out_fd;
  if (Status s = server_.RegisterSession(&session_); !s.ok()) {
    return Error::Wrap("register session: " + s.error().message(), s.error());
  }
  // Unregisters the session on every return once registration succeeded; id views session_, which
  // outlives this guard.
  struct Unregister {
    ProtocolServer& server;
    std::string_view id;
    ~Unregister() { server.UnregisterSession(id); }
  } unregister{server_, session_.id()};

  RequestContext ctx;
  ctx.session = &session_;
  ctx.server = &server_;

  // The pump starts once per transport, even across several Run calls; NextNotification returning
  // nullopt, as on stop, ends it.
  if (!pump_.joinable()) {
    pump_ = std::jthread([this](std::stop_token stop) {
      while (std::optional<std::string> notification = session_.NextNotification(stop)) {
        if (Status s = WriteMessage(*notification); !s.ok()) {
          Log("Error writing notification: " + s.error().message());
        }
      }
    });
  }

  char buf[kReadBufferSize];
  std::string line;
  for (;;) {
    ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n == 0) return {};  // end of input; an unterminated last line is dropped
    if (n < 0) {
      if (errno == EINTR) continue;
      // For non-blocking input, poll waits without limit until readable, then the read is retried.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{in_fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      Error e = SysError("read", StreamName(in_fd, "input"), errno);
      Log("Error reading input: " + e.message());
      return e;
    }
    // Each complete line, newline included, goes to HandleLine; a trailing fragment waits in
    // `line`. Example: reads "a\nb" then "c\n" give "a\n", then "bc\n".
    const char* p = buf;
    const char* end = buf + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) {
        line.append(p, end);
        break;
      }
      line.append(p, nl + 1);
      p = nl + 1;
      // A failed HandleLine, in practice a failed write, ends the run with that error.
      if (Status s = HandleLine(line, ctx); !s.ok()) {
        Log("Error handling message: " + s.error().message());
        return s;
      }
      line.clear();
    }
  }
}

}  // namespace kelvara::protocol
