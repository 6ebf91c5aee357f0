#include "process/workloads.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "process/child.h"

namespace kelvara::bench {
namespace {

using std::chrono::milliseconds;
using Micros = std::chrono::duration<double, std::micro>;
using Millis = std::chrono::duration<double, std::milli>;

constexpr milliseconds kPatience{30000};  // longest any one workload may take

std::string Initialize(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"bench","version":"1.0.0"}}})"
         "\n";
}

std::string Ping(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n";
}

std::string ListTools(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" "\n";
}

std::string Whoami(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"whoami","arguments":{}}})"
         "\n";
}

// A ping whose _meta carries a string that makes the whole line 1 MiB with its line feed.
std::string BigPing(int id) {
  std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"ping","params":{"_meta":{"pad":")";
  const std::string tail = "\"}}}\n";
  const size_t pad = (1u << 20) - head.size() - tail.size();
  head.append(pad, 'x');
  return head + tail;
}

// What every answer must look like; anything else ends the workload as failed.
bool Answered(const std::string& line, std::string_view must_hold, const char* what) {
  const bool ok = line.find(must_hold) != std::string::npos &&
                  line.find("\"error\":") == std::string::npos &&
                  line.find("\"isError\":true") == std::string::npos;
  if (!ok) std::fprintf(stderr, "bench: unexpected answer to %s: %.300s\n", what, line.c_str());
  return ok;
}

class Session {
 public:
  explicit Session(const Target& t) : child_(t.argv, t.env, t.stderr_path) {}

  Child& child() { return child_; }

  // Sends initialize; true once the answer arrived.
  bool Start() {
    std::string line;
    return child_.Write(Initialize(next_id_++)) &&
           child_.ReadLine(&line, Clock::now() + kPatience) &&
           Answered(line, "\"protocolVersion\"", "initialize");
  }

  // Writes `count` lines made by `make` from a second thread while this one reads the
  // answers; the time from the first byte written to the last answer read.
  template <class Make>
  std::optional<Clock::duration> Pipelined(int count, Make make, std::string_view must_hold,
                                           const char* what) {
    std::string batch;
    for (int i = 0; i < count; ++i) batch += make(next_id_++);
    const auto start = Clock::now();
    std::thread writer([this, &batch] { (void)child_.Write(batch); });
    std::string line;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      ok = child_.ReadLine(&line, start + kPatience) && Answered(line, must_hold, what);
    }
    const auto end = Clock::now();
    writer.join();
    if (!ok) return std::nullopt;
    return end - start;
  }

  // One line written, its answer read; the time between.
  std::optional<Clock::duration> RoundTrip(const std::string& request,
                                           std::string_view must_hold, const char* what) {
    const auto start = Clock::now();
    std::string line;
    if (!child_.Write(request) || !child_.ReadLine(&line, start + kPatience) ||
        !Answered(line, must_hold, what)) {
      return std::nullopt;
    }
    return Clock::now() - start;
  }

  int next_id() { return next_id_++; }

  void End() { child_.Finish(Clock::now() + milliseconds(5000)); }

 private:
  Child child_;
  int next_id_ = 1;
};

constexpr std::string_view kWhoamiText = "acme";  // the workspace in the canned whoami
constexpr std::string_view kListed = "cancel_deployment";
constexpr std::string_view kPong = "\"result\":{}";

double Mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Processor time of a session beyond `baseline_ms`, per unit of work.
std::optional<double> CpuPer(Session& s, double baseline_ms, int units, double scale) {
  s.End();
  const double spent = s.child().cpu_ms() - baseline_ms;
  return std::max(spent, 0.0) * scale / units;
}

struct Baselines {
  double start_ms = 0;      // start, initialize, exit
  double first_call_ms = 0; // the same plus one tool call (which loads the HTTP stack)
};

std::optional<double> ColdStart(const Target& target, Figures* f, Baselines* b) {
  const auto start = Clock::now();
  Session s(target);
  if (!s.Start()) return std::nullopt;
  const Millis spent = Clock::now() - start;
  s.End();
  b->start_ms = s.child().cpu_ms();
  f->cold_cpu_ms = b->start_ms;
  return spent.count();
}

// A few calls, then a pause: memory as an assistant's idle server holds it.
void Idle(const Target& target, Figures* f) {
  Session s(target);
  if (!s.Start()) return;
  bool ok = s.RoundTrip(Whoami(s.next_id()), kWhoamiText, "tools/call").has_value();
  if (!ok) return;
  for (int i = 0; i < 4 && ok; ++i) {
    ok = s.RoundTrip(Whoami(s.next_id()), kWhoamiText, "tools/call").has_value();
  }
  ok = ok && s.RoundTrip(ListTools(s.next_id()), kListed, "tools/list").has_value();
  if (!ok) return;
  std::this_thread::sleep_for(milliseconds(300));
  f->rss_idle_mib = Mib(s.child().PeakRssKib());
  f->anon_idle_mib = Mib(s.child().AnonRssKib());
  s.End();
}

// The processor time of a session with a single tool call, which also loads the HTTP stack;
// the call workloads subtract it.
void FirstCall(const Target& target, Baselines* b) {
  Session s(target);
  if (!s.Start() || !s.RoundTrip(Whoami(s.next_id()), kWhoamiText, "tools/call")) return;
  s.End();
  b->first_call_ms = s.child().cpu_ms();
}

template <class Make>
void PipelinedWorkload(const Target& target, double baseline_ms, int count, Make make,
                       std::string_view must_hold, const char* what, std::optional<double>* wall,
                       std::optional<double>* cpu) {
  Session s(target);
  if (!s.Start()) return;
  if (auto d = s.Pipelined(count, make, must_hold, what)) {
    *wall = Micros(*d).count() / count;
    *cpu = CpuPer(s, baseline_ms, count, 1000.0);
  }
}

void SequentialCalls(const Target& target, const Baselines& b, Figures* f) {
  Session s(target);
  if (!s.Start() || !s.RoundTrip(Whoami(s.next_id()), kWhoamiText, "tools/call")) return;
  Clock::duration total{};
  for (int i = 0; i < 300; ++i) {
    auto d = s.RoundTrip(Whoami(s.next_id()), kWhoamiText, "tools/call");
    if (!d) return;
    total += *d;
  }
  f->call_seq_us = Micros(total).count() / 300;
  f->call_seq_cpu_us = CpuPer(s, b.first_call_ms, 300, 1000.0);
}

void PipelinedCalls(const Target& target, const Baselines& b, Figures* f) {
  Session s(target);
  if (!s.Start() || !s.RoundTrip(Whoami(s.next_id()), kWhoamiText, "tools/call")) return;
  if (auto d = s.Pipelined(300, Whoami, kWhoamiText, "tools/call")) {
    f->call_pipe_us = Micros(*d).count() / 300;
    f->call_pipe_cpu_us = CpuPer(s, b.first_call_ms, 300, 1000.0);
  }
}

void BigLines(const Target& target, const Baselines& b, Figures* f) {
  Session s(target);
  if (!s.Start()) return;
  std::vector<double> big;
  for (int i = 0; i < 7; ++i) {
    auto d = s.RoundTrip(BigPing(s.next_id()), kPong, "1 MiB ping");
    if (!d) return;
    big.push_back(Millis(*d).count());
  }
  std::nth_element(big.begin(), big.begin() + 3, big.end());
  f->line_1mib_ms = big[3];
  f->line_cpu_ms = CpuPer(s, b.start_ms, 7, 1.0);
}

void InFlight(const Target& target, StandIn& standin, Figures* f) {
  Session s(target);
  if (!s.Start()) return;
  standin.HoldWhoami(1000, milliseconds(10000));
  if (s.Pipelined(1000, Whoami, kWhoamiText, "tools/call")) {
    f->rss_1000_mib = Mib(s.child().PeakRssKib());
    f->held_at_once = static_cast<double>(standin.max_held());
  }
  s.End();
}

}  // namespace

Figures RunRound(const Target& target, StandIn& standin) {
  Figures f;
  Baselines b;
  f.cold_start_ms = ColdStart(target, &f, &b);
  Idle(target, &f);
  FirstCall(target, &b);
  PipelinedWorkload(target, b.start_ms, 5000, Ping, kPong, "ping", &f.ping_us, &f.ping_cpu_us);
  PipelinedWorkload(target, b.start_ms, 200, ListTools, kListed, "tools/list", &f.list_us,
                    &f.list_cpu_us);
  SequentialCalls(target, b, &f);
  PipelinedCalls(target, b, &f);
  BigLines(target, b, &f);
  InFlight(target, standin, &f);
  return f;
}

std::optional<double> EchoStartMs(const Target& target) {
  const auto start = Clock::now();
  Session s(target);
  if (!s.Start()) return std::nullopt;
  const Millis spent = Clock::now() - start;
  s.End();
  return spent.count();
}

}  // namespace kelvara::bench
