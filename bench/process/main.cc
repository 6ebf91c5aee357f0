// kelvara_process_bench: drives kelvara-mcp and a peer MCP server over pipes with the same
// workload against the same local platform stand-in, and prints a table of medians.
//
//   kelvara_process_bench --ours PATH [--peer "node /path/server.js"] [--rounds N]
//
// Figures go to standard output as a Markdown table; progress and failures to standard error.

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process/curl_loop.h"
#include "process/standin.h"
#include "process/workloads.h"

namespace {

using kelvara::bench::Figures;
using kelvara::bench::Target;

// Runs the process-level benchmark. It parses the command line, raises the open-file limit, starts
// a local HTTP server and writes a credentials file pointing at it into a temporary home, then, in
// each round, measures a libcurl floor, a spawn floor and a full workload round per target.
// Medians per figure across rounds become a Markdown table with a budget column and, when a peer
// is given, the peer's figures and a peer-to-ours ratio. Rounds missing a figure are left out of
// its median; a figure with no values prints as failed.
struct Options {
  std::string ours;
  std::vector<std::string> peer;  // empty: no peer
  int rounds = 5;
};

void Usage() {
  std::fprintf(stderr,
               "usage: kelvara_process_bench --ours PATH [--peer \"CMD ARGS...\"] [--rounds N]\n");
  std::exit(2);
}

// Every option takes a value, so a flag in last position is rejected before it is looked at. The
// peer command is split on whitespace, so an argument cannot contain spaces; --rounds below 1, or
// text atoi cannot read (giving 0), becomes 1.
Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    if (a == "--ours") {
      o.ours = argv[++i];
    } else if (a == "--peer") {
      std::istringstream words(argv[++i]);
      for (std::string w; words >> w;) o.peer.push_back(w);
    } else if (a == "--rounds") {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      Usage();
    }
  }
  // --ours is required; --peer and --rounds are optional.
  if (o.ours.empty()) Usage();
  return o;
}

// The first three fields of /proc/loadavg, the 1, 5 and 15 minute averages, recorded before and
// after all rounds.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    // Only the first "model name" line is read, taking the text after ": ".
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

// Takes the vector by value, so sorting leaves the caller's data alone; an even count averages the
// two middle values, e.g. {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives 2.5.
std::optional<double> Median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `field` is a pointer to an optional member of Figures, so one function serves every table row;
// rounds where that figure is empty are skipped, not counted as zero.
std::optional<double> MedianOf(const std::vector<Figures>& rounds,
                               std::optional<double> Figures::*field) {
  std::vector<double> v;
  for (const Figures& f : rounds) {
    if (f.*field) v.push_back(*(f.*field));
  }
  return Median(v);
}

std::string Format(std::optional<double> v, int decimals) {
  if (!v) return "failed";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
  return buf;
}

std::string Ratio(std::optional<double> ours, std::optional<double> peer) {
  // No ratio when either side failed or ours is not positive, which also avoids dividing by zero.
  // The ratio is peer over ours, shown with one decimal below 10, e.g. 3.46 as "3.5x", and none
  // above, e.g. 12.7 as "13x".
  if (!ours || !peer || *ours <= 0) return "";
  char buf[64];
  const double r = *peer / *ours;
  std::snprintf(buf, sizeof buf, "%.*fx", r < 10 ? 1 : 0, r);
  return buf;
}

Target MakeTarget(std::string label, std::vector<std::string> argv,
                  const std::filesystem::path& home) {
  Target t;
  t.label = std::move(label);
  t.argv = std::move(argv);
  // The environment is built from scratch: HOME and XDG_CONFIG_HOME both point at the temporary
  // home holding the credentials, and NO_PROXY=* tells HTTP clients to skip proxies; PATH is
  // copied only so commands given by name can be found.
  t.env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(), "LANG=C.UTF-8",
           "NO_PROXY=*"};
  if (const char* path = std::getenv("PATH")) t.env.push_back(std::string("PATH=") + path);
  // Each target's standard error goes to <label>.stderr in that home, so labels must differ to
  // keep the files apart.
  t.stderr_path = (home / (t.label + ".stderr")).string();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opts = ParseArgs(argc, argv);
  // A thousand calls in flight need a thousand sockets on each side.
  rlimit nofile{};
  // The soft limit is raised to the hard maximum, which an unprivileged process may do, and
  // children started afterwards inherit it.
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);
  // libcurl's global setup, run once before the curl floor creates any handle.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Started before the credentials file is written, since that file needs its base URL, whose port
  // is chosen when the server binds.
  kelvara::bench::StandIn standin;
  // The process id keeps concurrent runs out of each other's home; the directory is left in place,
  // and its path is printed at the end.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("kelvara-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "kelvara");
  std::ofstream(home / "kelvara" / "credentials.json")
      << R"({"access_token":"bench-token","username":"bench","api_base_url":")"
      << standin.base_url() << "\"}\n";

  std::vector<Target> targets = {MakeTarget("kelvara-mcp", {opts.ours}, home)};
  if (!opts.peer.empty()) targets.push_back(MakeTarget("ts-sdk-peer", opts.peer, home));

  const std::string load_before = LoadAverage();
  std::vector<std::vector<Figures>> results(targets.size());
  std::vector<double> floor;
  std::vector<double> spawn_floor;
  // `head -n 1` echoes the first line it reads and exits, the cheapest program that answers a
  // line, which gives the spawn floor.
  const Target echo = MakeTarget("head", {"head", "-n", "1"}, home);
  for (int round = 0; round < opts.rounds; ++round) {
    std::fprintf(stderr, "round %d/%d\n", round + 1, opts.rounds);
    // Both floors are measured in every round beside the targets, so all figures share that
    // round's load; a failed curl loop returns a negative value and is dropped.
    const double f = kelvara::bench::RawCurlLoopMicros(standin.base_url() + "/api/cli/whoami", 300);
    if (f > 0) floor.push_back(f);
    // Three spawn samples per round, so the spawn median draws on three times as many values as
    // the other figures.
    for (int i = 0; i < 3; ++i) {
      if (auto ms = kelvara::bench::EchoStartMs(echo)) spawn_floor.push_back(*ms);
    }
    for (size_t t = 0; t < targets.size(); ++t) {
      // Targets run one after another within a round, ours first, all against the same server.
      results[t].push_back(kelvara::bench::RunRound(targets[t], standin));
    }
  }
  const std::string load_after = LoadAverage();

  utsname uts{};
  uname(&uts);
  char date[64];
  std::time_t now = std::time(nullptr);
  // gmtime gives UTC, matching the label in the format string.
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("Measured %s on %s (%ld cores, %s %s); load average before %s, after %s; "
              "medians of %d rounds.\n\n",
              date, CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), uts.sysname, uts.release,
              load_before.c_str(), load_after.c_str(), opts.rounds);

  const std::optional<double> curl_floor = Median(floor);
  struct Row {
    const char* name;
    std::optional<double> Figures::*field;
    int decimals;
    std::string budget;
  };
  // The call budget is twice the median curl floor, e.g. a 90 µs floor gives "< 180 (2x floor)";
  // without a floor the text stays symbolic.
  const std::string call_budget =
      curl_floor ? "< " + Format(*curl_floor * 2, 0) + " (2x floor)" : "2x floor";
  // Each row selects a Figures member through a member pointer; indented rows give the server CPU
  // for the figure above them.
  const Row rows[] = {
      {"start to initialize answer (ms)", &Figures::cold_start_ms, 2, "< 5"},
      {"  server CPU: start, initialize, exit (ms)", &Figures::cold_cpu_ms, 2, ""},
      {"ping, 5,000 pipelined (µs/message)", &Figures::ping_us, 2, "< 5"},
      {"  server CPU (µs/message)", &Figures::ping_cpu_us, 2, ""},
      {"tools/list, 200 pipelined (µs/message)", &Figures::list_us, 1, "< 30"},
      {"  server CPU (µs/message)", &Figures::list_cpu_us, 1, ""},
      {"tools/call whoami, 300 sequential (µs/call)", &Figures::call_seq_us, 0, call_budget},
      {"  server CPU (µs/call)", &Figures::call_seq_cpu_us, 0, ""},
      {"tools/call whoami, 300 pipelined (µs/call)", &Figures::call_pipe_us, 0, ""},
      {"  server CPU (µs/call)", &Figures::call_pipe_cpu_us, 0, ""},
      {"1 MiB line read and answered (ms)", &Figures::line_1mib_ms, 2, "< 5"},
      {"  server CPU (ms/line)", &Figures::line_cpu_ms, 2, ""},
      {"peak RSS idle after a few calls (MiB)", &Figures::rss_idle_mib, 1, "< 10"},
      {"  private (anonymous) resident memory then (MiB)", &Figures::anon_idle_mib, 1, ""},
      {"peak RSS, 1,000 calls in flight (MiB)", &Figures::rss_1000_mib, 1, "< 64"},
      {"calls waiting at the platform at once (of 1,000)", &Figures::held_at_once, 0, ""},
  };
  std::printf("| figure | budget | %s |", targets[0].label.c_str());
  if (targets.size() > 1) std::printf(" %s | %s / %s |", targets[1].label.c_str(),
                                      targets[1].label.c_str(), targets[0].label.c_str());
  // Alignment row: name and budget left-aligned, numbers right-aligned.
  std::printf("\n|---|---|---:|%s\n", targets.size() > 1 ? "---:|---:|" : "");
  for (const Row& row : rows) {
    const std::optional<double> ours = MedianOf(results[0], row.field);
    std::printf("| %s | %s | %s |", row.name, row.budget.c_str(),
                Format(ours, row.decimals).c_str());
    if (targets.size() > 1) {
      const std::optional<double> peer = MedianOf(results[1], row.field);
      // The held count is shown as a plain value; a ratio of counts is left blank.
      const bool ratio = row.field != &Figures::held_at_once;
      std::printf(" %s | %s |", Format(peer, row.decimals).c_str(),
                  ratio ? Ratio(ours, peer).c_str() : "");
    }
    std::printf("\n");
  }
  // Floor rows fill only our column; the peer and ratio cells stay empty.
  const char* tail = targets.size() > 1 ? " | |" : "";
  std::printf("| floor: spawn `head -n 1` to the echoed initialize line (ms) | | %s |%s\n",
              Format(Median(spawn_floor), 2).c_str(), tail);
  std::printf("| floor: raw libcurl keep-alive GET, 300 sequential (µs/request) | | %s |%s\n",
              Format(curl_floor, 0).c_str(), tail);
  std::fprintf(stderr, "stand-in answered %zu requests; child stderr in %s\n", standin.served(),
               home.c_str());
  return 0;
}
