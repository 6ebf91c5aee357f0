#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/process.h"

namespace kelvara::testing {

// A signed-in user's desktop in miniature: a temporary home directory holding a credentials
// file, and the real binary started there with the small environment MCP clients pass on.
class ServerUnderTest {
 public:
  // `credentials_json` is written to the current credentials location unless empty.
  explicit ServerUnderTest(const std::string& credentials_json,
                           std::map<std::string, std::string> extra_env = {});

  // Sends one tools/call with `arguments_json` (any JSON text, or empty for none) and
  // returns the whole response line, line feed included ("" on timeout).
  std::string Call(const std::string& tool, const std::string& arguments_json = "");
  // Sends one raw line (a line feed is added) and returns the next output line.
  std::string Exchange(const std::string& line);

  Process& process() { return *process_; }
  const TempDir& home() const { return home_; }
  std::string credentials_path() const;

 private:
  TempDir home_;
  std::unique_ptr<Process> process_;
  int next_id_ = 1;
};

// The credentials file the platform's CLI writes, pointing at `base_url`.
std::string CredentialsFor(const std::string& base_url, const std::string& token = "tok-secret-123");

// The text and isError flag of a tools/call response line.
struct ToolAnswer {
  std::string text;
  bool is_error = false;
  bool ok = false;  // false when the line is not a tools/call result
};
ToolAnswer ParseToolAnswer(const std::string& line);

}  // namespace kelvara::testing
