// What the server must never do with the user's login, whatever goes wrong: show the
// token, send it to a host it does not belong to, change the credentials file, or let a
// reference climb out of its place in a request path.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "faults/fault_util.h"
#include "support/fake_platform.h"
#include "support/mcp_client.h"
#include "support/test_ca.h"

namespace kelvara::testing {
namespace {

const std::string kToken = "kv_SECRET_4f9a2c77e1";

// Every tool, with arguments that let each one reach the platform.
const std::pair<const char*, const char*> kEveryTool[] = {
    {"whoami", ""},
    {"projects_list", ""},
    {"project_get", R"({"project":"web"})"},
    {"deployments_list", R"({"project":"web"})"},
    {"deployment_logs", R"({"project":"web","deployment_id":"d-1"})"},
    {"env_list", R"({"project":"web"})"},
    {"project_create", R"({"name":"web2"})"},
    {"deploy_project", R"({"project":"web"})"},
    {"env_set", R"({"project":"web","key":"K","value":"v"})"},
    {"env_unset", R"({"project":"web","key":"K"})"},
    {"rollback_deployment", R"({"project":"web","deployment_id":"d-1"})"},
    {"cancel_deployment", R"({"project":"web","deployment_id":"d-1"})"},
};

// Runs every tool once, ends the session, and checks that each answer was an error and
// that `secret` shows nowhere on either output stream.
void EveryToolFailsWithoutShowing(ServerUnderTest& server, const std::string& secret,
                                  const std::string& scenario) {
  for (const auto& [tool, args] : kEveryTool) {
    ToolAnswer a = ParseToolAnswer(server.Call(tool, args));
    EXPECT_TRUE(a.ok && a.is_error) << scenario << ": " << tool << ": " << a.text;
  }
  server.process().CloseStdin();
  EXPECT_EQ(server.process().Wait(), 0) << scenario;
  EXPECT_EQ(server.process().Stdout().find(secret), std::string::npos)
      << scenario << "\n" << server.process().Stdout();
  EXPECT_EQ(server.process().Stderr(), "") << scenario;
}

std::string Credentials(const std::string& origin) { return CredentialsFor(origin, kToken); }

TEST(TokenSecrecy, BadCredentialsFilesNeverShowTheToken) {
  const std::string cases[] = {
      R"({"access_token":")" + kToken + R"(","username":5})",
      R"({"access_token":")" + kToken + R"(")",
      R"({"access_token":)" + kToken + "}",
      R"(["access_token",")" + kToken + R"("])",
      R"({"access_token":")" + kToken + R"("} {"again":")" + kToken + R"("})",
  };
  for (const std::string& file : cases) {
    ServerUnderTest server(file);
    EveryToolFailsWithoutShowing(server, kToken, file);
  }
}

TEST(TokenSecrecy, FailingRequestsNeverShowTheToken) {
  FakePlatform plain;
  plain.SetResponder([](const RecordedRequest& r) -> std::optional<Reply> {
    // The platform's own messages are shown verbatim; these ones do not hold the token.
    if (r.target.find("/deploys") != std::string::npos) return Reply::Json(500, "<html>down</html>");
    if (r.method == "POST") return Reply::Json(403, R"({"message":"forbidden"})");
    return Reply::Json(401, R"({"message":"invalid or expired token"})");
  });
  FakePlatform tls(FakePlatform::Options{.tls = true});
  FakePlatform redirecting;
  redirecting.SetResponder([&plain](const RecordedRequest& r) -> std::optional<Reply> {
    return Reply::Redirect(r.method == "GET" ? 302 : 307, plain.base_url("localhost") + r.target);
  });
  FakePlatform looping;
  looping.SetResponder([](const RecordedRequest& r) -> std::optional<Reply> {
    return Reply::Redirect(308, r.target);
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort());

  const std::pair<std::string, std::string> origins[] = {
      {"refused connection", refused},
      {"unknown certificate authority", tls.base_url()},
      {"error statuses", plain.base_url()},
      {"redirect to another host", redirecting.base_url()},
      {"redirect loop", looping.base_url()},
      {"unsupported scheme", "ftp://127.0.0.1:21"},
  };
  for (const auto& [scenario, origin] : origins) {
    ServerUnderTest server(Credentials(origin));
    EveryToolFailsWithoutShowing(server, kToken, scenario);
  }
  // The redirected requests reached the other host without the token.
  for (const RecordedRequest& r : plain.requests()) {
    if (r.Header("Host").value_or("").rfind("localhost", 0) == 0) {
      EXPECT_EQ(r.HeaderCount("Authorization"), 0u) << r.method << " " << r.target;
    }
  }
  EXPECT_TRUE(tls.requests().empty());
}

TEST(TokenSecrecy, ATokenThatWouldSplitAHeaderIsNeverSent) {
  FakePlatform platform;
  const std::string injected = kToken + "\\r\\nX-Injected: yes";
  ServerUnderTest server(R"({"access_token":")" + injected + R"(","api_base_url":")" +
                         platform.base_url() + "\"}");
  EveryToolFailsWithoutShowing(server, kToken, "token with a line break");
  EXPECT_TRUE(platform.requests().empty());
}

TEST(TokenSecrecy, APasswordInTheOriginIsMasked) {
  const std::string origin = "http://ada:hunter2@127.0.0.1:" + std::to_string(ClosedPort());
  ServerUnderTest server(Credentials(origin));
  ToolAnswer a = ParseToolAnswer(server.Call("whoami"));
  EXPECT_EQ(a.text.find("hunter2"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("ada:***@"), std::string::npos) << a.text;
  EveryToolFailsWithoutShowing(server, "hunter2", "password in the origin");
}

class AuthorizationScope : public ::testing::Test {
 protected:
  // Whether each request the platform saw carried the token, as "METHOD host target".
  std::map<std::string, bool> Carried(const FakePlatform& platform) {
    std::map<std::string, bool> out;
    for (const RecordedRequest& r : platform.requests()) {
      std::string host = r.Header("Host").value_or("?");
      host = host.substr(0, host.find(':'));
      out[r.method + " " + host + " " + r.target] =
          r.Header("Authorization") == "Bearer " + kToken;
    }
    return out;
  }
};

TEST_F(AuthorizationScope, TheTokenFollowsRedirectsOnlyWithinTheFirstHostAndItsSubdomains) {
  FakePlatform p;
  const std::string origin = p.base_url("api.localhost");
  p.On("GET", "/api/cli/whoami", Reply::Redirect(302, p.base_url("eu.api.localhost") + "/r1"));
  p.On("GET", "/r1", Reply::Redirect(302, p.base_url("localhost") + "/r2"));
  p.On("GET", "/r2", Reply::Redirect(302, origin + "/r3"));  // back home: stays dropped
  p.On("GET", "/r3", Reply::Json(200, R"({"user":"ada"})"));
  p.On("GET", "/api/cli/projects", Reply::Redirect(301, p.base_url("xapi.localhost") + "/s1"));
  p.On("GET", "/s1", Reply::Json(200, R"({"projects":[]})"));
  p.On("POST", "/api/cli/projects/web/env", Reply::Redirect(307, p.base_url("localhost") + "/t1"));
  p.On("POST", "/t1", Reply::Json(200, R"({"env":{"K":"v"}})"));
  ServerUnderTest server(Credentials(origin));
  EXPECT_EQ(server.Call("whoami"), ToolWire("1", R"({\n  \"user\": \"ada\"\n})"));
  EXPECT_EQ(server.Call("projects_list"), ToolWire("2", "[]"));
  EXPECT_EQ(ParseToolAnswer(server.Call("env_set", R"({"project":"web","key":"K","value":"v"})")).text,
            "K saved (1 variables total). Changes apply on the next deployment.");
  EXPECT_EQ(Carried(p), (std::map<std::string, bool>{
                            {"GET api.localhost /api/cli/whoami", true},
                            {"GET eu.api.localhost /r1", true},
                            {"GET localhost /r2", false},
                            {"GET api.localhost /r3", false},
                            {"GET api.localhost /api/cli/projects", true},
                            {"GET xapi.localhost /s1", false},
                            {"POST api.localhost /api/cli/projects/web/env", true},
                            {"POST localhost /t1", false},
                        }));
  // A 307 keeps the body while it drops the token.
  EXPECT_EQ(p.requests().back().body, R"({"vars":{"K":"v"}})");
}

TEST_F(AuthorizationScope, TheTokenIsNeverSentOverPlainHttpOnceTheChainBeganOnHttps) {
  FakePlatform secure(FakePlatform::Options{.tls = true});
  FakePlatform plain;
  secure.On("GET", "/api/cli/whoami",
            Reply::Redirect(302, plain.base_url("api.localhost") + "/api/cli/whoami"));
  plain.On("GET", "/api/cli/whoami", Reply::Json(200, R"({"user":"ada"})"));
  ServerUnderTest server(Credentials(secure.base_url("api.localhost")),
                         {{"SSL_CERT_FILE", GetTestCa().ca_file}});
  EXPECT_EQ(server.Call("whoami"), ToolWire("1", R"({\n  \"user\": \"ada\"\n})"));
  EXPECT_EQ(Carried(secure), (std::map<std::string, bool>{{"GET api.localhost /api/cli/whoami", true}}));
  EXPECT_EQ(Carried(plain), (std::map<std::string, bool>{{"GET api.localhost /api/cli/whoami", false}}));
}

// Everything that identifies a file's state: any write, rename or re-creation changes one.
struct FileState {
  std::string content;
  ino_t inode = 0;
  mode_t mode = 0;
  timespec mtime{}, ctime{};

  static FileState Of(const std::string& path) {
    FileState s;
    std::ifstream f(path, std::ios::binary);
    std::ostringstream buf;
    buf << f.rdbuf();
    s.content = buf.str();
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    s.inode = st.st_ino;
    s.mode = st.st_mode;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
  }
  bool operator==(const FileState& o) const {
    return content == o.content && inode == o.inode && mode == o.mode &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CredentialsFile, IsNeverModifiedByASessionOfEveryTool) {
  FakePlatform platform;
  platform.SetResponder([](const RecordedRequest& r) -> std::optional<Reply> {
    if (r.target.find("/deploys") != std::string::npos && r.method == "GET" &&
        r.target.find("/logs") == std::string::npos) {
      return Reply::Json(200, R"({"deployments":[{"id":"d-2","status":"building"},)"
                              R"({"id":"d-1","status":"running"},{"id":"d-0","status":"running"}]})");
    }
    return Reply::Json(200, R"({"project":{"id":"1"},"deployment":{"id":"d-3"},"env":{},"lines":[]})");
  });
  ServerUnderTest server(Credentials(platform.base_url()));
  const std::string path = server.credentials_path();
  const std::string legacy = server.home().WriteFile(".config/zandrel/credentials.json",
                                                     CredentialsFor("http://legacy.invalid"));
  ::chmod(path.c_str(), 0600);
  // A time long past, so a rewrite within the same clock tick could not go unnoticed.
  const timespec past[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  const FileState before = FileState::Of(path);
  const FileState legacy_before = FileState::Of(legacy);
  const std::vector<std::string> tree_before = Tree(server.home().path());

  for (int round = 0; round < 2; ++round) {
    for (const auto& [tool, args] : kEveryTool) {
      ToolAnswer a = ParseToolAnswer(server.Call(tool, args));
      EXPECT_TRUE(a.ok) << tool;
      EXPECT_EQ(a.text.find("not logged in"), std::string::npos) << tool << ": " << a.text;
    }
  }
  server.process().CloseStdin();
  EXPECT_EQ(server.process().Wait(), 0);

  EXPECT_TRUE(FileState::Of(path) == before);
  EXPECT_TRUE(FileState::Of(legacy) == legacy_before);
  EXPECT_EQ(Tree(server.home().path()), tree_before);
}

TEST(DotSegments, AreRefusedInEveryPathArgumentBeforeAnythingIsSent) {
  FakePlatform platform;
  ServerUnderTest server(Credentials(platform.base_url()));
  const std::pair<std::string, std::string> cases[] = {
      // tool and arguments, the error text
      {R"(project_get {"project":".."})", R"(invalid project reference "..")"},
      {R"(project_get {"project":" . "})", R"(invalid project reference ".")"},
      {R"(deployments_list {"project":"\u3000..\t"})", R"(invalid project reference "..")"},
      {R"(deployment_logs {"project":"..","deployment_id":"d"})", R"(invalid project reference "..")"},
      {R"(deployment_logs {"project":"web","deployment_id":" .. "})", R"(invalid deployment id "..")"},
      {R"(env_list {"project":"."})", R"(invalid project reference ".")"},
      {R"(deploy_project {"project":".."})", R"(invalid project reference "..")"},
      {R"(env_set {"project":"..","key":"K","value":"v"})", R"(invalid project reference "..")"},
      {R"(env_unset {"project":"web","key":".."})", R"(invalid variable key "..")"},
      {R"(env_unset {"project":"web","key":" . "})", R"(invalid variable key ".")"},
      {R"(rollback_deployment {"project":"web","deployment_id":".."})", R"(invalid deployment id "..")"},
      {R"(cancel_deployment {"project":"web","deployment_id":"."})", R"(invalid deployment id ".")"},
  };
  for (const auto& [call, want] : cases) {
    const size_t blank = call.find(' ');
    ToolAnswer a = ParseToolAnswer(server.Call(call.substr(0, blank), call.substr(blank + 1)));
    EXPECT_TRUE(a.is_error) << call;
    EXPECT_EQ(a.text, want) << call;
  }
  EXPECT_TRUE(platform.requests().empty());

  // Look-alikes are sent, each as one escaped segment.
  const std::pair<std::string, std::string> sent[] = {
      {R"(project_get {"project":"../admin"})", "GET /api/cli/projects/..%2Fadmin"},
      {R"(project_get {"project":"%2e%2e"})", "GET /api/cli/projects/%252e%252e"},
      {R"(project_get {"project":"..."})", "GET /api/cli/projects/..."},
      {R"(env_unset {"project":"web","key":"a/../b"})", "DELETE /api/cli/projects/web/env/a%2F..%2Fb"},
      {R"(deployment_logs {"project":"web","deployment_id":"..\\.."})",
       "GET /api/cli/projects/web/deploys/..%5C../logs?offset=0"},
  };
  for (const auto& [call, want] : sent) {
    platform.ClearRequests();
    const size_t blank = call.find(' ');
    (void)server.Call(call.substr(0, blank), call.substr(blank + 1));
    std::vector<RecordedRequest> seen = platform.requests();
    ASSERT_EQ(seen.size(), 1u) << call;
    EXPECT_EQ(seen[0].method + " " + seen[0].target, want);
  }
}

}  // namespace
}  // namespace kelvara::testing
