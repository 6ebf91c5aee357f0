/*
 * Serves a small HTTP/1.1 API on a loopback port from one background thread, answering each
 * request with a canned JSON body chosen by method and path. An epoll loop accepts connections,
 * buffers bytes per connection, answers complete requests in order and sends replies without
 * blocking, waiting for writability when a send would block. Another thread can ask for the next
 * whoami requests to be held until a set number arrive or a time limit passes; the request crosses
 * threads under a mutex, and an eventfd wakes the loop to apply it. Requests lacking an
 * Authorization header get 401.
 */
#include "process/standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvara::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Builds one project object; id and slug are inserted unescaped, so they must hold no quote or
// backslash.
std::string Project(std::string_view id, std::string_view slug) {
  std::string s = "{\"id\":\"" + std::string(id) + "\",\"name\":\"" + std::string(slug) +
                  "\",\"slug\":\"" + std::string(slug) +
                  "\",\"source_type\":\"github\",\"github_repo_url\":\"https://github.com/acme/" +
                  std::string(slug) + "\",\"github_branch\":\"main\",\"default_host\":\"" +
                  std::string(slug) + ".kelvara.app\",\"url\":\"https://" + std::string(slug) +
                  ".kelvara.app\",\"region\":\"eu-central\",\"status\":\"running\","
                  "\"role\":\"owner\",\"dashboard_url\":\"https://kelvara.com/p/" +
                  std::string(id) + "\"}";
  return s;
}

std::string Deployment(std::string_view id, std::string_view status) {
  return "{\"id\":\"" + std::string(id) + "\",\"status\":\"" + std::string(status) +
         "\",\"raw_status\":\"" + std::string(status) +
         "\",\"trigger\":\"git-push\",\"url\":\"https://d" + std::string(id) +
         ".kelvara.app\",\"dashboard_url\":\"https://kelvara.com/d/" + std::string(id) +
         "\",\"created_at\":\"2026-12-01T10:00:00Z\",\"finished_at\":\"2026-12-01T10:01:30Z\","
         "\"duration\":\"1m30s\"}";
}

// Every answer body is built once and kept for the life of the process; Route hands out pointers
// into them, so they must never change.
struct Canned {
  std::string whoami = R"({"user":"bench","email":"bench@example.com","workspace":"acme",)"
                       R"("plan":"pro","region":"eu-central","projects":2,"id":4217})";
  std::string projects = "{\"projects\":[" + Project("101", "web") + "," +
                         Project("102", "api") + "]}";
  std::string project = "{\"project\":" + Project("101", "web") + "}";
  std::string deployments = "{\"deployments\":[" + Deployment("9003", "building") + "," +
                            Deployment("9002", "running") + "," +
                            Deployment("9001", "running") + "]}";
  std::string deployment = "{\"deployment\":" + Deployment("9004", "queued") + "}";
  std::string deploy = "{\"deployment\":" + Deployment("9004", "queued") +
                       ",\"message\":\"queued\"}";
  std::string env = R"({"env":{"API_TOKEN":"t0k3n","DATABASE_URL":"postgres://db/app",)"
                    R"("LOG_LEVEL":"info"}})";
  std::string logs;
  std::string unauthorized = R"({"message":"unauthorized"})";
  std::string not_found = R"({"message":"not found"})";

  // The log answer is 200 quoted lines in one JSON array, built up front so serving it costs only
  // a copy into the output buffer.
  Canned() {
    logs = "{\"offset\":200,\"complete\":true,\"status\":\"running\",\"lines\":[";
    for (int i = 1; i <= 200; ++i) {
      if (i > 1) logs += ',';
      char line[160];
      std::snprintf(line, sizeof line,
                    "\"2026-12-01T10:00:%02d.%03dZ step %d/200: compiling src/module_%d.ts "
                    "(cache miss, 1.%02ds)\"",
                    i % 60, i * 7 % 1000, i, i, i % 100);
      logs += line;
    }
    logs += "]}";
  }
};

// A function-local static, built on first use and initialized only once even if several threads
// reach it first.
const Canned& Answers() {
  static const Canned canned;
  return canned;
}

// Splits a path on slashes and skips empty segments, e.g. "//api/cli/projects/" gives api, cli,
// projects.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

// The status and body for one request; `whoami` is set for the one answer that can be held.
std::pair<int, const std::string*> Route(std::string_view method, std::string_view target,
                                         bool* whoami) {
  const Canned& c = Answers();
  // The query string is cut off before matching, so /api/cli/whoami?x=1 routes like
  // /api/cli/whoami.
  std::string_view path = target.substr(0, target.find('?'));
  std::vector<std::string_view> s = Segments(path);
  *whoami = false;
  // Every route begins api/cli followed by at least one segment; anything else is 404.
  if (s.size() < 3 || s[0] != "api" || s[1] != "cli") return {404, &c.not_found};
  // Only a GET of whoami is marked holdable; other methods on that path reach the projects check
  // below and get 404.
  if (s.size() == 3 && s[2] == "whoami" && method == "GET") {
    *whoami = true;
    return {200, &c.whoami};
  }
  if (s[2] != "projects") return {404, &c.not_found};
  // On the collection, POST returns a single project as if created; any other method lists both.
  if (s.size() == 3) return {200, method == "POST" ? &c.project : &c.projects};
  if (s.size() == 4) return {200, &c.project};
  // Index 3 is the project id and index 4 the action; deploy matches only with nothing after it,
  // env with any tail.
  if (s[4] == "deploy" && s.size() == 5) return {200, &c.deploy};
  if (s[4] == "env") return {200, &c.env};
  if (s[4] == "deploys") {
    if (s.size() == 5) return {200, &c.deployments};
    // Seven segments ending in logs give the 200-line log answer; any other seven-segment deploys
    // path gets one deployment.
    if (s.size() == 7 && s[6] == "logs") return {200, &c.logs};
    if (s.size() == 7) return {200, &c.deployment};  // rollback, cancel
  }
  return {404, &c.not_found};
}

// serial tells apart connections that reuse a descriptor; `in` holds bytes not yet parsed, `out`
// reply bytes not yet sent.
struct Conn {
  int fd;
  uint64_t serial;
  std::string in;
  std::string out;
};

// A held whoami, identified by its connection's descriptor and serial so a reply never goes to a
// later connection on the same descriptor.
struct Held {
  int fd;
  uint64_t serial;
};

// Scans the header lines after the request line for `name` followed directly by a colon, ignoring
// case, and returns the value with leading blanks trimmed; an absent header and an empty value
// both give an empty view.
std::string_view HeaderValue(std::string_view head, std::string_view name) {
  size_t pos = head.find("\r\n");
  // The head passed in ends with one CRLF, so the loop stops once only that terminator remains.
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      return v;
    }
    pos = end;
  }
  return {};
}

}  // namespace

// Fields split by thread: the descriptors and port are set in the constructor, stop is set by the
// destructor, the mutex group carries a hold request to the loop, and the rest belong to the
// serving thread alone.
struct StandIn::Impl {
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};

  std::mutex mu;  // guards the hold request handed over from other threads
  size_t hold_request = 0;
  std::chrono::milliseconds hold_limit{0};
  bool hold_pending = false;

  // Serving thread only.
  std::unordered_map<int, Conn> conns;
  uint64_t next_serial = 1;
  // Zero means whoami is answered at once.
  size_t hold_count = 0;
  std::chrono::milliseconds active_limit{0};
  // The limit counts from the first held request, not from when the hold was set up.
  Clock::time_point hold_deadline{};
  bool hold_started = false;
  std::vector<Held> held;
};

StandIn::StandIn() : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  // Non-blocking, so the accept loop can drain pending connections until accept fails.
  m.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Loopback only, with port 0 left in the zeroed address so the kernel picks a free port, read
  // back through getsockname.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m.listen_fd, 4096) != 0) {
    std::perror("stand-in: bind/listen");
    std::exit(2);
  }
  socklen_t len = sizeof addr;
  ::getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m.port = ntohs(addr.sin_port);
  m.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  // Other threads wake epoll_wait through this eventfd: HoldWhoami and the destructor write to it.
  m.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m.listen_fd;
  ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.listen_fd, &ev);
  ev.data.fd = m.wake_fd;
  ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.wake_fd, &ev);

  // Everything in this lambda runs on the serving thread; only the atomics and the mutex fields
  // are touched from outside.
  thread_ = std::thread([this] {
    Impl& m = *impl_;
    // Erasing the Conn invalidates any reference to it, so code that may close must look the
    // descriptor up again afterwards.
    auto close_conn = [&m](int fd) {
      ::epoll_ctl(m.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
      m.conns.erase(fd);
    };
    auto flush = [&m, &close_conn](Conn& c) {
      while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          // The socket buffer is full; the rest waits for EPOLLOUT.
          if (errno == EAGAIN) break;
          close_conn(c.fd);
          return;
        }
        c.out.erase(0, static_cast<size_t>(n));
      }
      epoll_event ev{};
      // EPOLLOUT is watched only while bytes remain, since a level-triggered writable socket would
      // otherwise wake the loop on every pass.
      ev.events = EPOLLIN | (c.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
      ev.data.fd = c.fd;
      ::epoll_ctl(m.epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
    };
    auto append_reply = [this](Conn& c, int status, const std::string& body) {
      // Content-Length lets a keep-alive client find the end of each reply without the connection
      // closing.
      const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : "Not Found";
      c.out += "HTTP/1.1 " + std::to_string(status) + " " + reason +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n";
      c.out += body;
      // Counts every reply appended, 401 and 404 included, and held answers when released.
      served_.fetch_add(1);
    };
    // The held list is swapped out first and hold_count set to zero, so releasing ends the hold:
    // later whoami requests are answered at once until HoldWhoami runs again. An entry whose
    // descriptor closed, or now belongs to a connection with another serial, is skipped.
    auto release_held = [&m, &append_reply, &flush] {
      std::vector<Held> held;
      held.swap(m.held);
      m.hold_count = 0;
      m.hold_started = false;
      for (const Held& h : held) {
        auto it = m.conns.find(h.fd);
        if (it == m.conns.end() || it->second.serial != h.serial) continue;
        append_reply(it->second, 200, Answers().whoami);
        // Flushed here because the loop only flushes the connection whose event it is handling;
        // flush may close it, so nothing after uses the reference.
        flush(it->second);
      }
    };
    // Answers every complete request in the connection's buffer.
    auto serve = [&](Conn& c) {
      for (;;) {
        size_t head_end = c.in.find("\r\n\r\n");
        if (head_end == std::string::npos) return;
        // The head view keeps the CRLF ending the last header line, which HeaderValue relies on.
        std::string_view head(c.in.data(), head_end + 2);
        size_t length = 0;
        // Without Content-Length the body length is zero; Transfer-Encoding is not read.
        if (std::string_view cl = HeaderValue(head, "Content-Length"); !cl.empty()) {
          length = std::strtoul(std::string(cl).c_str(), nullptr, 10);
        }
        // Waits for the whole body, e.g. CRLFCRLF at offset 96 makes a 100-byte head, and
        // Content-Length 20 then needs 120 bytes buffered.
        if (c.in.size() < head_end + 4 + length) return;
        std::string_view line = head.substr(0, head.find("\r\n"));
        size_t sp1 = line.find(' ');
        size_t sp2 = line.find(' ', sp1 + 1);
        std::string_view method = line.substr(0, sp1);
        std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        bool whoami = false;
        auto [status, body] = Route(method, target, &whoami);
        // The header only has to be present; its value is not checked, and a 401 is never held.
        if (HeaderValue(head, "Authorization").empty()) {
          status = 401;
          body = &Answers().unauthorized;
          whoami = false;
        }
        // The request is consumed before its reply is queued, so pipelined requests are answered
        // in arrival order, except that a held one leaves a gap later replies on that connection
        // can pass.
        c.in.erase(0, head_end + 4 + length);
        if (whoami && m.hold_count > 0) {
          if (!m.hold_started) {
            m.hold_started = true;
            m.hold_deadline = Clock::now() + m.active_limit;
          }
          m.held.push_back({c.fd, c.serial});
          // max_held_ records the largest number waiting at once since HoldWhoami reset it.
          if (m.held.size() > max_held_.load()) max_held_.store(m.held.size());
          // Reaching hold_count releases them all together, e.g. a count of 1,000 answers every
          // held call when the thousandth arrives.
          if (m.held.size() >= m.hold_count) release_held();
          continue;
        }
        append_reply(c, status, *body);
      }
    };

    // Up to 1024 ready descriptors per wake; the rest are reported on the next call.
    std::vector<epoll_event> events(1024);
    while (!m.stop.load()) {
      int timeout = -1;
      if (m.hold_started) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m.hold_deadline -
                                                                          Clock::now());
        // While a hold is timing, epoll waits only until its deadline, plus 1 ms because the
        // conversion rounds down; otherwise it waits without limit.
        timeout = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
      }
      int n = ::epoll_wait(m.epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
      // Checked after every wake, so the deadline fires even while traffic keeps arriving.
      if (m.hold_started && Clock::now() >= m.hold_deadline) release_held();
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m.wake_fd) {
          uint64_t v;
          (void)!::read(m.wake_fd, &v, sizeof v);
          // Reading the eventfd resets its counter, so several wakes collapse into one; a pending
          // hold replaces any hold in progress and drops the calls already held without answering
          // them.
          std::lock_guard lock(m.mu);
          if (m.hold_pending) {
            m.hold_pending = false;
            m.hold_count = m.hold_request;
            m.active_limit = m.hold_limit;
            m.hold_started = false;
            m.held.clear();
          }
          continue;
        }
        if (fd == m.listen_fd) {
          for (;;) {
            // Accepts until it fails, since one readiness event may cover several pending
            // connections.
            int cfd = ::accept4(m.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (cfd < 0) break;
            int one = 1;
            ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Serials grow with each connection, so a reused descriptor gets a new serial.
            m.conns[cfd] = Conn{cfd, m.next_serial++, {}, {}};
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = cfd;
            ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, cfd, &ev);
          }
          continue;
        }
        auto it = m.conns.find(fd);
        if (it == m.conns.end()) continue;
        Conn& c = it->second;
        if (events[i].events & EPOLLOUT) {
          flush(c);
          // flush may have closed and erased the connection, leaving c dangling; this lookup
          // guards the read below.
          if (m.conns.find(fd) == m.conns.end()) continue;
        }
        // HUP and ERR also go through recv, which then returns 0 or an error and the connection is
        // closed.
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
          char buf[16384];
          bool closed = false;
          for (;;) {
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r > 0) {
              c.in.append(buf, static_cast<size_t>(r));
              // A short read means the socket is drained for now; a full buffer may mean more is
              // waiting, so it reads again.
              if (static_cast<size_t>(r) < sizeof buf) break;
              continue;
            }
            // EINTR ends the drain like EAGAIN; level-triggered epoll reports the socket again if
            // data remains.
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
            closed = true;
            break;
          }
          if (closed) {
            close_conn(fd);
            continue;
          }
          // Requests are answered only after a drain that did not end in close, so a closing
          // peer's buffered requests are dropped.
          serve(c);
          if (!c.out.empty()) flush(c);
        }
      }
    }
  });
}

StandIn::~StandIn() {
  // Stop is set before the wake, so the loop exits at its next check instead of waiting again.
  impl_->stop.store(true);
  uint64_t one = 1;
  (void)!::write(impl_->wake_fd, &one, sizeof one);
  // Joined before the descriptors close, so the serving thread never uses a closed one.
  thread_.join();
  for (auto& [fd, conn] : impl_->conns) ::close(fd);
  ::close(impl_->listen_fd);
  ::close(impl_->epoll_fd);
  ::close(impl_->wake_fd);
}

std::string StandIn::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// Holds the next `count` whoami GETs until that many have arrived or `limit` has passed since the
// first; a count of zero turns holding off.
void StandIn::HoldWhoami(size_t count, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->hold_request = count;
    impl_->hold_limit = limit;
    impl_->hold_pending = true;
  }
  // Reset here so the maximum covers only this hold.
  max_held_.store(0);
  uint64_t one = 1;
  (void)!::write(impl_->wake_fd, &one, sizeof one);
  // Requests sent after this returns must find the hold in place.
  for (;;) {
    {
      std::lock_guard lock(impl_->mu);
      // The loop clears hold_pending once it has installed the hold, so polling every millisecond
      // waits for that handover.
      if (!impl_->hold_pending) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace kelvara::bench
