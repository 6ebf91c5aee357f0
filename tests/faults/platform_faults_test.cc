// The real binary against a platform that fails in every way a network can: nothing
// listening, never answering, cutting or resetting a body, answering what is not JSON, far
// too much or far too slowly, redirecting in circles, or presenting a certificate nobody
// vouches for. Every fault must become one tool error result, and nothing else may stop.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "faults/fault_util.h"
#include "support/fake_platform.h"
#include "support/mcp_client.h"
#include "support/test_ca.h"

namespace kelvara::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

class PlatformFault : public ::testing::Test {
 protected:
  PlatformFault() : server_(CredentialsFor(platform_.base_url())) {}

  FakePlatform platform_;
  ServerUnderTest server_;
};

TEST(PlatformFaultRefused, ConnectionRefusedIsAToolErrorAndTheServerGoesOn) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(ClosedPort());
  ServerUnderTest server(CredentialsFor(origin));
  EXPECT_EQ(server.Call("whoami"),
            ToolWire("1", Esc("Get \"" + origin + "/api/cli/whoami\": connect: connection refused"),
                     true));
  EXPECT_EQ(server.Call("env_set", R"({"project":"web","key":"K","value":"v"})"),
            ToolWire("2", Esc("Post \"" + origin + "/api/cli/projects/web/env\": connect: connection refused"),
                     true));
  EXPECT_EQ(server.Exchange(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), PingAnswer("3"));
  server.process().CloseStdin();
  EXPECT_EQ(server.process().Wait(), 0);
  EXPECT_EQ(server.process().Stderr(), "");
}

TEST_F(PlatformFault, HangingRequestsHoldUpNothingAndEndOfInputStillExitsAtOnce) {
  platform_.On("GET", "/api/cli/whoami", Reply{.fault = Fault::kHang});
  platform_.On("GET", "/api/cli/projects/web/env", Reply::Json(200, R"({"env":{"A":"1"}})"));
  Process& p = server_.process();
  p.Write(CallLine("1", "whoami") + CallLine("2", "whoami") + CallLine("3", "whoami") +
          PingLine("4") + CallLine("5", "env_list", R"({"project":"web"})") + PingLine("6"));
  std::set<std::string> answered;
  for (int i = 0; i < 3; ++i) answered.insert(p.ReadLine().value_or("(timeout)"));
  EXPECT_EQ(answered, (std::set<std::string>{PingAnswer("4"), PingAnswer("6"),
                                             ToolWire("5", R"({\n  \"A\": \"1\"\n})")}));
  // All three hanging requests really are in flight before input ends.
  const auto deadline = steady_clock::now() + seconds(10);
  while (platform_.requests().size() < 4 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(platform_.requests().size(), 4u);

  const auto start = steady_clock::now();
  p.CloseStdin();
  EXPECT_EQ(p.Wait(seconds(10)), 0);
  EXPECT_LT(steady_clock::now() - start, seconds(2));
  EXPECT_EQ(p.Stdout().size(),
            PingAnswer("4").size() + PingAnswer("6").size() + ToolWire("5", R"({\n  \"A\": \"1\"\n})").size());
  EXPECT_EQ(p.Stderr(), "");
}

struct BodyCase {
  const char* name;
  Reply reply;
  std::string want;  // the tool's error text as sent (JSON-escaped)
};

std::string ProjectList(size_t count) {
  std::string body = R"({"projects":[)";
  for (size_t i = 0; i < count; ++i) {
    body += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","name":"p"})";
  }
  return body + "]}";
}

TEST_F(PlatformFault, BrokenBodiesBecomeErrorResults) {
  const std::string big = ProjectList(5000);
  const BodyCase cases[] = {
      {"reset inside the body", Reply{.body = big, .fault = Fault::kReset, .fault_after = 1000},
       "connection reset by peer"},
      {"closed inside the body", Reply{.body = big, .fault = Fault::kCloseEarly, .fault_after = 1000},
       "unexpected EOF"},
      {"reset inside an error body",
       Reply{.status = 500, .body = R"({"message":"long )" + std::string(100000, 'x') + "\"}",
             .fault = Fault::kReset, .fault_after = 100},
       "API error: status code 500"},
      {"html", Reply::Json(200, "<html><body>Bad gateway</body></html>"),
       "invalid character '\\u003c' looking for beginning of value"},
      {"empty", Reply::Json(200, ""), "EOF"},
      {"blank", Reply::Json(200, " \r\n\t"), "EOF"},
      {"cut off but complete on the wire", Reply::Json(200, R"({"projects":[{"id":"1")"),
       "unexpected EOF"},
      {"not an object", Reply::Json(200, "[1,2]"),
       "json: cannot unmarshal array into value of type ProjectListResponse"},
      {"number too large", Reply::Json(200, R"({"projects":[],"x":1e999})"), ""},
  };
  int id = 0;
  for (const BodyCase& c : cases) {
    platform_.On("GET", "/api/cli/projects", c.reply);
    const std::string line = server_.Call("projects_list");
    ++id;
    if (c.want.empty()) {
      EXPECT_EQ(line, ToolWire(std::to_string(id), "[]")) << c.name;
    } else {
      EXPECT_EQ(line, ToolWire(std::to_string(id), c.want, true)) << c.name;
    }
  }
  // The server is unharmed.
  EXPECT_EQ(server_.Exchange(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"), PingAnswer("\"p\""));
}

constexpr size_t kFiftyMiB = 50u << 20;

TEST_F(PlatformFault, FiftyMebibyteBodiesAreReadOnlyAsFarAsNeeded) {
  // A small first value followed by 50 MiB: answered from the first value alone.
  platform_.On("GET", "/api/cli/projects/web/env",
               Reply::Json(200, R"({"env":{"A":"1"}})" + std::string(kFiftyMiB, 'x')));
  // A 50 MiB error page: the status code is all that can be said.
  platform_.On("GET", "/api/cli/projects/web",
               Reply::Json(502, "<html>" + std::string(kFiftyMiB, 'y') + "</html>"));
  auto start = steady_clock::now();
  EXPECT_EQ(server_.Call("env_list", R"({"project":"web"})"), ToolWire("1", R"({\n  \"A\": \"1\"\n})"));
  EXPECT_EQ(server_.Call("project_get", R"({"project":"web"})"),
            ToolWire("2", "API error: status code 502", true));
  EXPECT_LT(steady_clock::now() - start, seconds(kSanitized ? 30 : 5));
}

TEST_F(PlatformFault, AFiftyMebibyteLogIsDecodedWholeAndTailed) {
  std::string lines;
  const size_t count = kFiftyMiB / 100;
  lines.reserve(kFiftyMiB + count * 4);
  for (size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    lines += (i ? ",\"" : "\"") + n + std::string(97 - n.size(), '.') + "\"";
  }
  platform_.On("GET", "/api/cli/projects/web/deploys/d-1/logs?offset=0",
               Reply::Json(200, R"({"complete":true,"status":"running","lines":[)" + lines + "]}"));
  lines.clear();
  lines.shrink_to_fit();
  const std::string last = std::to_string(count - 1);
  // Decoding 50 MiB takes a while under sanitizers: wait longer than a normal call does.
  server_.process().Write(
      CallLine("1", "deployment_logs", R"({"project":"web","deployment_id":"d-1","tail_lines":1})"));
  EXPECT_EQ(server_.process().ReadLine(seconds(120)),
            ToolWire("1", "deployment d-1 | status running | complete true\\n" + last +
                              std::string(97 - last.size(), '.')));
  const long peak = PeakRssKib(server_.process().pid());
  std::printf("[ figures  ] peak RSS after a 50 MiB log: %ld KiB\n", peak);
  if (!kSanitized) {
    EXPECT_LT(peak, 1024 * 1024) << "KiB";
  }
}

TEST_F(PlatformFault, ABodyTricklingByteByByteIsAwaitedWithoutHoldingUpOthers) {
  const std::string body = R"({"env":{"SLOW":")" + std::string(150, 's') + "\"}}";
  platform_.On("GET", "/api/cli/projects/web/env",
               Reply{.body = body, .trickle = milliseconds(5)});
  Process& p = server_.process();
  const auto start = steady_clock::now();
  p.Write(CallLine("1", "env_list", R"({"project":"web"})") + PingLine("2"));
  EXPECT_EQ(p.ReadLine(), PingAnswer("2"));
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
  EXPECT_EQ(p.ReadLine(seconds(30)),
            ToolWire("1", R"({\n  \"SLOW\": \")" + std::string(150, 's') + R"(\"\n})"));
  EXPECT_GT(steady_clock::now() - start, milliseconds(5 * 150));
}

TEST_F(PlatformFault, RedirectLoopsEndWithAnErrorAfterTenRedirects) {
  platform_.On("GET", "/api/cli/whoami", Reply::Redirect(302, "/api/cli/whoami"));
  EXPECT_EQ(server_.Call("whoami"),
            ToolWire("1", Esc("Get \"/api/cli/whoami\": stopped after 10 redirects"), true));
  EXPECT_EQ(platform_.requests().size(), 11u);
  platform_.ClearRequests();

  // A loop between two names of the platform, with absolute locations, entered through a
  // POST that a 303 turns into a GET. Request 0 is the POST; requests 1 to 10 alternate
  // between the two names, and the redirect answering request 10 is refused.
  const std::string a = platform_.base_url("localhost") + "/api/cli/projects";
  const std::string b = platform_.base_url("127.0.0.1") + "/api/cli/projects";
  platform_.SetResponder([a, b](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target != "/api/cli/projects") return std::nullopt;
    const bool on_a = r.Header("Host").value_or("").rfind("localhost", 0) == 0;
    return Reply::Redirect(307, on_a ? b : a);
  });
  platform_.On("POST", "/api/cli/projects", Reply::Redirect(303, a));
  EXPECT_EQ(server_.Call("project_create", R"({"name":"x"})"),
            ToolWire("2", Esc("Post \"" + a + "\": stopped after 10 redirects"), true));
  EXPECT_EQ(platform_.requests().size(), 11u);
  EXPECT_EQ(server_.Exchange(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), PingAnswer("3"));
}

class CertificateFault : public ::testing::Test {
 protected:
  FakePlatform platform_{FakePlatform::Options{.tls = true}};
};

TEST_F(CertificateFault, AnUnknownAuthorityFailsTheCallBeforeAnyRequest) {
  platform_.On("GET", "/api/cli/whoami", Reply::Json(200, R"({"user":"ada"})"));
  // The system's roots only: the test authority is unknown there.
  ServerUnderTest server(CredentialsFor(platform_.base_url()));
  ToolAnswer a = ParseToolAnswer(server.Call("whoami"));
  EXPECT_TRUE(a.is_error);
  const std::string head = "Get \"" + platform_.base_url() + "/api/cli/whoami\": tls: ";
  EXPECT_EQ(a.text.substr(0, head.size()), head) << a.text;
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(CertificateFault, ACertificateForAnotherNameFailsTheCall) {
  platform_.On("GET", "/api/cli/whoami", Reply::Json(200, R"({"user":"ada"})"));
  const std::string trusted = GetTestCa().ca_file;
  // The authority is trusted, but the certificate does not name this host.
  ServerUnderTest wrong_name(CredentialsFor(platform_.base_url("other.localhost")),
                             {{"SSL_CERT_FILE", trusted}});
  ToolAnswer a = ParseToolAnswer(wrong_name.Call("whoami"));
  EXPECT_TRUE(a.is_error);
  const std::string head =
      "Get \"" + platform_.base_url("other.localhost") + "/api/cli/whoami\": tls: ";
  EXPECT_EQ(a.text.substr(0, head.size()), head) << a.text;
  EXPECT_TRUE(platform_.requests().empty());

  // The same platform under a name it holds a certificate for is accepted.
  ServerUnderTest right_name(CredentialsFor(platform_.base_url("api.localhost")),
                             {{"SSL_CERT_FILE", trusted}});
  EXPECT_EQ(right_name.Call("whoami"), ToolWire("1", R"({\n  \"user\": \"ada\"\n})"));
}

}  // namespace
}  // namespace kelvara::testing
