// Every tool through the real binary against the fake platform: the requests it makes and
// the exact answer the client receives.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/mcp_client.h"
#include "support/test_ca.h"

namespace kelvara::testing {
namespace {

// All twelve tool names, in no particular order, for the test that calls every tool without
// credentials.
const char* const kAllTools[] = {"whoami",          "projects_list",       "project_get",
                                 "deployments_list", "deployment_logs",     "env_list",
                                 "project_create",   "deploy_project",      "env_set",
                                 "env_unset",        "rollback_deployment", "cancel_deployment"};

// escaped_text must already be JSON string contents, with backslashes and quotes escaped. isError
// appears after content only when it is set, and it is absent otherwise.
std::string Wire(int id, const std::string& escaped_text, bool is_error = false) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"result":{"content":[{"type":"text","text":")" + escaped_text + "\"}]" +
         (is_error ? ",\"isError\":true" : "") + "}}\n";
}

class ToolsEndToEnd : public ::testing::Test {
 protected:
  // server_ is built with credentials that point at platform_. This works only because platform_
  // is declared first and so is constructed first.
  ToolsEndToEnd() : server_(CredentialsFor(platform_.base_url())) {}

  // The text of a successful (plain) answer.
  std::string Text(const std::string& tool, const std::string& args = "") {
    // The checks are non-fatal, so the text is returned even from a wrong kind of answer, which
    // keeps the calling test's own comparison informative.
    ToolAnswer a = ParseToolAnswer(server_.Call(tool, args));
    EXPECT_TRUE(a.ok);
    EXPECT_FALSE(a.is_error) << a.text;
    return a.text;
  }
  // The text of an error answer.
  std::string ErrorText(const std::string& tool, const std::string& args = "") {
    ToolAnswer a = ParseToolAnswer(server_.Call(tool, args));
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.is_error) << a.text;
    return a.text;
  }
  // "METHOD target body" for every request the platform saw, in order.
  std::vector<std::string> Seen() {
    // Every request since the last Seen call, after which the record is cleared, so each call of
    // Seen reports only the requests made since the previous one.
    std::vector<std::string> out;
    for (const auto& r : platform_.requests()) out.push_back(r.method + " " + r.target + " " + r.body);
    platform_.ClearRequests();
    return out;
  }

  // Must stay declared before server_. Members are constructed in declaration order, and server_'s
  // initializer reads platform_.base_url().
  FakePlatform platform_;
  ServerUnderTest server_;
};

using Strings = std::vector<std::string>;

TEST_F(ToolsEndToEnd, WhoamiSendsTheThreeHeadersAndPrintsSortedJson) {
  platform_.On("GET", "/api/cli/whoami",
               Reply::Json(200, R"({"user":"ada","plan":"pro","n":9007199254740993,"nested":{"b":1,"a":"<x>"}})"));
  // Ids follow the order of calls on this server, so the first call is id 1 and later Text calls
  // use 2 and 3.
  EXPECT_EQ(server_.Call("whoami"),
            Wire(1, R"({\n  \"n\": 9007199254740992,\n  \"nested\": {\n    \"a\": \"\\u003cx\\u003e\",\n    \"b\": 1\n  },\n  \"plan\": \"pro\",\n  \"user\": \"ada\"\n})"));
  auto requests = platform_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/cli/whoami");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-secret-123");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_EQ(requests[0].body, "");

  platform_.On("GET", "/api/cli/whoami", Reply::Json(200, "null"));
  EXPECT_EQ(Text("whoami"), "null");
  platform_.On("GET", "/api/cli/whoami", Reply::Json(200, "[1]"));
  // A JSON null body prints as "null", but an array body fails decoding and the error text starts
  // with the decoder's message.
  EXPECT_EQ(ErrorText("whoami").rfind("json: cannot unmarshal array", 0), 0u);
}

// The output lists a fixed set of fields in a fixed order rather than sorting them. "ID" fills id,
// the unknown "extra" is dropped, and missing fields appear as empty strings.
TEST_F(ToolsEndToEnd, ProjectListsWriteEveryFieldInOrder) {
  platform_.On("GET", "/api/cli/projects",
               Reply::Json(200, R"({"projects":[{"slug":"web","ID":"1","name":"web","extra":5}]})"));
  EXPECT_EQ(server_.Call("projects_list"),
            Wire(1, R"([\n  {\n    \"id\": \"1\",\n    \"name\": \"web\",\n    \"slug\": \"web\",\n    \"source_type\": \"\",\n    \"github_repo_url\": \"\",\n    \"github_branch\": \"\",\n    \"default_host\": \"\",\n    \"url\": \"\",\n    \"region\": \"\",\n    \"status\": \"\",\n    \"role\": \"\",\n    \"dashboard_url\": \"\"\n  }\n])"));
  platform_.On("GET", "/api/cli/projects", Reply::Json(200, R"({"projects":[]})"));
  EXPECT_EQ(Text("projects_list"), "[]");
  platform_.On("GET", "/api/cli/projects", Reply::Json(200, R"({})"));
  // A missing projects member prints as null, an empty one as [], and a numeric id is a decoding
  // error.
  EXPECT_EQ(Text("projects_list"), "null");
  platform_.On("GET", "/api/cli/projects", Reply::Json(200, R"({"projects":[{"id":7}]})"));
  EXPECT_EQ(ErrorText("projects_list").rfind("json: cannot unmarshal number", 0), 0u);
}

TEST_F(ToolsEndToEnd, ProjectReferenceIsTrimmedAndEscapedAsOneSegment) {
  // The reference is trimmed at both ends, newline included, and then percent-escaped as one path
  // segment: space becomes %20 and '/' becomes %2F.
  platform_.On("GET", "/api/cli/projects/my%20app%2F1",
               Reply::Json(200, R"({"project":{"id":"7","name":"my app","status":"live"}})"));
  std::string text = Text("project_get", R"({"project":"  my app/1\n"})");
  EXPECT_NE(text.find("\"id\": \"7\",\n  \"name\": \"my app\","), std::string::npos) << text;
  EXPECT_EQ(Seen(), Strings{"GET /api/cli/projects/my%20app%2F1 "});

  platform_.On("GET", "/api/cli/projects/42", Reply::Json(200, R"({})"));
  // An empty project object still prints every field. The first 16 characters show that id leads
  // with an empty value.
  EXPECT_EQ(Text("project_get", R"({"project":"42"})").substr(0, 16), "{\n  \"id\": \"\",\n  ");
  EXPECT_EQ(Seen(), Strings{"GET /api/cli/projects/42 "});
}

TEST_F(ToolsEndToEnd, MissingProjectIsReportedAndNothingIsSent) {
  // Empty args, null, an array, a number, whitespace only (including U+3000) and an empty string
  // all count as no project. Across nine tools that makes 54 calls and not one request.
  for (const char* args : {"", "null", "[]", R"({"project":42})", R"({"project":" \t\u3000"})",
                           R"({"project":""})"}) {
    for (const char* tool : {"project_get", "deployments_list", "deployment_logs", "env_list",
                             "deploy_project", "env_set", "env_unset", "rollback_deployment",
                             "cancel_deployment"}) {
      EXPECT_EQ(ErrorText(tool, args), "project argument is required (id or slug)") << tool << args;
    }
  }
  EXPECT_TRUE(Seen().empty());
}

TEST_F(ToolsEndToEnd, DeploymentsAndVariablesAreShownAsTheApiSentThem) {
  platform_.On("GET", "/api/cli/projects/web/deploys",
               Reply::Json(200, R"({"deployments":[{"id":"d-2","status":"running","duration":"3s"},{"id":"d-1"}]})"));
  std::string text = Text("deployments_list", R"({"project":"web"})");
  // Deployment fields keep the order the API sent, id then status, without sorting.
  EXPECT_EQ(text.substr(0, 40), "[\n  {\n    \"id\": \"d-2\",\n    \"status\": \"ru");
  EXPECT_NE(text.find("\"duration\": \"3s\"\n  },\n  {\n    \"id\": \"d-1\""), std::string::npos);

  platform_.On("GET", "/api/cli/projects/web/env",
               Reply::Json(200, R"({"env":{"B":"2","A":"x<y&z"}})"));
  // Unlike deployments, environment variables come out sorted by name (A before B), with '<' and
  // '&' escaped in the text and again on the wire.
  EXPECT_EQ(server_.Call("env_list", R"({"project":"web"})"),
            Wire(2, R"({\n  \"A\": \"x\\u003cy\\u0026z\",\n  \"B\": \"2\"\n})"));
  platform_.On("GET", "/api/cli/projects/web/env", Reply::Json(200, R"({"env":{}})"));
  EXPECT_EQ(Text("env_list", R"({"project":"web"})"), "{}");
  platform_.On("GET", "/api/cli/projects/web/env", Reply::Json(200, R"({"env":null})"));
  // An empty map prints as {} and a null one as null, and neither is an error.
  EXPECT_EQ(Text("env_list", R"({"project":"web"})"), "null");
}

class LogTail : public ToolsEndToEnd {
 protected:
  // 200 numbered lines are served only for offset 0, so every case below must ask from the start
  // of the log.
  void SetUp() override {
    std::string lines;
    for (int i = 1; i <= 200; ++i) lines += (i > 1 ? ",\"line " : "\"line ") + std::to_string(i) + "\"";
    platform_.On("GET", "/api/cli/projects/web/deploys/d-1/logs?offset=0",
                 Reply::Json(200, R"({"offset":12,"complete":true,"status":"running","lines":[)" + lines + "]}"));
  }
  // The first and last line numbers of the body, and how many lines it has.
  static std::string Span(const std::string& text) {
    const std::string header = "deployment d-1 | status running | complete true\n";
    // rfind(header, 0) tests for a prefix. A wrong header returns a marker text so the comparison
    // shows what came back.
    if (text.rfind(header, 0) != 0) return "bad header: " + text.substr(0, 60);
    std::string body = text.substr(header.size());
    // The count is newlines plus one, because the last line has no trailing newline. For example
    // 80 lines give 79 newlines.
    size_t count = std::count(body.begin(), body.end(), '\n') + 1;
    return body.substr(0, body.find('\n')) + " .. " + body.substr(body.rfind('\n') + 1) + " (" +
           std::to_string(count) + ")";
  }
};

TEST_F(LogTail, SelectsTheLastLinesByTheTailRules) {
  // Default 80. Zero, negative and 0.5 give all lines, because 0.5 truncates to 0. 2.9 truncates
  // to 2. A numeric string counts, but " 5" with a space and true fall back to the default. 1e300,
  // "inf" and "NaN" give all 200 lines. The deployment_id " d-1 " is trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"", "line 121 .. line 200 (80)"},
      {R"(,"tail_lines":0)", "line 1 .. line 200 (200)"},
      {R"(,"tail_lines":-3)", "line 1 .. line 200 (200)"},
      {R"(,"tail_lines":0.5)", "line 1 .. line 200 (200)"},
      {R"(,"tail_lines":2.9)", "line 199 .. line 200 (2)"},
      {R"(,"tail_lines":"5")", "line 196 .. line 200 (5)"},
      {R"(,"tail_lines":" 5")", "line 121 .. line 200 (80)"},
      {R"(,"tail_lines":true)", "line 121 .. line 200 (80)"},
      {R"(,"tail_lines":200)", "line 1 .. line 200 (200)"},
      {R"(,"tail_lines":199)", "line 2 .. line 200 (199)"},
      {R"(,"tail_lines":1e300)", "line 1 .. line 200 (200)"},
      {R"(,"tail_lines":"inf")", "line 1 .. line 200 (200)"},
      {R"(,"tail_lines":"NaN")", "line 1 .. line 200 (200)"},
  };
  for (const auto& [extra, want] : cases) {
    EXPECT_EQ(Span(Text("deployment_logs", std::string(R"({"project":"web","deployment_id":" d-1 ")") + extra + "}")), want) << extra;
  }
  // Each of the 13 calls made the same single request, so the tail is cut locally and never sent
  // to the platform.
  for (const auto& r : Seen()) EXPECT_EQ(r, "GET /api/cli/projects/web/deploys/d-1/logs?offset=0 ");
}

TEST_F(ToolsEndToEnd, LogsOfTheLatestDeploymentWhenNoneIsNamed) {
  platform_.On("GET", "/api/cli/projects/web/deploys",
               Reply::Json(200, R"({"deployments":[{"id":"d-9","status":"building"},{"id":"d-8"}]})"));
  platform_.On("GET", "/api/cli/projects/web/deploys/d-9/logs?offset=0",
               Reply::Json(200, R"({"complete":false,"status":"building","lines":[]})"));
  // A blank deployment_id means none was named, so the list is fetched and its first entry, d-9,
  // is taken. With no lines the answer is the header alone, still ending in a newline.
  EXPECT_EQ(Text("deployment_logs", R"({"project":"web","deployment_id":"   "})"),
            "deployment d-9 | status building | complete false\n");
  EXPECT_EQ(Seen(), (Strings{"GET /api/cli/projects/web/deploys ",
                             "GET /api/cli/projects/web/deploys/d-9/logs?offset=0 "}));

  platform_.On("GET", "/api/cli/projects/web/deploys", Reply::Json(200, R"({"deployments":[]})"));
  // No deployments is a plain answer and not an error, and the trimmed project name appears in the
  // message.
  EXPECT_EQ(server_.Call("deployment_logs", R"({"project":" web "})"),
            Wire(2, "No deployments yet for project web."));
}

TEST_F(ToolsEndToEnd, StateChangingToolsSendTheirBodiesAndReport) {
  platform_.On("POST", "/api/cli/projects",
               Reply::Json(201, R"({"project":{"id":"9","name":"my-app","slug":"my-app"}})"));
  // The name is trimmed before sending, and the created project prints with the same fixed fields
  // as the project lists.
  EXPECT_NE(Text("project_create", R"({"name":" my-app "})").find("\"slug\": \"my-app\",\n  \"source_type\": \"\""),
            std::string::npos);
  platform_.On("POST", "/api/cli/projects/web/deploy",
               Reply::Json(202, R"({"deployment":{"id":"d-5","status":"building"},"message":"queued"})"));
  EXPECT_EQ(Text("deploy_project", R"({"project":"web"})"),
            "Deployment d-5 queued (status building). Track progress with deployment_logs.");
  platform_.On("POST", "/api/cli/projects/web/env",
               Reply::Json(200, R"({"env":{"A":"1","B":"2","C":"3","D":"4","API_TOKEN":" v "}})"));
  // The key is trimmed, but the value keeps its spaces. The count comes from the size of the env
  // map in the reply: five names give 5.
  EXPECT_EQ(Text("env_set", R"({"project":"web","key":" API_TOKEN ","value":" v "})"),
            "API_TOKEN saved (5 variables total). Changes apply on the next deployment.");
  platform_.On("DELETE", "/api/cli/projects/web/env/API_TOKEN",
               Reply::Json(200, R"({"env":{"A":"1","B":"2","C":"3","D":"4"}})"));
  // The key is placed in the path of a DELETE with no body, and the remaining count comes from the
  // reply.
  EXPECT_EQ(Text("env_unset", R"({"project":"web","key":"API_TOKEN"})"),
            "API_TOKEN removed (4 variables remaining). Changes apply on the next deployment.");
  // deploy_project sends an empty object as its body, and the DELETE has an empty body.
  EXPECT_EQ(Seen(), (Strings{"POST /api/cli/projects {\"name\":\"my-app\"}",
                             "POST /api/cli/projects/web/deploy {}",
                             "POST /api/cli/projects/web/env {\"vars\":{\"API_TOKEN\":\" v \"}}",
                             "DELETE /api/cli/projects/web/env/API_TOKEN "}));

  // A missing value is sent as empty text; a null environment counts as none.
  platform_.On("POST", "/api/cli/projects/web/env", Reply::Json(200, R"({"env":null})"));
  EXPECT_EQ(Text("env_set", R"({"project":"web","key":"K"})"),
            "K saved (0 variables total). Changes apply on the next deployment.");
  EXPECT_EQ(Seen(), Strings{"POST /api/cli/projects/web/env {\"vars\":{\"K\":\"\"}}"});
  // Without a name, project_create still asks; the platform's refusal comes back.
  platform_.On("POST", "/api/cli/projects", Reply::Json(422, R"({"message":"name is required"})"));
  // A 422 whose body has a message is reported as "API error: " followed by that message.
  EXPECT_EQ(ErrorText("project_create"), "API error: name is required");
  EXPECT_EQ(Seen(), Strings{"POST /api/cli/projects {\"name\":\"\"}"});
}

TEST_F(ToolsEndToEnd, KeyIsRequiredAfterTheProject) {
  // A blank key counts as missing, just as a blank project does.
  EXPECT_EQ(ErrorText("env_set", R"({"project":"web","key":"  ","value":"v"})"), "key is required");
  EXPECT_EQ(ErrorText("env_unset", R"({"project":"web"})"), "key is required");
  // With both missing, the project is checked first and its error wins.
  EXPECT_EQ(ErrorText("env_unset", R"({"key":"K"})"), "project argument is required (id or slug)");
  EXPECT_TRUE(Seen().empty());
}

TEST_F(ToolsEndToEnd, DotSegmentsAreRefusedBeforeAnythingIsSent) {
  // "." and ".." are refused for the project, the key and deployment_id, and the error text quotes
  // the value that was refused.
  EXPECT_NE(ErrorText("env_unset", R"({"project":"web","key":".."})").find("\"..\""), std::string::npos);
  EXPECT_NE(ErrorText("project_get", R"({"project":"."})").find("\".\""), std::string::npos);
  EXPECT_NE(ErrorText("cancel_deployment", R"({"project":"web","deployment_id":".."})").find("\"..\""),
            std::string::npos);
  EXPECT_TRUE(Seen().empty());
}

struct TargetCase {
  const char* statuses;  // newest first, one letter per deployment: r running, b building,
                         // s starting, o other
  const char* want;      // the id acted on, or the error text
};

// Ids are A, B, C… by position, so A is the newest. 'R' gives "Running". Any other letter outside
// r, b and s gives "failed". Every entry has raw_status "running", so the choice must go by
// status, and only exact lowercase "running" counts.
std::string DeploymentsJson(const std::string& statuses) {
  std::string out = R"({"deployments":[)";
  for (size_t i = 0; i < statuses.size(); ++i) {
    const char* s = statuses[i] == 'r' ? "running" : statuses[i] == 'b' ? "building"
                  : statuses[i] == 's' ? "starting" : statuses[i] == 'R' ? "Running" : "failed";
    out += (i ? "," : "") + std::string(R"({"id":")") + char('A' + i) + R"(","status":")" + s +
           R"(","raw_status":"running"})";
  }
  return out + "]}";
}

TEST_F(ToolsEndToEnd, RollbackChoosesOneOfTheTwoNewestRunningDeployments) {
  // The cases show the rule. If the newest deployment is running, it is skipped and the next
  // running one is the target: rro gives B, and r alone gives the "already running" error.
  // Otherwise the first running one is the target: orr gives B and oor gives C. No running
  // deployment at all, RR included, gives the "no successful" error.
  const TargetCase cases[] = {
      {"rro", "B"}, {"orr", "B"}, {"rrr", "B"}, {"oor", "C"},
      {"r", "already running the only successful deployment \u2014 nothing to roll back to"},
      {"roo", "already running the only successful deployment \u2014 nothing to roll back to"},
      {"oo", "no successful deployment found to roll back to"},
      {"", "no successful deployment found to roll back to"},
      {"RR", "no successful deployment found to roll back to"},
  };
  for (const TargetCase& c : cases) {
    platform_.On("GET", "/api/cli/projects/web/deploys", Reply::Json(200, DeploymentsJson(c.statuses)));
    for (const char* id : {"A", "B", "C"}) {
      // All three ids are registered so that a wrong choice still gets an answer and fails on the
      // text rather than hanging.
      platform_.On("POST", std::string("/api/cli/projects/web/deploys/") + id + "/rollback",
                   Reply::Json(200, R"({"deployment":{"id":"d-new"}})"));
    }
    ToolAnswer a = ParseToolAnswer(server_.Call("rollback_deployment", R"({"project":"web"})"));
    std::vector<std::string> seen = Seen();
    // A one-letter want is the id acted on. Longer text is the error, and after an error only the
    // list request was made.
    if (std::string(c.want).size() == 1) {
      EXPECT_EQ(a.text, "Rollback deployment d-new queued from image of deployment " +
                            std::string(c.want) + " (no rebuild). Track with deployment_logs.")
          << c.statuses;
      EXPECT_EQ(seen.back(), "POST /api/cli/projects/web/deploys/" + std::string(c.want) + "/rollback {}");
    } else {
      EXPECT_TRUE(a.is_error);
      EXPECT_EQ(a.text, c.want) << c.statuses;
      EXPECT_EQ(seen, Strings{"GET /api/cli/projects/web/deploys "});
    }
  }
  // A named deployment is sent trimmed, without listing.
  EXPECT_EQ(Text("rollback_deployment", R"({"project":"web","deployment_id":" B "})"),
            "Rollback deployment d-new queued from image of deployment B (no rebuild). Track with deployment_logs.");
  // A named deployment_id skips the list request, and its spaces are trimmed before it is placed
  // in the path.
  EXPECT_EQ(Seen(), Strings{"POST /api/cli/projects/web/deploys/B/rollback {}"});
}

TEST_F(ToolsEndToEnd, CancelTakesTheNewestInProgressDeployment) {
  // The newest building or starting deployment is taken, and running does not count as in
  // progress. So rbs gives B and sb gives A. A non-string deployment_id of 42 is treated as
  // absent, which is why the list is fetched.
  const TargetCase cases[] = {
      {"rbs", "B"}, {"sb", "A"}, {"obs", "B"},
      {"ro", "No in-progress deployment found to cancel."},
      {"", "No in-progress deployment found to cancel."},
  };
  for (const TargetCase& c : cases) {
    platform_.On("GET", "/api/cli/projects/web/deploys", Reply::Json(200, DeploymentsJson(c.statuses)));
    for (const char* id : {"A", "B"}) {
      platform_.On("POST", std::string("/api/cli/projects/web/deploys/") + id + "/cancel",
                   Reply::Json(200, std::string(R"({"deployment":{"id":")") + id + R"(","raw_status":"CANCELLED"}})"));
    }
    ToolAnswer a = ParseToolAnswer(server_.Call("cancel_deployment", R"({"project":"web","deployment_id":42})"));
    if (std::string(c.want).size() == 1) {
      EXPECT_EQ(a.text, "Deployment " + std::string(c.want) + " cancelled (raw status: CANCELLED).") << c.statuses;
    } else {
      EXPECT_TRUE(a.is_error);
      EXPECT_EQ(a.text, c.want) << c.statuses;
      EXPECT_EQ(Seen(), Strings{"GET /api/cli/projects/web/deploys "});
    }
    // Clears the requests of the successful cases so the next case starts from an empty record.
    Seen();
  }
}

TEST_F(ToolsEndToEnd, PlatformErrorsBecomeErrorResults) {
  platform_.On("GET", "/api/cli/projects/gone", Reply::Json(404, R"({"message":"project not found"})"));
  // A 404 whose body has a message comes back as an error result carrying that message, with
  // isError set on the wire.
  EXPECT_EQ(server_.Call("project_get", R"({"project":"gone"})"),
            Wire(1, "API error: project not found", true));
  platform_.On("GET", "/api/cli/projects/web/deploys", Reply::Json(500, "<html>oops</html>"));
  // A non-JSON body falls back to the status code. This applies to the three tools that must list
  // deployments before they act.
  EXPECT_EQ(ErrorText("rollback_deployment", R"({"project":"web"})"), "API error: status code 500");
  EXPECT_EQ(ErrorText("cancel_deployment", R"({"project":"web"})"), "API error: status code 500");
  EXPECT_EQ(ErrorText("deployment_logs", R"({"project":"web"})"), "API error: status code 500");
  // The state-changing request is never sent after a failed list.
  for (const auto& r : Seen()) EXPECT_EQ(r.substr(0, 4), "GET ");
}

TEST(ToolsWithoutLogin, EveryToolAsksTheUserToSignIn) {
  // Empty credentials. The arguments would fail validation anyway, so the identical text from
  // every tool shows that the login check comes before argument checks.
  ServerUnderTest server("");
  for (const char* tool : kAllTools) {
    ToolAnswer a = ParseToolAnswer(server.Call(tool, R"({"key":"","project":""})"));
    EXPECT_TRUE(a.is_error) << tool;
    EXPECT_EQ(a.text, "not logged in: run 'kelvara login' in a terminal first (no credentials found)")
        << tool;
  }
}

class SlowCall : public ::testing::TestWithParam<bool> {};

TEST_P(SlowCall, HoldsUpNeitherPingNorOtherCalls) {
  // The parameter switches the fake platform to TLS. SSL_CERT_FILE points the server at the test
  // CA so the certificate verifies.
  FakePlatform platform(FakePlatform::Options{.tls = GetParam()});
  platform.On("GET", "/api/cli/whoami", Reply{.status = 200, .body = R"({"slow":true})",
                                              .delay = std::chrono::milliseconds(1500)});
  platform.On("GET", "/api/cli/projects/web/env", Reply::Json(200, R"({"env":{"A":"1"}})"));
  ServerUnderTest server(CredentialsFor(platform.base_url()),
                         {{"SSL_CERT_FILE", GetTestCa().ca_file}});
  Process& p = server.process();
  p.Write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whoami"}})" "\n"
          R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n"
          R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"env_list","arguments":{"project":"web"}}})" "\n");
  // whoami stays delayed for 1.5 s, yet ping and the later env_list are answered first. This shows
  // that tool calls run on their own and that ping is not queued behind them.
  EXPECT_EQ(p.ReadLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
  EXPECT_EQ(p.ReadLine(), Wire(3, R"({\n  \"A\": \"1\"\n})"));
  EXPECT_EQ(p.ReadLine(), Wire(1, R"({\n  \"slow\": true\n})"));
}

INSTANTIATE_TEST_SUITE_P(OverHttpAndHttps, SlowCall, ::testing::Bool());

TEST(ToolsConcurrency, LargeAnswersFromParallelCallsNeverInterleave) {
  FakePlatform platform;
  std::string lines;
  // 400 lines of 100 identical letters each. The expected text length is the header plus 400 * 101
  // - 1, which counts each line's newline except the last.
  for (int i = 0; i < 400; ++i) lines += (i ? "," : "") + std::string("\"") + std::string(100, 'a' + i % 26) + "\"";
  platform.On("GET", "/api/cli/projects/web/deploys/d/logs?offset=0",
              Reply::Json(200, R"({"status":"running","complete":true,"lines":[)" + lines + "]}"));
  ServerUnderTest server(CredentialsFor(platform.base_url()));
  std::string batch;
  for (int i = 1; i <= 30; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"deployment_logs","arguments":{"project":"web","deployment_id":"d","tail_lines":400}}})" "\n";
  }
  server.process().Write(batch);
  std::set<int> ids;
  for (int i = 0; i < 30; ++i) {
    std::optional<std::string> line = server.process().ReadLine();
    ASSERT_TRUE(line.has_value());
    // Every answer is over 40000 bytes, so interleaved writes would break the per-line JSON parse
    // below.
    ASSERT_GT(line->size(), 40000u);
    nlohmann::json j = nlohmann::json::parse(*line);
    ids.insert(j["id"].get<int>());
    EXPECT_EQ(j["result"]["content"][0]["text"].get<std::string>().size(),
              std::string("deployment d | status running | complete true\n").size() + 400 * 101 - 1);
  }
  // Thirty distinct ids show that each call was answered exactly once.
  EXPECT_EQ(ids.size(), 30u);
}

TEST(ToolsConcurrency, EndOfInputExitsAtOnceWithCallsInFlight) {
  FakePlatform platform;
  // kHang keeps the request unanswered, so the whoami call never completes.
  platform.On("GET", "/api/cli/whoami", Reply{.status = 200, .body = "{}", .fault = Fault::kHang});
  ServerUnderTest server(CredentialsFor(platform.base_url()));
  Process& p = server.process();
  p.Write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whoami"}})" "\n"
          R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
  EXPECT_EQ(p.ReadLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
  auto start = std::chrono::steady_clock::now();
  p.CloseStdin();
  EXPECT_EQ(p.Wait(std::chrono::seconds(5)), 0);
  // Exit must come within 2 s even with the call still open, and stdout must hold only the ping
  // answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(p.Stdout(), R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
  EXPECT_EQ(p.Stderr(), "");
}

}  // namespace
}  // namespace kelvara::testing
