/*
 * Builds the fixed benchmark inputs as strings: protocol request lines, a ping padded to exactly 1
 * MiB, and platform answers whose size grows with a count. The log answer and the log text share
 * one line formatter, so the JSON array form and the plain text form carry the same lines.
 */
#include "samples.h"

#include <cstdio>

namespace kelvara::bench {
namespace {

// Formats line i into a fixed 160-byte buffer; snprintf truncates rather than overruns. The time
// fields stay within two and three digits, e.g. i = 143 gives i % 60 = 23 and 143 * 7 % 1000 = 1.
std::string LogLine(int i) {
  char line[160];
  std::snprintf(line, sizeof line,
                "2026-12-01T10:00:%02d.%03dZ step %d/200: compiling src/module_%d.ts "
                "(cache miss, 1.%02ds) <ok> & done",
                i % 60, i * 7 % 1000, i, i, i % 100);
  return line;
}

}  // namespace

std::string InitializeRequest() {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
         R"("2025-06-18","capabilities":{"roots":{"listChanged":true},"sampling":{},)"
         R"("elicitation":{}},"clientInfo":{"name":"claude-ai","version":"0.1.0"}}})";
}

std::string PingRequest() { return R"({"jsonrpc":"2.0","id":7,"method":"ping"})"; }

std::string ToolsListRequest() {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})";
}

std::string ToolsCallRequest() {
  return R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":)"
         R"("deployment_logs","arguments":{"project":"web","tail_lines":200},)"
         R"("_meta":{"progressToken":12}}})";
}

std::string MebibytePing() {
  std::string head = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"_meta":{"pad":")";
  const std::string tail = "\"}}}\n";
  // Filler length is 1,048,576 minus the head and tail lengths, so the total is exactly 1 << 20
  // with the tail's line feed counted.
  head.append((1u << 20) - head.size() - tail.size(), 'x');
  return head + tail;
}

std::string DeploymentListAnswer(int count) {
  std::string out = "{\"deployments\":[";
  for (int i = 0; i < count; ++i) {
    // A comma before every entry but the first keeps the array valid JSON.
    if (i > 0) out += ',';
    // Ids start at 9000, so a count of 20 yields 9000 through 9019, each repeated in that entry's
    // links.
    const std::string id = std::to_string(9000 + i);
    out += "{\"id\":\"" + id + "\",\"status\":\"running\",\"raw_status\":\"RUNNING\","
           "\"trigger\":\"git-push\",\"url\":\"https://d" + id + ".kelvara.app\","
           "\"dashboard_url\":\"https://kelvara.com/d/" + id + "\","
           "\"created_at\":\"2026-12-01T10:00:00Z\",\"finished_at\":\"2026-12-01T10:01:30Z\","
           "\"duration\":\"1m30s\"}";
  }
  return out + "]}";
}

std::string LogAnswer(int lines) {
  std::string out = "{\"offset\":200,\"complete\":true,\"status\":\"running\",\"lines\":[";
  for (int i = 1; i <= lines; ++i) {
    if (i > 1) out += ',';
    // Lines go between quotes without escaping; LogLine emits no quote or backslash, so each stays
    // a valid JSON string.
    out += '"' + LogLine(i) + '"';
  }
  return out + "]}";
}

std::string LogText(int lines) {
  // The header line ends in a line feed; the log lines after it are joined by line feeds, with
  // none after the last.
  std::string out = "deployment 9003 | status running | complete true\n";
  for (int i = 1; i <= lines; ++i) {
    if (i > 1) out += '\n';
    out += LogLine(i);
  }
  return out;
}

}  // namespace kelvara::bench
