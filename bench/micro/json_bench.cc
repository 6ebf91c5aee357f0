// Reading and writing the JSON this server sees most: protocol requests, the platform's
// answers, and a 1 MiB line.

#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "samples.h"

namespace kelvara::bench {
namespace {

// Times the JSON reader and writer on fixed inputs from the sample builders: full parses of two
// protocol requests and a 1 MiB ping line, a ParseFirst of a twenty-entry deployment list, a
// FirstValueScanner fed a 200-line log answer, an indented write, quoting of log text and of 1 MiB
// of plain bytes, and number formatting. Each input is built once before its timing loop, so only
// the JSON work is timed. Benchmarks that set bytes processed report throughput over their input
// size, and the two 1 MiB cases report in microseconds.
void BM_ParseInitialize(benchmark::State& state) {
  const std::string text = InitializeRequest();
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseInitialize);

void BM_ParseToolsCall(benchmark::State& state) {
  const std::string text = ToolsCallRequest();
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseToolsCall);

void BM_ParseDeploymentList(benchmark::State& state) {
  const std::string text = DeploymentListAnswer(20);
  for (auto _ : state) benchmark::DoNotOptimize(json::ParseFirst(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseDeploymentList);

void BM_ScanFirstValue(benchmark::State& state) {
  const std::string text = LogAnswer(200);
  for (auto _ : state) {
    // Constructed inside the loop, so each iteration times a new scanner, its construction
    // included, working through the whole answer.
    json::FirstValueScanner scanner;
    benchmark::DoNotOptimize(scanner.Feed(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScanFirstValue);

void BM_ParseOneMebibyteLine(benchmark::State& state) {
  const std::string text = MebibytePing();
  for (auto _ : state) benchmark::DoNotOptimize(json::Parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseOneMebibyteLine)->Unit(benchmark::kMicrosecond);

void BM_WriteDeploymentListIndented(benchmark::State& state) {
  // Parsed once before timing, so the loop measures only the indented writer.
  const json::Value value = *json::Parse(DeploymentListAnswer(20));
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::Serialize(value, json::Layout::kIndented));
  }
}
BENCHMARK(BM_WriteDeploymentListIndented);

void BM_QuoteLogText(benchmark::State& state) {
  const std::string text = LogText(200);
  std::string out;
  for (auto _ : state) {
    // clear() leaves the capacity in place, so later passes append into memory the first pass
    // already grew.
    out.clear();
    json::AppendQuoted(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_QuoteLogText);

void BM_QuoteOneMebibyte(benchmark::State& state) {
  // 1 << 20 is 1,048,576 bytes of a character JSON needs no escape for, so this isolates the plain
  // copy path.
  const std::string text(1 << 20, 'x');
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::AppendQuoted(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_QuoteOneMebibyte)->Unit(benchmark::kMicrosecond);

void BM_WriteNumbers(benchmark::State& state) {
  // A mix of integers, fractions, a large exponent and a tiny value; 9007199254740993.0 is 2^53 +
  // 1, which a double cannot hold exactly, so the literal itself rounds to 2^53.
  const double numbers[] = {0, 1, 42, 3.14159, 1e21, 1.5e-9, 123456789.125, 9007199254740993.0};
  std::string out;
  for (auto _ : state) {
    out.clear();
    // All eight values are appended to one string each pass, so one iteration covers eight
    // numbers.
    for (double d : numbers) json::AppendNumber(out, d);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteNumbers);

}  // namespace
}  // namespace kelvara::bench
