// Whatever arrives on standard input, the server answers each line with at most one whole
// JSON line and keeps going: random bytes, mangled requests, and nesting as deep as the
// reader allows (or deeper).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "faults/fault_util.h"

namespace kelvara::testing {
namespace {

const std::string kTemplates[] = {
    R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{}}})",
    R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"deployment_logs","arguments":{"project":"web","tail_lines":"5"}}})",
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"ZW52X3NldA=="}})",
    R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"c","version":"1"}}})",
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
};

// A line of random bytes, or a request with a few bytes changed, inserted or removed. Never
// holds a line feed: each result is one input line.
std::string Mangled(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  if (rng() % 4 == 0) {
    s.resize(rng() % 200);
    for (char& c : s) c = static_cast<char>(byte(rng));
  } else {
    s = kTemplates[rng() % std::size(kTemplates)];
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !s.empty(); --edits) {
      const size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = static_cast<char>(byte(rng)); break;
        case 1: s.insert(at, 1, static_cast<char>(byte(rng))); break;
        default: s.erase(at, 1); break;
      }
    }
  }
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  return s;
}

TEST(GarbageInput, EveryLineGetsAtMostOneWholeJsonAnswerAndTheServerGoesOn) {
  std::mt19937 rng(20261217);
  std::string input;
  constexpr int kLines = 3000;
  for (int i = 0; i < kLines; ++i) input += Mangled(rng) + "\n";
  input += PingLine("\"last\"");
  TempDir home;  // no login: tool calls answer without the network
  Process p(ProcessOptions{.env = MinimalEnv(home.path())});
  p.Write(input);
  // The final ping is answered in input order, after every earlier non-tool line.
  std::string last;
  for (int i = 0; i <= kLines && last != PingAnswer("\"last\""); ++i) {
    last = p.ReadLine(std::chrono::seconds(30)).value_or("(timeout)");
  }
  EXPECT_EQ(last, PingAnswer("\"last\""));
  p.CloseStdin();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), "");

  std::istringstream out(p.Stdout());
  int answers = 0;
  for (std::string line; std::getline(out, line);) {
    ++answers;
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    ASSERT_TRUE(j.is_object() && j.size() == 3) << line;
    EXPECT_EQ(j.begin().key(), "jsonrpc") << line;
    EXPECT_TRUE(j.contains("result") != j.contains("error")) << line;
  }
  EXPECT_LE(answers, kLines + 1);
  EXPECT_EQ(p.Stdout().back(), '\n');
}

std::string Arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(GarbageInput, NestingIsServedUpToTheLimitAndRefusedBeyondIt) {
  // The message itself is the first of at most 10000 levels.
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 9999; ++i) s += R"({"a":)";
    return s + "1" + std::string(9999, '}');
  }();
  TempDir home;
  Process p(ProcessOptions{.env = MinimalEnv(home.path())});
  p.Write(PingLine(Arrays(9999)));
  EXPECT_EQ(p.ReadLine(), PingAnswer(Arrays(9999)));
  p.Write(CallLine(deep_object, "whoami", Arrays(9998)));
  EXPECT_EQ(p.ReadLine(),
            ToolWire(deep_object,
                     "not logged in: run 'kelvara login' in a terminal first (no credentials found)",
                     true));
  // One level too many, in the id and in the arguments.
  p.Write(PingLine(Arrays(10000)) + CallLine("1", "whoami", Arrays(9999)));
  const std::string parse_error =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})" "\n";
  EXPECT_EQ(p.ReadLine(), parse_error);
  EXPECT_EQ(p.ReadLine(), parse_error);
  p.CloseStdin();
  EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
}  // namespace kelvara::testing
