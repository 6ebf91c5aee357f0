// Any bytes as one input line, through the dispatcher of a server that has the real tool
// catalogue registered, the way the transport hands a line over. Tools run for real but
// find no login (HOME is an empty directory), so no call ever reaches the network.
//
// Whatever the line, the answer must be nothing or one line of valid JSON (checked by a
// second reader, nlohmann's) with no raw control character, in the exact shape of a
// JSON-RPC response: "jsonrpc", "id", then "result" or an "error" of one of the five codes
// with a message and nothing else. Tool calls must all come back as the not-logged-in
// error result. Any breach aborts, which libFuzzer reports as a crash.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/bind.h"
#include "json/reader.h"
#include "protocol/server.h"
#include "protocol/session.h"
#include "tools/catalogue.h"

namespace {

using kelvara::protocol::ProtocolServer;
using kelvara::protocol::RequestContext;
using kelvara::protocol::StdioSession;

constexpr std::string_view kNotLoggedIn =
    "not logged in: run 'kelvara login' in a terminal first (no credentials found)";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dispatch_line_fuzz: %s\n", what);
    std::abort();
  }
}

struct Fixture {
  ProtocolServer server{"Kelvara", "1.0.0", {ProtocolServer::WithToolCapabilities(false),
                                              ProtocolServer::WithInstructions("Use with care.")}};
  StdioSession session;
  RequestContext ctx;

  Fixture() {
    kelvara::tools::registerTools(server);
    ctx.session = &session;
    ctx.server = &server;
  }
};

Fixture* fixture = nullptr;

bool HasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20) return true;
  }
  return false;
}

// The method of a line that decodes as a request, else "". Members bind in input order, so
// the last one whose name matches (exactly or regardless of case) wins.
std::string RequestMethod(std::string_view line) {
  kelvara::Result<kelvara::json::Value> v = kelvara::json::Parse(line);
  if (!v.ok() || !v->is_object()) return "";
  const kelvara::json::Value* method = nullptr;
  for (const auto& [key, value] : v->as_object()) {
    if (kelvara::json::EqualFold(key, "method") && !value.is_null()) method = &value;
  }
  return method != nullptr && method->is_string() ? method->as_string() : "";
}

void CheckResponse(std::string_view line, const std::string& out) {
  Check(!HasControlByte(out), "raw control byte in the output");
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(out, nullptr, false);
  Check(!j.is_discarded(), "output is not JSON for a second reader");
  Check(j.is_object() && j.size() == 3, "response is not an object of three members");
  auto it = j.begin();
  Check(it.key() == "jsonrpc" && *it == "2.0", "first member is not jsonrpc 2.0");
  ++it;
  Check(it.key() == "id", "second member is not id");
  ++it;
  if (it.key() == "error") {
    const auto& e = *it;
    Check(e.is_object() && e.size() == 2, "error object has other members than code, message");
    auto f = e.begin();
    Check(f.key() == "code" && f->is_number_integer(), "error code missing");
    const int code = f->get<int>();
    Check(code == -32700 || code == -32600 || code == -32601 || code == -32602 || code == -32603,
          "error code outside the five");
    ++f;
    Check(f.key() == "message" && f->is_string(), "error message missing");
    return;
  }
  Check(it.key() == "result" && it->is_object(), "third member is neither result nor error");
  if (RequestMethod(line) == "tools/call") {
    const auto& r = *it;
    Check(r.size() == 2 && r.contains("content") && r.value("isError", false),
          "a tool call without login did not give an error result");
    Check(r["content"].size() == 1 && r["content"][0]["type"] == "text" &&
              r["content"][0]["text"] == kNotLoggedIn,
          "a tool call without login gave another text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An empty home: every tool finds no credentials and answers without the network.
  static char home[] = "/tmp/kelvara-fuzz-home-XXXXXX";
  Check(mkdtemp(home) != nullptr, "cannot make a temporary home");
  std::atexit([] { ::rmdir(home); });
  setenv("HOME", home, 1);
  unsetenv("XDG_CONFIG_HOME");
  fixture = new Fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The transport cuts lines at line feeds and hands each over with its line feed.
  std::string line(reinterpret_cast<const char*>(data), size);
  if (size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  line.push_back('\n');

  std::optional<std::string> out = fixture->server.dispatch(fixture->ctx, line);
  if (!out) {
    // Only notifications and client responses go unanswered, and both are valid JSON.
    Check(kelvara::json::Valid(line), "a line that is not JSON got no answer");
    return 0;
  }
  CheckResponse(line, *out);
  if (!kelvara::json::Valid(line)) {
    Check(*out == R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
          "a line that is not JSON got another answer than Parse error");
  }
  return 0;
}
