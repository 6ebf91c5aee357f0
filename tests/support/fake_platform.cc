#include "support/fake_platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "support/test_ca.h"

namespace kelvara::testing {
namespace {

// Pseudo-headers cpp-httplib adds to every request it parses.
bool IsAddedByServer(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

int SocketPort(int fd, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  return -1;
}

// Calls `fn` with every socket of this process connected to `server_port` from
// `client_port` (any client port when it is 0). cpp-httplib does not expose its sockets,
// so they are found among the process's descriptors by their ports.
template <class Fn>
void ForEachConnection(int server_port, int client_port, Fn fn) {
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir.get())) continue;
    const int peer = SocketPort(fd, true);
    if (peer > 0 && SocketPort(fd, false) == server_port &&
        (client_port == 0 || peer == client_port)) {
      fn(fd);
    }
  }
}

// Resets the connection behind `fd` at once. cpp-httplib would shut the socket down
// (a FIN) before closing it, so the descriptor is swapped for an unconnected socket: the
// real one is released here with a zero linger, which sends the reset, and cpp-httplib
// later closes the stand-in.
void ResetSocket(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  const int stand_in = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stand_in < 0) return;
  dup2(stand_in, fd);
  close(stand_in);
}

}  // namespace

Reply Reply::Json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  return std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() &&
           strncasecmp(h.first.data(), name.data(), name.size()) == 0;
  });
}

struct FakePlatform::Impl {
  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  int listen_fd = -1;

  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, Reply> script;  // key: method, blank, target
  Responder responder;                  // consulted when the script has no entry
  std::vector<RecordedRequest> log;

  // Waits up to `d`, or forever when `d` is negative; false when the platform is stopping.
  bool Wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    if (d.count() < 0) {
      stopping_cv.wait(lock, [&] { return stopping; });
    } else {
      stopping_cv.wait_for(lock, d, [&] { return stopping; });
    }
    return !stopping;
  }

  void Handle(const httplib::Request& req, httplib::Response& res);
};

void FakePlatform::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  for (const auto& [k, v] : req.headers) {
    if (!IsAddedByServer(k)) rec.headers.emplace_back(k, v);
  }
  rec.body = req.body;
  rec.connection = req.remote_port;

  Reply reply = Reply::Json(404, R"({"message":"not found"})");
  Responder respond;
  {
    std::lock_guard lock(mu);
    log.push_back(rec);
    if (auto it = script.find(req.method + " " + req.target); it != script.end()) {
      reply = it->second;
    } else {
      respond = responder;
    }
  }
  if (respond) {
    if (std::optional<Reply> answer = respond(rec)) reply = std::move(*answer);
  }
  // cpp-httplib compresses on its own when the client accepts it; the script decides the
  // exact bytes instead. The request object is not const where the server made it.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

  if (reply.delay.count() > 0 && !Wait(reply.delay)) return;
  if (reply.fault == Fault::kHang) {
    Wait(std::chrono::milliseconds(-1));
    return;
  }
  if (reply.fault == Fault::kNoAnswer) {
    // The response cpp-httplib then writes goes nowhere.
    ForEachConnection(port, req.remote_port, [](int fd) { shutdown(fd, SHUT_RDWR); });
    return;
  }

  res.status = reply.status;
  std::string content_type = "application/json";
  for (const auto& [k, v] : reply.headers) {
    if (strcasecmp(k.c_str(), "Content-Type") == 0) {
      content_type = v;
    } else {
      res.headers.emplace(k, v);
    }
  }
  if (reply.fault == Fault::kNone && reply.trickle.count() == 0) {
    res.set_content(reply.body, content_type);
    return;
  }
  const size_t limit =
      reply.fault == Fault::kNone ? reply.body.size() : std::min(reply.fault_after, reply.body.size());
  const int client_port = req.remote_port;
  res.set_content_provider(
      reply.body.size(), content_type,
      [this, reply, limit, client_port](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= limit) {
          if (reply.fault == Fault::kReset) ForEachConnection(port, client_port, ResetSocket);
          return false;  // cpp-httplib closes the connection
        }
        if (reply.trickle.count() > 0) {
          if (offset > 0 && !Wait(reply.trickle)) return false;
          return sink.write(reply.body.data() + offset, 1);
        }
        return sink.write(reply.body.data() + offset, limit - offset);
      });
}

FakePlatform::FakePlatform(Options options) : impl_(std::make_unique<Impl>()) {
  signal(SIGPIPE, SIG_IGN);
  Impl& im = *impl_;
  im.options = options;
  if (options.tls) {
    const TestCa& ca = GetTestCa();
    im.server = std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str());
  } else {
    im.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *im.server;
  const int threads = options.threads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000000);
  s.set_keep_alive_timeout(30);
  s.set_socket_options([&im](socket_t fd) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    im.listen_fd = fd;
  });
  auto handler = [&im](const httplib::Request& req, httplib::Response& res) {
    im.Handle(req, res);
  };
  // Routes match the decoded path; every path goes to the one handler, which looks at the
  // raw target instead.
  const std::string all = R"([\s\S]*)";
  s.Get(all, handler).Post(all, handler).Put(all, handler).Patch(all, handler);
  s.Delete(all, handler).Options(all, handler);

  im.port = s.bind_to_any_port("127.0.0.1");
  if (im.port <= 0 || im.listen_fd < 0) {
    std::fprintf(stderr, "fake platform: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  // cpp-httplib listens with a backlog of 5, too short for bursts of connections.
  ::listen(im.listen_fd, 4096);
  im.thread = std::thread([&s] { s.listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so the destructor waits for it.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePlatform::~FakePlatform() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server->stop();
  DropConnections();
  impl_->thread.join();
}

void FakePlatform::DropConnections() {
  // A shut-down socket reads as closed, which ends cpp-httplib's wait for the next request
  // on a kept-alive connection at once instead of after its keep-alive timeout.
  ForEachConnection(impl_->port, 0, [](int fd) { shutdown(fd, SHUT_RDWR); });
}

void FakePlatform::On(std::string_view method, std::string_view target, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->script[std::string(method) + " " + std::string(target)] = std::move(reply);
}

void FakePlatform::SetResponder(Responder responder) {
  std::lock_guard lock(impl_->mu);
  impl_->responder = std::move(responder);
}

std::string FakePlatform::base_url() const { return base_url("127.0.0.1"); }

std::string FakePlatform::base_url(std::string_view host) const {
  return std::string(impl_->options.tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(impl_->port);
}

int FakePlatform::port() const { return impl_->port; }

std::vector<RecordedRequest> FakePlatform::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void FakePlatform::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

}  // namespace kelvara::testing
