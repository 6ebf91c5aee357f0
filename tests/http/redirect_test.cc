#include <gtest/gtest.h>

#include "http/engine.h"
#include "http/http_test_util.h"
#include "support/fake_platform.h"
#include "support/test_ca.h"

namespace kelvara::http {
namespace {

using testing::FakePlatform;
using testing::RecordedRequest;
using testing::Reply;

class RedirectTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                 {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                 {"SSL_CERT_FILE", testing::GetTestCa().ca_file}};
  FakePlatform plain_;
  FakePlatform tls_{FakePlatform::Options{.tls = true}};
};

TEST_F(RedirectTest, CredentialsFollowOnlyToTheFirstHostAndItsSubdomainsOverHttps) {
  enum Server { kPlain, kTls };
  struct Hop {
    Server server;
    std::string host;
    bool credentials;  // whether Authorization and Cookie arrive at this hop
  };
  struct Case {
    std::string name;
    std::vector<Hop> hops;
  };
  const Case cases[] = {
      {"same host", {{kPlain, "localhost", true}, {kPlain, "localhost", true}}},
      {"sub-domains",
       {{kPlain, "localhost", true}, {kPlain, "api.localhost", true},
        {kPlain, "eu.api.localhost", true}}},
      {"other host", {{kPlain, "localhost", true}, {kPlain, "127.0.0.1", false}}},
      {"parent domain", {{kPlain, "api.localhost", true}, {kPlain, "localhost", false}}},
      {"dropped stays dropped",
       {{kPlain, "localhost", true}, {kPlain, "127.0.0.1", false}, {kPlain, "localhost", false}}},
      {"https to http", {{kTls, "localhost", true}, {kPlain, "localhost", false}}},
      {"https to https sub-domain", {{kTls, "localhost", true}, {kTls, "api.localhost", true}}},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(cases[c].name);
    const std::vector<Hop>& hops = cases[c].hops;
    auto server = [&](size_t i) -> FakePlatform& { return hops[i].server == kTls ? tls_ : plain_; };
    auto path = [&](size_t i) { return "/case" + std::to_string(c) + "/hop" + std::to_string(i); };
    for (size_t i = 0; i < hops.size(); ++i) {
      Reply reply = Reply::Json(200, R"({"final":true})");
      if (i + 1 < hops.size()) {
        reply = Reply::Redirect(302, server(i + 1).base_url(hops[i + 1].host) + path(i + 1));
        reply.body = "redirect body";
      }
      server(i).On("GET", path(i), reply);
    }
    plain_.ClearRequests();
    tls_.ClearRequests();

    Fetched f = Get(server(0).base_url(hops[0].host) + path(0),
                    {{"Authorization", "Bearer tok"}, {"Cookie", "a=b"}, {"Accept", "application/json"}});
    ASSERT_TRUE(f.result.ok()) << f.result.error().message();
    EXPECT_EQ(f.result->status, 200);
    EXPECT_EQ(f.body, R"({"final":true})");

    std::vector<RecordedRequest> log = plain_.requests();
    for (const RecordedRequest& r : tls_.requests()) log.push_back(r);
    ASSERT_EQ(log.size(), hops.size());
    for (size_t i = 0; i < hops.size(); ++i) {
      auto at = std::find_if(log.begin(), log.end(), [&](const auto& r) { return r.target == path(i); });
      ASSERT_NE(at, log.end()) << path(i);
      EXPECT_EQ(at->HeaderCount("Authorization"), hops[i].credentials ? 1u : 0u) << path(i);
      EXPECT_EQ(at->HeaderCount("Cookie"), hops[i].credentials ? 1u : 0u) << path(i);
      EXPECT_EQ(at->Header("Accept"), "application/json") << path(i);
    }
  }
}

TEST_F(RedirectTest, SeeOtherTurnsARequestIntoABodylessGetAndTemporaryKeepsIt) {
  struct Case {
    int status;
    std::string method;
    std::string then_method;
    bool keeps_body;
  };
  const Case cases[] = {
      {301, "POST", "GET", false},   {302, "POST", "GET", false},
      {303, "POST", "GET", false},   {303, "DELETE", "GET", false},
      {307, "POST", "POST", true},   {308, "POST", "POST", true},
      {307, "DELETE", "DELETE", true},
  };
  const std::string body = R"({"vars":{"A":"1"}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    plain_.ClearRequests();
    // A relative Location resolves against the request's URL.
    plain_.On(c.method, "/api/cli/projects/web/env", Reply::Redirect(c.status, "../moved/env"));
    plain_.On(c.then_method, "/api/cli/projects/moved/env", Reply::Json(200, "{}"));
    Fetched f = Fetch(Request{c.method, plain_.base_url() + "/api/cli/projects/web/env",
                              {{"Content-Type", "application/json"}}, body});
    ASSERT_TRUE(f.result.ok()) << f.result.error().message();
    EXPECT_EQ(f.result->status, 200);

    const std::vector<RecordedRequest> log = plain_.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, c.then_method);
    EXPECT_EQ(log[1].target, "/api/cli/projects/moved/env");
    EXPECT_EQ(log[1].body, c.keeps_body ? body : "");
    EXPECT_EQ(log[1].Header("Content-Length"),
              c.keeps_body ? std::optional<std::string>(std::to_string(body.size())) : std::nullopt);
    EXPECT_EQ(log[1].Header("Content-Type"), "application/json");
  }
}

TEST_F(RedirectTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  for (int i = 0; i < 11; ++i) {
    const std::string next = std::to_string(i + 1);
    plain_.On("GET", "/ok/" + std::to_string(i),
              i < 10 ? Reply::Redirect(307, plain_.base_url() + "/ok/" + next)
                     : Reply::Json(200, "{}"));
    plain_.On("GET", "/loop/" + std::to_string(i),
              Reply::Redirect(302, plain_.base_url() + "/loop/" + next));
  }
  plain_.On("POST", "/loop/0", Reply::Redirect(302, plain_.base_url() + "/loop/1"));
  Fetched ok = Get(plain_.base_url() + "/ok/0");
  ASSERT_TRUE(ok.result.ok()) << ok.result.error().message();
  EXPECT_EQ(ok.result->status, 200);

  plain_.ClearRequests();
  Fetched loop = Fetch(Request{"POST", plain_.base_url() + "/loop/0", {}, "{}"});
  ASSERT_FALSE(loop.result.ok());
  EXPECT_EQ(loop.result.error().message(),
            "Post \"" + plain_.base_url() + "/loop/11\": stopped after 10 redirects");
  EXPECT_EQ(plain_.requests().size(), 11u);
}

TEST_F(RedirectTest, RedirectWithoutLocationIsTheAnswer) {
  plain_.On("GET", "/nowhere", Reply::Json(302, R"({"message":"moved"})"));
  Fetched f = Get(plain_.base_url() + "/nowhere");
  ASSERT_TRUE(f.result.ok()) << f.result.error().message();
  EXPECT_EQ(f.result->status, 302);
  EXPECT_EQ(f.body, R"({"message":"moved"})");
}

TEST_F(RedirectTest, RedirectToAnotherSchemeFailsNamingTheTarget) {
  plain_.On("GET", "/ftp", Reply::Redirect(302, "ftp://files.example/x"));
  Fetched f = Get(plain_.base_url() + "/ftp");
  ASSERT_FALSE(f.result.ok());
  EXPECT_EQ(f.result.error().message(), R"(Get "ftp://files.example/x": unsupported protocol scheme "ftp")");
}

}  // namespace
}  // namespace kelvara::http
