#include "api/client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "auth/scoped_env.h"
#include "auth/store.h"
#include "support/fake_platform.h"
#include "wire_capture.h"

namespace kelvara::api {

// Reaches the private request routine.
struct ClientTestPeer {
  static Status Do(const Client& c, std::string_view method, std::string_view path,
                   const std::optional<std::string>& body, const Client::Destination& out) {
    return c.doRequest(method, path, body, out);
  }
};

namespace {

using kelvara::testing::FakePlatform;
using kelvara::testing::Fault;
using kelvara::testing::RecordedRequest;
using kelvara::testing::Reply;
using kelvara::test_env::ScopedEnv;

constexpr char kToken[] = "tok-Secret-7f3a";

// Requests to the loopback platform must not wander off to a proxy configured on the host.
class ClientTest : public ::testing::Test {
 protected:
  ScopedEnv no_proxy1_{"HTTP_PROXY", std::nullopt}, no_proxy2_{"http_proxy", std::nullopt},
      no_proxy3_{"HTTPS_PROXY", std::nullopt}, no_proxy4_{"https_proxy", std::nullopt};
  FakePlatform platform_;
  Client client_ = NewClient(platform_.base_url(), kToken);

  Status Get(std::string_view path, json::Value* out) {
    return ClientTestPeer::Do(client_, "GET", path, std::nullopt,
                              out ? Client::Into(*out) : Client::Destination());
  }
  RecordedRequest OnlyRequest() {
    std::vector<RecordedRequest> got = platform_.requests();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? RecordedRequest{} : got[0];
  }
};

TEST_F(ClientTest, StatusAndBodyDecideBetweenTheValueAndTheErrorText) {
  struct Case {
    int status;
    std::string body;
    std::string want_error;  // "" for success
    json::Value want = {};   // the decoded value on success
  } cases[] = {
      {200, R"({"a":1})", "", json::Object{{"a", 1}}},
      {200, "\n [1,2] {\"b\":2} trailing <html>", "", json::Array{1, 2}},
      {201, R"("text")", "", "text"},
      {399, "null", "", nullptr},
      {204, "", "EOF"},
      {200, " \r\n\t", "EOF"},
      {200, R"({"a":)", "unexpected EOF"},
      {200, "<html>", "invalid character '<' looking for beginning of value"},
      {400, R"({"message":"bad request"})", "API error: bad request"},
      {404, R"({"message":"project not found","code":"x"})", "API error: project not found"},
      {401, R"({"Message":"token expired"})", "API error: token expired"},
      {403, R"({"MESSAGE":"a <b> & \"c\" \u00e9"})", "API error: a <b> & \"c\" \xC3\xA9"},
      {409, R"({"message":"first","message":"last"})", "API error: last"},
      {422, R"({"message":"one"} {"message":"two"})", "API error: one"},
      {500, "<html><body>Internal Server Error</body></html>", "API error: status code 500"},
      {500, R"({"message":""})", "API error: status code 500"},
      {500, R"({"message":42})", "API error: status code 500"},
      {500, R"({"error":"x"})", "API error: status code 500"},
      {500, R"(["message"])", "API error: status code 500"},
      {500, "null", "API error: status code 500"},
      {503, "", "API error: status code 503"},
      {502, R"({"message":"cut)", "API error: status code 502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    platform_.On("GET", "/api/cli/x", Reply::Json(c.status, c.body));
    json::Value got = "untouched";
    Status st = Get("/api/cli/x", &got);
    if (c.want_error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(got, c.want);
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.want_error);
    }
  }
}

TEST_F(ClientTest, WithoutADestinationSuccessIsEnoughAndFailuresStillReadTheMessage) {
  platform_.On("GET", "/ok", Reply::Json(200, "not json at all"));
  platform_.On("GET", "/gone", Reply::Json(410, R"({"message":"deleted"})"));
  EXPECT_TRUE(Get("/ok", nullptr).ok());
  Status st = Get("/gone", nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "API error: deleted");
}

TEST_F(ClientTest, RequestsCarryTheThreeHeadersAndTheBodyWithItsLength) {
  platform_.On("GET", "/api/cli/whoami", Reply::Json(200, "{}"));
  platform_.On("POST", "/api/cli/projects", Reply::Json(200, "{}"));
  platform_.On("DELETE", "/api/cli/projects/p/env/K", Reply::Json(200, "{}"));
  json::Value out;
  ASSERT_TRUE(Get("/api/cli/whoami", &out).ok());
  const std::string body = R"({"name":"caf\u00e9 \u003cx\u003e"})";
  ASSERT_TRUE(ClientTestPeer::Do(client_, "POST", "/api/cli/projects", body, Client::Into(out)).ok());
  ASSERT_TRUE(ClientTestPeer::Do(client_, "DELETE", "/api/cli/projects/p/env/K", std::nullopt,
                                 Client::Into(out)).ok());

  std::vector<RecordedRequest> got = platform_.requests();
  ASSERT_EQ(got.size(), 3u);
  for (const RecordedRequest& r : got) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    for (const char* name : {"Authorization", "Content-Type", "Accept"}) {
      EXPECT_EQ(r.HeaderCount(name), 1u) << name;
    }
  }
  EXPECT_EQ(got[0].HeaderCount("Content-Length"), 0u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[1].Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(got[1].body, body);
  EXPECT_EQ(got[2].HeaderCount("Content-Length"), 0u);
  EXPECT_EQ(got[2].body, "");
}

TEST(ClientWire, HeadersGoOutInOrderAndTheBodyByteForByte) {
  WireCapture wire(R"({"ok":true})");
  Client client = NewClient(wire.base_url(), kToken);
  json::Value out;
  ASSERT_TRUE(ClientTestPeer::Do(client, "POST", "/api/cli/projects/web/deploy", "{}",
                                 Client::Into(out)).ok());
  const std::string& req = wire.request();
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = req.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(req.substr(at, end - at));
    if (end == at) break;
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "POST /api/cli/projects/web/deploy HTTP/1.1");
  std::vector<std::string> ours;
  for (const std::string& l : lines) {
    for (const char* name : {"Authorization:", "Content-Type:", "Accept:"}) {
      if (l.rfind(name, 0) == 0) ours.push_back(l);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{std::string("Authorization: Bearer ") + kToken,
                                            "Content-Type: application/json",
                                            "Accept: application/json"}));
  EXPECT_NE(req.find("\r\nContent-Length: 2\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.substr(req.size() - 6), "\r\n\r\n{}");
}

TEST_F(ClientTest, TheUrlIsTheOriginFollowedDirectlyByThePath) {
  struct Case {
    std::string origin_suffix, path, want_target;
  } cases[] = {
      {"", "/api/cli/whoami", "/api/cli/whoami"},
      {"/prefix/v2", "/api/cli/whoami", "/prefix/v2/api/cli/whoami"},
      {"/", "/api/cli/whoami", "//api/cli/whoami"},
      {"", "/api/cli/projects/a/../b/./c?offset=0", "/api/cli/projects/a/../b/./c?offset=0"},
  };
  for (const Case& c : cases) {
    platform_.ClearRequests();
    platform_.On("GET", c.want_target, Reply::Json(200, "{}"));
    Client client = NewClient(platform_.base_url() + c.origin_suffix, kToken);
    json::Value out;
    Status st = ClientTestPeer::Do(client, "GET", c.path, std::nullopt, Client::Into(out));
    EXPECT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(OnlyRequest().target, c.want_target);
  }
}

TEST_F(ClientTest, TransportFailuresAreTheEnginesErrorsAndNeverShowTheToken) {
  struct Case {
    std::string origin, want_prefix;
  } cases[] = {
      {"api.kelvara.invalid", R"(Get "api.kelvara.invalid/api/cli/whoami": unsupported protocol scheme "")"},
      {"http://127.0.0.1:1", R"(Get "http://127.0.0.1:1/api/cli/whoami": )"},
      {"http://user:pw@127.0.0.1:1", R"(Get "http://user:***@127.0.0.1:1/api/cli/whoami": )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    json::Value out;
    Status st = ClientTestPeer::Do(NewClient(c.origin, kToken), "GET", "/api/cli/whoami",
                                   std::nullopt, Client::Into(out));
    ASSERT_FALSE(st.ok());
    // Passed on exactly as the engine words it.
    Result<http::Response> direct = http::Do(
        http::Request{"GET", c.origin + "/api/cli/whoami", {}, std::nullopt}, nullptr);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(st.error().message(), direct.error().message());
    EXPECT_EQ(st.error().message().substr(0, c.want_prefix.size()), c.want_prefix);
    EXPECT_EQ(st.error().message().find(kToken), std::string::npos);
  }

  // A token that cannot be a header value is refused before anything is sent.
  Client bad = NewClient(platform_.base_url(), "tok\r\nX-Injected: 1");
  json::Value out;
  Status st = ClientTestPeer::Do(bad, "GET", "/api/cli/whoami", std::nullopt, Client::Into(out));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().find("tok"), std::string::npos) << st.error().message();
  EXPECT_EQ(st.error().message().find("Injected"), std::string::npos) << st.error().message();
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(ClientTest, ABodyThatBreaksOffMattersOnlyBeforeTheFirstValueEnds) {
  const std::string full = R"({"a":"complete"})";
  struct Case {
    Fault fault;
    size_t after;
    std::string want_error;
  } cases[] = {
      {Fault::kCloseEarly, 6, "unexpected EOF"},
      {Fault::kReset, 6, "connection reset by peer"},
      {Fault::kCloseEarly, full.size(), ""},
      {Fault::kReset, full.size(), ""},
  };
  for (const Case& c : cases) {
    Reply reply = Reply::Json(200, full + std::string(100, ' ') + "[tail]");
    reply.fault = c.fault;
    reply.fault_after = c.after;
    platform_.On("GET", "/cut", reply);
    json::Value out;
    Status st = Get("/cut", &out);
    if (c.want_error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(out, (json::Object{{"a", "complete"}}));
    } else {
      ASSERT_FALSE(st.ok()) << c.after;
      EXPECT_EQ(st.error().message(), c.want_error);
    }
  }
}

TEST_F(ClientTest, AnswersWithTextAfterTheValueLeaveTheConnectionReusable) {
  platform_.On("GET", "/a", Reply::Json(200, R"({"n":1})" + std::string(8000, 'x')));
  platform_.On("GET", "/b", Reply::Json(404, R"({"message":"no"})" + std::string(8000, 'y')));
  json::Value out;
  ASSERT_TRUE(Get("/a", &out).ok());
  EXPECT_FALSE(Get("/b", &out).ok());
  ASSERT_TRUE(Get("/a", &out).ok());
  std::vector<RecordedRequest> got = platform_.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].connection, got[1].connection);
  EXPECT_EQ(got[1].connection, got[2].connection);
}

TEST(NewClient, EmptyOriginMeansTheDefaultAndAnyOtherIsKeptVerbatim) {
  EXPECT_EQ(DefaultBaseURL.substr(0, 8), "https://");
  EXPECT_NE(DefaultBaseURL.back(), '/');
  EXPECT_EQ(NewClient("", "t").BaseURL(), DefaultBaseURL);
  for (const char* origin : {"https://eu.example/", " https://x.example", "ftp://h"}) {
    Client c = NewClient(origin, "t");
    EXPECT_EQ(c.BaseURL(), origin);
    EXPECT_EQ(c.Token(), "t");
  }
}

// A configuration directory of its own, named by XDG_CONFIG_HOME while the test runs.
class FromStoreTest : public ClientTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvara-api-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    xdg_.emplace("XDG_CONFIG_HOME", base_);
  }
  void TearDown() override {
    xdg_.reset();
    ASSERT_EQ(std::system(("rm -rf '" + base_ + "'").c_str()), 0);
  }
  void WriteCredentials(const std::string& json) {
    ::mkdir((base_ + "/kelvara").c_str(), 0700);
    std::ofstream(base_ + "/kelvara/credentials.json") << json;
  }
  std::string base_;
  std::optional<ScopedEnv> xdg_;
};

TEST_F(FromStoreTest, TheStoredOriginAndTokenMakeTheClient) {
  WriteCredentials(R"({"access_token":"stored-tok","username":"ann","api_base_url":")" +
                   platform_.base_url() + R"(/pfx"})");
  Result<Client> client = NewClientFromStore();
  ASSERT_TRUE(client.ok()) << client.error().message();
  EXPECT_EQ(client->BaseURL(), platform_.base_url() + "/pfx");
  platform_.On("GET", "/pfx/api/cli/whoami", Reply::Json(200, R"({"user":"ann"})"));
  ASSERT_TRUE(client->Whoami().ok());
  EXPECT_EQ(OnlyRequest().Header("Authorization"), "Bearer stored-tok");

  WriteCredentials(R"({"access_token":"","api_base_url":""})");
  client = NewClientFromStore();
  ASSERT_TRUE(client.ok()) << client.error().message();
  EXPECT_EQ(client->BaseURL(), DefaultBaseURL);
  EXPECT_EQ(client->Token(), "");
}

TEST_F(FromStoreTest, TheStoresErrorsComeBackUnchanged) {
  Result<Client> client = NewClientFromStore();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(), "no credentials found");
  EXPECT_TRUE(client.error().Is(auth::ErrNoCredentials()));

  WriteCredentials(R"({"access_token":["x"]})");
  client = NewClientFromStore();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(),
            "json: cannot unmarshal array into field Credential.access_token of type string");
}

}  // namespace
}  // namespace kelvara::api
