// The dispatcher on the messages that never leave the process, and the encoding of the
// largest ordinary tool result: a 200-line build log.

#include <benchmark/benchmark.h>

#include <string>

#include "json/value.h"
#include "protocol/rpc.h"
#include "protocol/server.h"
#include "protocol/session.h"
#include "protocol/tool.h"
#include "samples.h"
#include "tools/catalogue.h"

namespace kelvara::bench {
namespace {

using protocol::ProtocolServer;

// The server as main() builds it, all twelve tools registered.
struct Served {
  ProtocolServer server{"Kelvara", "1.0.0",
                        {ProtocolServer::WithToolCapabilities(false),
                         ProtocolServer::WithInstructions(std::string(900, 'i'))}};
  protocol::StdioSession session;
  protocol::RequestContext ctx;
  Served() {
    tools::registerTools(server);
    ctx.session = &session;
    ctx.server = &server;
  }
};

Served& Shared() {
  static Served* served = new Served();
  return *served;
}

void Dispatch(benchmark::State& state, const std::string& message) {
  Served& s = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(s.server.dispatch(s.ctx, message));
}

void BM_DispatchPing(benchmark::State& state) { Dispatch(state, PingRequest()); }
BENCHMARK(BM_DispatchPing);

void BM_DispatchInitialize(benchmark::State& state) { Dispatch(state, InitializeRequest()); }
BENCHMARK(BM_DispatchInitialize);

void BM_DispatchToolsList(benchmark::State& state) { Dispatch(state, ToolsListRequest()); }
BENCHMARK(BM_DispatchToolsList);

void BM_EncodeLogToolResult(benchmark::State& state) {
  const std::string text = LogText(200);
  const json::Value id(12);
  for (auto _ : state) {
    protocol::ToolResult result = protocol::textResult(text);
    benchmark::DoNotOptimize(protocol::ResultResponse(id, protocol::SerializeResult(result)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EncodeLogToolResult);

}  // namespace
}  // namespace kelvara::bench

BENCHMARK_MAIN();
