// Standard output failing under the server: a lost tool answer is logged and the server
// carries on; a lost answer to any other message ends the run with status 1.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "faults/fault_util.h"
#include "support/mcp_client.h"

namespace kelvara::testing {
namespace {

const std::string kStamp = R"(\[kelvara-mcp\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
const std::string kToolLost = "Error writing tool response: write /dev/stdout: broken pipe";

TEST(ClosedOutput, ALostToolAnswerIsLoggedAndTheServerExitsCleanlyAtEndOfInput) {
  ServerUnderTest server("");  // no login: every tool answers at once
  Process& p = server.process();
  p.CloseStdout();
  p.Write(CallLine("1", "whoami"));
  ASSERT_TRUE(WaitForStderr(p, kToolLost));
  // Still reading: more calls and a notification, each lost answer logged once.
  p.Write(CallLine("2", "projects_list") +
          R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" +
          CallLine("3", "env_list", R"({"project":"web"})"));
  const std::regex three_lines("(" + kStamp + kToolLost + "\n){3}");
  for (int i = 0; i < 500 && !std::regex_match(p.Stderr(), three_lines); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::regex_match(p.Stderr(), three_lines)) << p.Stderr();
  EXPECT_EQ(p.Wait(std::chrono::milliseconds(100)), -1) << "the server stopped";
  p.CloseStdin();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(std::regex_match(p.Stderr(), three_lines)) << p.Stderr();
}

TEST(ClosedOutput, AfterALostToolAnswerALostPingAnswerEndsTheRunWithStatusOne) {
  ServerUnderTest server("");
  Process& p = server.process();
  p.CloseStdout();
  p.Write(CallLine("1", "whoami"));
  ASSERT_TRUE(WaitForStderr(p, kToolLost));
  p.Write(PingLine("2") + PingLine("3"));
  EXPECT_EQ(p.Wait(), 1);
  const std::string cause = "failed to write response: write /dev/stdout: broken pipe";
  const std::regex expected(kStamp + kToolLost + "\n" + kStamp + "Error handling message: " +
                            cause + "\nkelvara-mcp:  " + cause + "\n");
  EXPECT_TRUE(std::regex_match(p.Stderr(), expected)) << p.Stderr();
}

}  // namespace
}  // namespace kelvara::testing
