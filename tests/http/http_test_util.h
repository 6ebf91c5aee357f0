#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/engine.h"

namespace kelvara::http {

// The outcome of one request with its body collected.
struct Fetched {
  Result<Response> result;
  std::string body;
};

inline Fetched Fetch(const Request& req) {
  std::string body;
  Result<Response> r = Do(req, [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  return Fetched{std::move(r), std::move(body)};
}

inline Fetched Get(std::string url, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Fetch(Request{"GET", std::move(url), std::move(headers), std::nullopt});
}

// Sets (or, with nullopt, unsets) environment variables for one scope, restoring them after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace kelvara::http
