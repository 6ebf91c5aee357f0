#include "support/fake_platform.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/test_ca.h"

namespace kelvara::testing {
namespace {

// The fake answers from its script by raw target and logs what it received. Checked here
// with cpp-httplib's own client, independently of the engine.
TEST(FakePlatform, AnswersScriptedRawTargetsAndLogsThem) {
  FakePlatform fp;
  fp.On("GET", "/api/cli/projects/my%20app%2F1", Reply::Json(200, R"({"project":{}})"));
  httplib::Client client("127.0.0.1", fp.port());
  client.set_keep_alive(true);
  httplib::Result hit = client.Get("/api/cli/projects/my%20app%2F1", {{"X-Probe", "1"}});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->status, 200);
  EXPECT_EQ(hit->body, R"({"project":{}})");
  EXPECT_EQ(hit->get_header_value("Content-Type"), "application/json");

  httplib::Result miss = client.Post("/api/cli/projects", "{}", "application/json");
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->status, 404);
  EXPECT_EQ(miss->body, R"({"message":"not found"})");

  std::vector<RecordedRequest> log = fp.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/cli/projects/my%20app%2F1");
  EXPECT_EQ(log[0].Header("x-probe"), "1");
  EXPECT_EQ(log[0].HeaderCount("REMOTE_PORT"), 0u);
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, "{}");
  EXPECT_EQ(log[0].connection, log[1].connection);
}

TEST(FakePlatform, ServesTlsWithTheTestAuthority) {
  FakePlatform fp(FakePlatform::Options{.tls = true});
  fp.On("GET", "/x", Reply::Json(200, "ok"));
  httplib::SSLClient client("localhost", fp.port());
  client.set_ca_cert_path(GetTestCa().ca_file.c_str());
  client.enable_server_certificate_verification(true);
  httplib::Result r = client.Get("/x");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->body, "ok");
}

}  // namespace
}  // namespace kelvara::testing
