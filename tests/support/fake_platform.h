#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Ways a scripted answer can misbehave.
enum class Fault {
  kNone,
  kHang,        // never sends anything; the request stays open until the platform is destroyed
  kNoAnswer,    // closes the connection without sending anything
  kCloseEarly,  // sends the first `fault_after` body bytes, then closes the connection
  kReset,       // sends the first `fault_after` body bytes, then resets the connection
};

// One scripted answer.
struct Reply {
  int status = 200;
  std::string body{};
  // Sent in addition to Content-Length, ordered by name. Content-Type is application/json
  // unless given here.
  Headers headers{};
  std::chrono::milliseconds delay{0};    // waited before anything is sent
  std::chrono::milliseconds trickle{0};  // when set, the body goes one byte per pause
  Fault fault = Fault::kNone;
  size_t fault_after = 0;

  static Reply Json(int status, std::string body);
  static Reply Redirect(int status, std::string location);
};

// One request as the platform received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // the raw request target, query included, exactly as received
  Headers headers;     // as received, grouped by name (names compared without case)
  std::string body{};
  int connection = 0;  // the client's port: equal values mean the same TCP connection

  // The first value of header `name` (any letter case), or nothing.
  std::optional<std::string> Header(std::string_view name) const;
  // How many times header `name` was sent.
  size_t HeaderCount(std::string_view name) const;
};

// A scripted HTTP/1.1 server standing in for the platform's API, on 127.0.0.1 at a free
// port, plain or over TLS with the certificate of GetTestCa(). It answers every request
// from its script by method and raw target, and 404 {"message":"not found"} when nothing
// is scripted; it never compresses on its own. Serves from its own threads until
// destroyed; every method may be called from any thread. Creating one sets SIGPIPE to be
// ignored for the process.
class FakePlatform {
 public:
  struct Options {
    bool tls = false;
    // Connections served at once; each open connection holds one thread.
    int threads = 32;
  };

  explicit FakePlatform(Options options);
  FakePlatform() : FakePlatform(Options{}) {}
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Answers every later `method` request for exactly `target` (e.g. "/api/cli/whoami" or
  // "/api/cli/projects/web/deploys/d-1/logs?offset=0") with `reply`, replacing any
  // earlier script for them.
  void On(std::string_view method, std::string_view target, Reply reply);

  // Decides the answer to a request that no script entry matches; an empty optional keeps
  // the 404. Runs on the thread serving that request, without the platform's lock held, so
  // several calls may overlap. The request is recorded before it is called. Replaces any
  // earlier responder.
  using Responder = std::function<std::optional<Reply>(const RecordedRequest&)>;
  void SetResponder(Responder responder);

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"; no trailing slash.
  std::string base_url() const;
  // The same origin reached under another name, e.g. "localhost" or "api.localhost"
  // (every *.localhost name resolves to the loopback address for libcurl).
  std::string base_url(std::string_view host) const;
  int port() const;

  // Closes every open client connection, as a restart of the platform would.
  void DropConnections();

  // Every request received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvara::testing
