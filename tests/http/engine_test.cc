#include "http/engine.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http/http_test_util.h"
#include "support/fake_platform.h"
#include "support/test_ca.h"

namespace kelvara::http {
namespace {

using testing::Fault;
using testing::FakePlatform;
using testing::Headers;
using testing::RecordedRequest;
using testing::Reply;

// Every test starts without proxies, so that requests to *.localhost go direct even on
// machines where a proxy is configured.
class EngineTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                 {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                 {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt},
                 {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}};
  FakePlatform fp_;
};

Headers HeadersOtherThanHost(const RecordedRequest& r) {
  Headers out;
  for (const auto& h : r.headers) {
    if (h.first != "Host") out.push_back(h);
  }
  return out;
}

TEST_F(EngineTest, GetSendsTheCallersHeadersAndNoneOfLibcurlsOwn) {
  fp_.On("GET", "/api/cli/whoami", Reply::Json(200, R"({"user":"ada"})"));
  Fetched f = Get(fp_.base_url() + "/api/cli/whoami", {{"Authorization", "Bearer tok"},
                                                       {"Content-Type", "application/json"},
                                                       {"Accept", "application/json"}});
  ASSERT_TRUE(f.result.ok()) << f.result.error().message();
  EXPECT_EQ(f.result->status, 200);
  EXPECT_FALSE(f.result->body_error.has_value());
  EXPECT_EQ(f.body, R"({"user":"ada"})");

  ASSERT_EQ(fp_.requests().size(), 1u);
  const RecordedRequest r = fp_.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(fp_.port()));
  // Names as received, grouped alphabetically by the fake.
  EXPECT_EQ(HeadersOtherThanHost(r), (Headers{{"Accept", "application/json"},
                                              {"Accept-Encoding", "gzip"},
                                              {"Authorization", "Bearer tok"},
                                              {"Content-Type", "application/json"}}));
  EXPECT_EQ(r.body, "");
}

TEST_F(EngineTest, BodiesGoOutWithTheirLengthAndBodylessRequestsWithoutOne) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> content_length;
  };
  const Case cases[] = {
      {"POST", R"({"name":"web"})", "14"},
      {"POST", std::nullopt, "0"},
      {"POST", "", "0"},
      {"DELETE", std::nullopt, std::nullopt},
      {"GET", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body.value_or("(none)"));
    fp_.ClearRequests();
    Fetched f = Fetch(Request{c.method, fp_.base_url() + "/b", {}, c.body});
    ASSERT_TRUE(f.result.ok()) << f.result.error().message();
    EXPECT_EQ(f.result->status, 404);
    EXPECT_EQ(f.body, R"({"message":"not found"})");
    const RecordedRequest r = fp_.requests().at(0);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.body, c.body.value_or(""));
    EXPECT_EQ(r.Header("Content-Length"), c.content_length);
    EXPECT_EQ(r.HeaderCount("Content-Type"), 0u);
    EXPECT_EQ(r.HeaderCount("Expect"), 0u);
  }
}

TEST_F(EngineTest, PathAndQueryGoOutExactlyAsBuilt) {
  for (const std::string target :
       {"/api/cli/projects/my%20app%2F1", "//api/cli/projects/", "/a/../b/./c",
        "/api/cli/projects/web/deploys/d-1/logs?offset=0"}) {
    fp_.ClearRequests();
    Fetched f = Get(fp_.base_url() + target);
    ASSERT_TRUE(f.result.ok()) << f.result.error().message();
    EXPECT_EQ(fp_.requests().at(0).target, target);
  }
}

TEST_F(EngineTest, SequentialRequestsReuseOneConnectionUntilTheServerClosesIt) {
  FakePlatform tls(FakePlatform::Options{.tls = true});
  ScopedEnv ca{{"SSL_CERT_FILE", testing::GetTestCa().ca_file}};
  for (FakePlatform* server : {&fp_, &tls}) {
    SCOPED_TRACE(server->base_url());
    server->On("GET", "/x", Reply::Json(200, "{}"));
    for (int i = 0; i < 5; ++i) {
      Fetched f = Get(server->base_url() + "/x");
      ASSERT_TRUE(f.result.ok()) << f.result.error().message();
    }
    server->DropConnections();
    Fetched after = Get(server->base_url() + "/x");
    ASSERT_TRUE(after.result.ok()) << after.result.error().message();

    const std::vector<RecordedRequest> log = server->requests();
    ASSERT_EQ(log.size(), 6u);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(log[i].connection, log[0].connection);
    EXPECT_NE(log[5].connection, log[0].connection);
  }
}

TEST_F(EngineTest, SlowRequestDoesNotHoldUpOthersToTheSameHost) {
  ScopedEnv ca{{"SSL_CERT_FILE", testing::GetTestCa().ca_file}};
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    std::thread slow;
    std::future<Fetched> fast;
    std::future_status fast_status;
    {
      FakePlatform server(FakePlatform::Options{.tls = tls});
      Reply hang;
      hang.fault = Fault::kHang;
      server.On("GET", "/hang", hang);
      server.On("GET", "/fast", Reply::Json(200, "{}"));
      slow = std::thread([url = server.base_url() + "/hang"] { (void)Get(url); });
      while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      fast = std::async(std::launch::async, [url = server.base_url() + "/fast"] { return Get(url); });
      fast_status = fast.wait_for(std::chrono::seconds(5));
    }  // the server's end releases the hanging request
    slow.join();
    ASSERT_EQ(fast_status, std::future_status::ready);
    Fetched f = fast.get();
    ASSERT_TRUE(f.result.ok()) << f.result.error().message();
    EXPECT_EQ(f.result->status, 200);
  }
}

TEST_F(EngineTest, LargeAndTrickledBodiesArriveWhole) {
  std::string large(3 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i * 7 % 26);
  fp_.On("GET", "/large", Reply::Json(200, large));
  Reply trickled = Reply::Json(200, R"({"lines":["a","b"]})");
  trickled.trickle = std::chrono::milliseconds(2);
  fp_.On("GET", "/trickled", trickled);

  Fetched f = Get(fp_.base_url() + "/large");
  ASSERT_TRUE(f.result.ok()) << f.result.error().message();
  EXPECT_TRUE(f.body == large) << "got " << f.body.size() << " bytes";
  Fetched t = Get(fp_.base_url() + "/trickled");
  ASSERT_TRUE(t.result.ok()) << t.result.error().message();
  EXPECT_EQ(t.body, R"({"lines":["a","b"]})");
}

TEST_F(EngineTest, GzipBodiesArriveUnpacked) {
  static const char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x2d\x4e\x2d\x52\xb2\x52\x4a\x4c\x49"
      "\x54\xaa\x05\x00\xb5\x06\x5d\xb8\x0e\x00\x00\x00";
  Reply reply = Reply::Json(200, std::string(kGzip, sizeof kGzip - 1));
  reply.headers.emplace_back("Content-Encoding", "gzip");
  fp_.On("GET", "/z", reply);
  Fetched f = Get(fp_.base_url() + "/z");
  ASSERT_TRUE(f.result.ok()) << f.result.error().message();
  EXPECT_EQ(f.body, R"({"user":"ada"})");
}

TEST_F(EngineTest, SinkThatStopsGetsNoMoreBytes) {
  fp_.On("GET", "/big", Reply::Json(200, std::string(4 << 20, 'x')));
  int calls = 0;
  Result<Response> r = Do(Request{"GET", fp_.base_url() + "/big", {}, std::nullopt},
                          [&calls](std::string_view) {
                            ++calls;
                            return false;
                          });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->body_error.has_value());
  EXPECT_EQ(calls, 1);
}

TEST_F(EngineTest, BodyFailuresAfterTheHeadersKeepTheStatus) {
  struct Case {
    Fault fault;
    std::string cause;
  };
  for (const Case& c : {Case{Fault::kCloseEarly, "unexpected EOF"},
                        Case{Fault::kReset, "connection reset by peer"}}) {
    SCOPED_TRACE(c.cause);
    Reply reply = Reply::Json(200, R"({"projects":[{"id":"1"}]})");
    reply.fault = c.fault;
    reply.fault_after = 5;
    fp_.On("GET", "/cut", reply);
    Fetched f = Get(fp_.base_url() + "/cut");
    ASSERT_TRUE(f.result.ok()) << f.result.error().message();
    EXPECT_EQ(f.result->status, 200);
    ASSERT_TRUE(f.result->body_error.has_value());
    EXPECT_EQ(f.result->body_error->message(), c.cause);
    EXPECT_EQ(f.body, R"({"pro)");
  }
}

TEST_F(EngineTest, ErrorsNameTheMethodAndTheUrlWithItsPasswordMasked) {
  struct Case {
    std::string method;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"GET", "http://127.0.0.1:1/api/cli/whoami",
       R"(Get "http://127.0.0.1:1/api/cli/whoami": connect: connection refused)"},
      {"POST", "http://ada:s3cret@127.0.0.1:1/p",
       R"(Post "http://ada:***@127.0.0.1:1/p": connect: connection refused)"},
      {"DELETE", "ftp://files.example/x",
       R"(Delete "ftp://files.example/x": unsupported protocol scheme "ftp")"},
      {"GET", "api.kelvara.com/api/cli/whoami",
       R"(Get "api.kelvara.com/api/cli/whoami": unsupported protocol scheme "")"},
      {"GET", "http:///api/cli/whoami", R"(Get "http:///api/cli/whoami": http: no Host in request URL)"},
      {"GET", "http://no such host/x", R"(parse "http://no such host/x": invalid character " " in host name)"},
      {"GET", "http://host.invalid/x",
       R"(Get "http://host.invalid/x": lookup host.invalid: no such host)"},
  };
  for (const Case& c : cases) {
    Fetched f = Fetch(Request{c.method, c.url, {}, std::nullopt});
    ASSERT_FALSE(f.result.ok()) << c.url;
    EXPECT_EQ(f.result.error().message(), c.error);
  }
}

TEST_F(EngineTest, ConnectionClosedWithoutAnswerIsEof) {
  Reply reply;
  reply.fault = Fault::kNoAnswer;
  fp_.On("POST", "/quiet", reply);
  Fetched f = Fetch(Request{"POST", fp_.base_url() + "/quiet", {}, "{}"});
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().message(), "Post \"" + fp_.base_url() + "/quiet\": EOF");
}

TEST_F(EngineTest, HeaderValueWithALineBreakIsRefusedWithoutShowingIt) {
  Fetched f = Get(fp_.base_url() + "/x", {{"Authorization", "Bearer tok\r\nX-Evil: 1"}});
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().message(),
            "Get \"" + fp_.base_url() + "/x\": net/http: invalid header field value for \"Authorization\"");
  EXPECT_TRUE(fp_.requests().empty());
}

TEST_F(EngineTest, HttpsIsTrustedThroughSslCertFileOnly) {
  FakePlatform tls(FakePlatform::Options{.tls = true});
  tls.On("GET", "/s", Reply::Json(200, "{}"));
  {
    ScopedEnv ca{{"SSL_CERT_FILE", testing::GetTestCa().ca_file}};
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      Fetched f = Get(tls.base_url(host) + "/s");
      ASSERT_TRUE(f.result.ok()) << f.result.error().message();
      EXPECT_EQ(f.body, "{}");
    }
  }
  Fetched f = Get(tls.base_url() + "/s");
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().message(),
            "Get \"" + tls.base_url() +
                "/s\": tls: certificate verify failed: unable to get local issuer certificate");
}

TEST_F(EngineTest, SslCertDirReplacesTheCaDirectoriesAndAMissingCertFileIsSkipped) {
  FakePlatform tls(FakePlatform::Options{.tls = true});
  tls.On("GET", "/s", Reply::Json(200, "{}"));
  ScopedEnv missing{{"SSL_CERT_FILE", "/nonexistent/ca.pem"}};
  {
    ScopedEnv dir{{"SSL_CERT_DIR", "/nonexistent:" + testing::GetTestCa().ca_dir}};
    Fetched f = Get(tls.base_url() + "/s");
    ASSERT_TRUE(f.result.ok()) << f.result.error().message();
  }
  Fetched f = Get(tls.base_url() + "/s");
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().message(),
            "Get \"" + tls.base_url() +
                "/s\": tls: certificate verify failed: unable to get local issuer certificate");
}

TEST_F(EngineTest, ProxiesComeFromTheEnvironmentPerRequest) {
  // The fake doubles as a forward proxy: it sees the absolute URL as the target.
  fp_.On("GET", "http://api.localhost:1/via", Reply::Json(200, R"("proxied")"));
  fp_.On("GET", "/direct", Reply::Json(200, R"("direct")"));
  ScopedEnv proxy{{"HTTP_PROXY", "127.0.0.1:" + std::to_string(fp_.port())},
                  {"NO_PROXY", "skip.localhost"}};

  EXPECT_EQ(Get("http://api.localhost:1/via").body, R"("proxied")");
  // Loopback addresses and NO_PROXY entries go direct.
  EXPECT_EQ(Get(fp_.base_url() + "/direct").body, R"("direct")");
  EXPECT_EQ(Get(fp_.base_url("skip.localhost") + "/direct").body, R"("direct")");
  const std::vector<RecordedRequest> log = fp_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "http://api.localhost:1/via");
}

TEST_F(EngineTest, ProxyFailuresNeverShowTheProxyOrItsPassword) {
  // cpp-httplib refuses CONNECT with 400, as a proxy refusing the tunnel would.
  ScopedEnv refusing{{"HTTPS_PROXY", "http://ada:pw@127.0.0.1:" + std::to_string(fp_.port())}};
  Fetched refused = Get("https://api.localhost:1/x");
  ASSERT_FALSE(refused.result.ok());
  EXPECT_EQ(refused.result.error().message(), R"(Get "https://api.localhost:1/x": Bad Request)");

  ScopedEnv closed{{"HTTPS_PROXY", "http://ada:pw@127.0.0.1:1"}};
  Fetched down = Get("https://api.localhost:1/x");
  ASSERT_FALSE(down.result.ok());
  EXPECT_EQ(down.result.error().message(),
            R"(Get "https://api.localhost:1/x": proxyconnect tcp: connect: connection refused)");
}

}  // namespace
}  // namespace kelvara::http
