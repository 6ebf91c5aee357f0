#pragma once

#include <optional>
#include <string>
#include <vector>

#include "process/standin.h"

namespace kelvara::bench {

// How to start one MCP server under test, and the environment it gets (a private HOME and
// configuration directory whose credentials point at the stand-in).
struct Target {
  std::string label;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string stderr_path;
};

// One round's figures for one server; an empty optional is a workload that failed (its
// reason went to standard error). Wall times are what a client waits; processor times are
// the server's own user and system time for the work (all threads, start-up subtracted),
// which a busy machine inflates far less.
struct Figures {
  std::optional<double> cold_start_ms;   // spawn to the initialize answer
  std::optional<double> cold_cpu_ms;     // start, initialize and exit
  std::optional<double> rss_idle_mib;    // peak resident memory after a few calls, idle
  std::optional<double> anon_idle_mib;   // of which private (anonymous) memory
  std::optional<double> ping_us;         // per message, 5,000 pipelined
  std::optional<double> ping_cpu_us;
  std::optional<double> list_us;         // per message, 200 pipelined tools/list
  std::optional<double> list_cpu_us;
  std::optional<double> call_seq_us;     // per round trip, 300 sequential whoami calls
  std::optional<double> call_seq_cpu_us;
  std::optional<double> call_pipe_us;    // per call, 300 pipelined whoami calls
  std::optional<double> call_pipe_cpu_us;
  std::optional<double> line_1mib_ms;    // one 1 MiB ping line, written to answer read
  std::optional<double> line_cpu_ms;
  std::optional<double> rss_1000_mib;    // peak resident memory with 1,000 calls in flight
  std::optional<double> held_at_once;    // calls the stand-in saw waiting at once (of 1,000)
};

// Runs every workload once against `target`, each in a fresh process so that its processor
// time can be told apart: a cold start, an idle session, then one session per workload.
Figures RunRound(const Target& target, StandIn& standin);

// The floor under a cold start: milliseconds from spawning `target` to reading one line
// from it, for a program that echoes the initialize line (such as head -n 1).
std::optional<double> EchoStartMs(const Target& target);

}  // namespace kelvara::bench
