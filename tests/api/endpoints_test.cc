#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "auth/scoped_env.h"
#include "json/reader.h"
#include "support/fake_platform.h"

namespace kelvara::api {
namespace {

using kelvara::testing::FakePlatform;
using kelvara::testing::RecordedRequest;
using kelvara::testing::Reply;
using kelvara::test_env::ScopedEnv;

// What an operation gave back: its result as compact JSON, or "error: " and the message.
template <class T>
std::string Show(const Result<T>& r) {
  return r.ok() ? json::ToJson(*r) : "error: " + r.error().message();
}

using Call = std::function<std::string(const Client&)>;

class EndpointTest : public ::testing::Test {
 protected:
  ScopedEnv no_proxy_{"HTTP_PROXY", std::nullopt}, no_proxy_lower_{"http_proxy", std::nullopt};
  FakePlatform platform_;
  Client client_ = NewClient(platform_.base_url(), "tok");
};

TEST(Records, DecodeKeysInAnyOrderAndLetterCaseAndEncodeEveryFieldInDeclaredOrder) {
  struct Case {
    std::function<std::string(const json::Value&)> round_trip;
    std::string in, want;
  } cases[] = {
      {[](const json::Value& v) { ProjectInfo p; EXPECT_TRUE(json::Decode(v, p).ok()); return json::ToJson(p); },
       R"({"dashboard_url":"l","ROLE":"k","status":"j","region":"i","url":"h","default_host":"g",)"
       R"("github_branch":"f","github_repo_url":"e","Source_Type":"d","slug":"c","name":"b","id":"a","x":1})",
       R"({"id":"a","name":"b","slug":"c","source_type":"d","github_repo_url":"e","github_branch":"f",)"
       R"("default_host":"g","url":"h","region":"i","status":"j","role":"k","dashboard_url":"l"})"},
      {[](const json::Value& v) { ProjectInfo p; EXPECT_TRUE(json::Decode(v, p).ok()); return json::ToJson(p); },
       R"({"id":null})",
       R"({"id":"","name":"","slug":"","source_type":"","github_repo_url":"","github_branch":"",)"
       R"("default_host":"","url":"","region":"","status":"","role":"","dashboard_url":""})"},
      {[](const json::Value& v) { DeploymentInfo d; EXPECT_TRUE(json::Decode(v, d).ok()); return json::ToJson(d); },
       R"({"duration":"i","finished_at":"h","created_at":"g","dashboard_url":"f","url":"e",)"
       R"("trigger":"d","raw_status":"c","status":"b","id":"a"})",
       R"({"id":"a","status":"b","raw_status":"c","trigger":"d","url":"e","dashboard_url":"f",)"
       R"("created_at":"g","finished_at":"h","duration":"i"})"},
      {[](const json::Value& v) { LogsResponse l; EXPECT_TRUE(json::Decode(v, l).ok()); return json::ToJson(l); },
       R"({"lines":["a","b"],"status":"running","complete":true,"offset":9007199254740992})",
       R"({"offset":9007199254740992,"complete":true,"status":"running","lines":["a","b"]})"},
      {[](const json::Value& v) { LogsResponse l; EXPECT_TRUE(json::Decode(v, l).ok()); return json::ToJson(l); },
       R"({"offset":-3})", R"({"offset":-3,"complete":false,"status":"","lines":null})"},
  };
  for (const Case& c : cases) {
    Result<json::Value> v = json::Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in;
    EXPECT_EQ(c.round_trip(*v), c.want);
  }
}

TEST_F(EndpointTest, EverySendsItsMethodPathAndBodyAndDecodesItsAnswer) {
  struct Case {
    Call call;
    std::string method, target;
    std::optional<std::string> want_body;  // nullopt: no body at all
    std::string answer, want;
  } cases[] = {
      {[](const Client& c) { return Show(c.Whoami()); }, "GET", "/api/cli/whoami", std::nullopt,
       R"({"user":"ann","plan":{"name":"pro"},"n":1.50,"z":null,"a":[true]})",
       R"({"a":[true],"n":1.5,"plan":{"name":"pro"},"user":"ann","z":null})"},
      {[](const Client& c) { return Show(c.ListProjects()); }, "GET", "/api/cli/projects",
       std::nullopt, R"({"projects":[{"id":"7","slug":"web"},{"id":"8"}]})",
       json::ToJson(std::vector<ProjectInfo>{{.ID = "7", .Slug = "web"}, {.ID = "8"}})},
      {[](const Client& c) { return Show(c.GetProject("web")); }, "GET", "/api/cli/projects/web",
       std::nullopt, R"({"project":{"id":"7","name":"Web"}})",
       json::ToJson(ProjectInfo{.ID = "7", .Name = "Web"})},
      {[](const Client& c) { return Show(c.CreateProject("web", "next", 3000)); }, "POST",
       "/api/cli/projects", R"({"framework":"next","name":"web","port":3000})",
       R"({"project":{"id":"9"}})", json::ToJson(ProjectInfo{.ID = "9"})},
      {[](const Client& c) { return Show(c.CreateProject("", "", 0)); }, "POST",
       "/api/cli/projects", R"({"name":""})", R"({"project":{"id":"9"}})",
       json::ToJson(ProjectInfo{.ID = "9"})},
      {[](const Client& c) { return Show(c.CreateProject("a<b> ", " ", -1)); }, "POST",
       "/api/cli/projects", R"({"framework":" ","name":"a\u003cb\u003e "})",
       R"({"project":{"id":"9"}})", json::ToJson(ProjectInfo{.ID = "9"})},
      {[](const Client& c) { return Show(c.DeployProject("web")); }, "POST",
       "/api/cli/projects/web/deploy", "{}",
       R"({"deployment":{"id":"d-9","status":"building"},"message":"queued"})",
       json::ToJson(DeployResponse{{.ID = "d-9", .Status = "building"}, "queued"})},
      {[](const Client& c) { return Show(c.ListDeployments("web")); }, "GET",
       "/api/cli/projects/web/deploys", std::nullopt,
       R"({"deployments":[{"id":"d-2"},{"id":"d-1"}]})",
       json::ToJson(std::vector<DeploymentInfo>{{.ID = "d-2"}, {.ID = "d-1"}})},
      {[](const Client& c) { return Show(c.LatestDeployment("web")); }, "GET",
       "/api/cli/projects/web/deploys", std::nullopt,
       R"({"deployments":[{"id":"d-2","status":"running"},{"id":"d-1"}]})",
       json::ToJson(DeploymentInfo{.ID = "d-2", .Status = "running"})},
      {[](const Client& c) { return Show(c.GetLogs("web", "d-1", 0)); }, "GET",
       "/api/cli/projects/web/deploys/d-1/logs?offset=0", std::nullopt,
       R"({"offset":2,"complete":true,"status":"running","lines":["a","b"]})",
       R"({"offset":2,"complete":true,"status":"running","lines":["a","b"]})"},
      {[](const Client& c) { return Show(c.GetLogs("my app", "d/1", -5)); }, "GET",
       "/api/cli/projects/my%20app/deploys/d%2F1/logs?offset=-5", std::nullopt, "{}",
       R"({"offset":0,"complete":false,"status":"","lines":null})"},
      {[](const Client& c) { return Show(c.EnvList("web")); }, "GET",
       "/api/cli/projects/web/env", std::nullopt, R"({"env":{"B":"2","A":"1"}})",
       R"({"A":"1","B":"2"})"},
      {[](const Client& c) { return Show(c.EnvSet("web", {{"K", "v<1>"}, {"A", ""}})); }, "POST",
       "/api/cli/projects/web/env", R"({"vars":{"A":"","K":"v\u003c1\u003e"}})",
       R"({"env":{"A":"","K":"v<1>","Z":"z"}})", R"({"A":"","K":"v\u003c1\u003e","Z":"z"})"},
      {[](const Client& c) { return Show(c.EnvDelete("web", "API_TOKEN")); }, "DELETE",
       "/api/cli/projects/web/env/API_TOKEN", std::nullopt, R"({"env":{}})", "{}"},
      {[](const Client& c) { return Show(c.Rollback("web", "d-1")); }, "POST",
       "/api/cli/projects/web/deploys/d-1/rollback", "{}", R"({"deployment":{"id":"d-3"}})",
       json::ToJson(DeploymentInfo{.ID = "d-3"})},
      {[](const Client& c) { return Show(c.CancelDeployment("web", "d-2")); }, "POST",
       "/api/cli/projects/web/deploys/d-2/cancel", "{}",
       R"({"deployment":{"id":"d-2","raw_status":"CANCELED"}})",
       json::ToJson(DeploymentInfo{.ID = "d-2", .RawStatus = "CANCELED"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    platform_.ClearRequests();
    platform_.On(c.method, c.target, Reply::Json(200, c.answer));
    EXPECT_EQ(c.call(client_), c.want);
    std::vector<RecordedRequest> got = platform_.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].target, c.target);
    if (c.want_body) {
      EXPECT_EQ(got[0].body, *c.want_body);
      EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(c.want_body->size()));
    } else {
      EXPECT_EQ(got[0].body, "");
      EXPECT_EQ(got[0].HeaderCount("Content-Length"), 0u);
    }
  }
}

TEST_F(EndpointTest, ArgumentsBecomeOneEscapedPathSegmentEach) {
  struct Case {
    std::string project, target;
  } cases[] = {
      {"my app/1", "/api/cli/projects/my%20app%2F1"},
      {"\xC3\xA9t\xC3\xA9", "/api/cli/projects/%C3%A9t%C3%A9"},
      {"-._~$&+:=@", "/api/cli/projects/-._~$&+:=@"},
      {"a?b#c%d;e,f", "/api/cli/projects/a%3Fb%23c%25d%3Be%2Cf"},
      {"", "/api/cli/projects/"},
      {"...", "/api/cli/projects/..."},
  };
  for (const Case& c : cases) {
    platform_.ClearRequests();
    platform_.On("GET", c.target, Reply::Json(200, R"({"project":{"id":"1"}})"));
    EXPECT_EQ(Show(client_.GetProject(c.project)), json::ToJson(ProjectInfo{.ID = "1"}));
    ASSERT_EQ(platform_.requests().size(), 1u);
    EXPECT_EQ(platform_.requests()[0].target, c.target);
  }
  platform_.ClearRequests();
  platform_.On("GET", "/api/cli/projects//deploys//logs?offset=9223372036854775807",
               Reply::Json(200, "{}"));
  EXPECT_TRUE(client_.GetLogs("", "", INT64_MAX).ok());
  platform_.On("DELETE", "/api/cli/projects/a%2Fb/env/K%20=1", Reply::Json(200, "{}"));
  EXPECT_TRUE(client_.EnvDelete("a/b", "K =1").ok());
  std::vector<RecordedRequest> got = platform_.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/api/cli/projects//deploys//logs?offset=9223372036854775807");
  EXPECT_EQ(got[1].target, "/api/cli/projects/a%2Fb/env/K%20=1");
}

TEST_F(EndpointTest, DotSegmentsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    Call call;
    std::string want;
  } cases[] = {
      {[](const Client& c) { return Show(c.GetProject("..")); }, R"(invalid project reference "..")"},
      {[](const Client& c) { return Show(c.DeployProject(".")); }, R"(invalid project reference ".")"},
      {[](const Client& c) { return Show(c.ListDeployments("..")); }, R"(invalid project reference "..")"},
      {[](const Client& c) { return Show(c.LatestDeployment(".")); }, R"(invalid project reference ".")"},
      {[](const Client& c) { return Show(c.GetLogs("..", "d-1", 0)); }, R"(invalid project reference "..")"},
      {[](const Client& c) { return Show(c.GetLogs("web", "..", 0)); }, R"(invalid deployment id "..")"},
      {[](const Client& c) { return Show(c.EnvList(".")); }, R"(invalid project reference ".")"},
      {[](const Client& c) { return Show(c.EnvSet("..", {{"K", "v"}})); }, R"(invalid project reference "..")"},
      {[](const Client& c) { return Show(c.EnvDelete("web", "..")); }, R"(invalid variable key "..")"},
      {[](const Client& c) { return Show(c.EnvDelete("web", ".")); }, R"(invalid variable key ".")"},
      {[](const Client& c) { return Show(c.EnvDelete("..", "K")); }, R"(invalid project reference "..")"},
      {[](const Client& c) { return Show(c.Rollback("web", ".")); }, R"(invalid deployment id ".")"},
      {[](const Client& c) { return Show(c.CancelDeployment("..", "d-1")); }, R"(invalid project reference "..")"},
      {[](const Client& c) { return Show(c.CancelDeployment("web", "..")); }, R"(invalid deployment id "..")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(client_), "error: " + c.want);
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(EndpointTest, AnswerShapesThatAreMissingEmptyOrOfTheWrongType) {
  struct Case {
    Call call;
    std::string method, target, answer, want;
  } cases[] = {
      {[](const Client& c) { return Show(c.ListDeployments("w")); }, "GET",
       "/api/cli/projects/w/deploys", R"({"deployments":[]})", "[]"},
      {[](const Client& c) { return Show(c.LatestDeployment("w")); }, "GET",
       "/api/cli/projects/w/deploys", R"({"deployments":[]})", "null"},
      {[](const Client& c) { return Show(c.ListDeployments("w")); }, "GET",
       "/api/cli/projects/w/deploys", "{}", "null"},
      {[](const Client& c) { return Show(c.LatestDeployment("w")); }, "GET",
       "/api/cli/projects/w/deploys", R"({"deployments":null})", "null"},
      {[](const Client& c) { return Show(c.ListProjects()); }, "GET", "/api/cli/projects",
       R"({"Projects":[]})", "[]"},
      {[](const Client& c) { return Show(c.GetProject("w")); }, "GET", "/api/cli/projects/w",
       R"({"project":{"id":7}})",
       "error: json: cannot unmarshal number into field ProjectInfo.project.id of type string"},
      {[](const Client& c) { return Show(c.GetProject("w")); }, "GET", "/api/cli/projects/w",
       R"({"other":1})", json::ToJson(ProjectInfo{})},
      {[](const Client& c) { return Show(c.GetProject("w")); }, "GET", "/api/cli/projects/w",
       R"({"PROJECT":{"ID":"5","Dashboard_URL":"u"}})",
       json::ToJson(ProjectInfo{.ID = "5", .DashboardURL = "u"})},
      {[](const Client& c) { return Show(c.Whoami()); }, "GET", "/api/cli/whoami", "[1]",
       "error: json: cannot unmarshal array into value of type map[string]any"},
      {[](const Client& c) { return Show(c.Whoami()); }, "GET", "/api/cli/whoami", "null", "null"},
      {[](const Client& c) { return Show(c.EnvSet("w", {{"K", "v"}})); }, "POST",
       "/api/cli/projects/w/env", R"({"env":null})", "null"},
      {[](const Client& c) { return Show(c.EnvList("w")); }, "GET", "/api/cli/projects/w/env",
       R"({"env":{"A":1}})",
       "error: json: cannot unmarshal number into field EnvResponse.env of type string"},
      {[](const Client& c) { return Show(c.GetLogs("w", "d", 0)); }, "GET",
       "/api/cli/projects/w/deploys/d/logs?offset=0", R"({"offset":1.5})",
       "error: json: cannot unmarshal number 1.5 into field LogsResponse.offset of type int64"},
      {[](const Client& c) { return Show(c.LatestDeployment("w")); }, "GET",
       "/api/cli/projects/w/deploys", R"({"deployments":{}})",
       "error: json: cannot unmarshal object into field DeploymentListResponse.deployments of "
       "type []DeploymentInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.answer);
    platform_.On(c.method, c.target, Reply::Json(200, c.answer));
    EXPECT_EQ(c.call(client_), c.want);
  }
}

TEST_F(EndpointTest, PlatformFailuresComeBackUnchanged) {
  platform_.On("GET", "/api/cli/projects/w/deploys", Reply::Json(500, R"({"message":"db down"})"));
  platform_.On("POST", "/api/cli/projects/w/deploys/d/rollback", Reply::Json(409, "conflict"));
  EXPECT_EQ(Show(client_.LatestDeployment("w")), "error: API error: db down");
  EXPECT_EQ(Show(client_.Rollback("w", "d")), "error: API error: status code 409");
  EXPECT_EQ(Show(client_.EnvList("unscripted")), "error: API error: not found");
}

}  // namespace
}  // namespace kelvara::api
