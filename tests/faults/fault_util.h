#pragma once

// Small helpers shared by the fault, load and security tests, which all drive the real
// binary over pipes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/process.h"

namespace kelvara::testing {

// One tools/call request line, line feed included.
inline std::string CallLine(const std::string& id, const std::string& tool,
                            const std::string& arguments_json = "") {
  std::string line = R"({"jsonrpc":"2.0","id":)" + id +
                     R"(,"method":"tools/call","params":{"name":")" + tool + "\"";
  if (!arguments_json.empty()) line += ",\"arguments\":" + arguments_json;
  return line + "}}\n";
}

inline std::string PingLine(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" "\n";
}

inline std::string PingAnswer(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})" "\n";
}

// The whole line a client receives for a tool result; `escaped_text` is already JSON-escaped.
inline std::string ToolWire(const std::string& id, const std::string& escaped_text,
                            bool is_error = false) {
  return R"({"jsonrpc":"2.0","id":)" + id +
         R"(,"result":{"content":[{"type":"text","text":")" + escaped_text + "\"}]" +
         (is_error ? ",\"isError\":true" : "") + "}}\n";
}

// `text` escaped for a JSON string, for texts holding only quotes and backslashes among
// the characters that need escaping.
inline std::string Esc(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A loopback port on which nothing listens (bound, then released).
inline int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Waits until the child's standard error holds `text`; false after `timeout`.
inline bool WaitForStderr(Process& p, const std::string& text,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (p.Stderr().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The child's peak resident set in KiB (VmHWM), or -1 when it cannot be read.
inline long PeakRssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    long kib = 0;
    if (key == "VmHWM:" && status >> kib) return kib;
    std::getline(status, key);
  }
  return -1;
}

// True in builds with a sanitizer, whose memory figures and speed are not the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace kelvara::testing
