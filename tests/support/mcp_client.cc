/*
 * Runs the real binary as an MCP server inside a throwaway home directory. The constructor writes
 * the credentials file and starts the process. Call wraps a tool invocation in a JSON-RPC
 * tools/call line, and Exchange writes that line and reads back one output line. ParseToolAnswer
 * then pulls the single text item and the error flag out of the reply. Request ids come from one
 * counter per server, starting at 1.
 */
#include "support/mcp_client.h"

#include <nlohmann/json.hpp>

namespace kelvara::testing {

ServerUnderTest::ServerUnderTest(const std::string& credentials_json,
                                 std::map<std::string, std::string> extra_env) {
  if (!credentials_json.empty()) home_.WriteFile(".config/kelvara/credentials.json", credentials_json);
  auto env = MinimalEnv(home_.path());
  // Assignment overwrites, so an extra entry named PATH or HOME replaces the value MinimalEnv
  // chose.
  for (auto& [k, v] : extra_env) env[k] = v;
  process_ = std::make_unique<Process>(ProcessOptions{.env = std::move(env)});
}

std::string ServerUnderTest::credentials_path() const {
  return home_.path() + "/.config/kelvara/credentials.json";
}

std::string ServerUnderTest::Exchange(const std::string& line) {
  process_->Write(line + "\n");
  // A timeout, or a process that closed its output, both come back as an empty string.
  return process_->ReadLine().value_or("");
}

std::string ServerUnderTest::Call(const std::string& tool, const std::string& arguments_json) {
  // The tool name and argument text are spliced in without escaping, so they must already be valid
  // inside this JSON.
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(next_id_++) +
                     R"(,"method":"tools/call","params":{"name":")" + tool + "\"";
  if (!arguments_json.empty()) line += ",\"arguments\":" + arguments_json;
  line += "}}";
  return Exchange(line);
}

std::string CredentialsFor(const std::string& base_url, const std::string& token) {
  return R"({"access_token":")" + token + R"(","username":"ada","api_base_url":")" + base_url +
         "\"}";
}

ToolAnswer ParseToolAnswer(const std::string& line) {
  ToolAnswer a;
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.contains("result")) return a;
  const auto& r = j["result"];
  // Exactly one content item is required; zero or several leave `ok` false.
  if (!r.contains("content") || r["content"].size() != 1) return a;
  a.text = r["content"][0]["text"].get<std::string>();
  // A missing isError counts as false.
  a.is_error = r.value("isError", false);
  a.ok = true;
  return a;
}

}  // namespace kelvara::testing
