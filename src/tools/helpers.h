#pragma once

// What the twelve tools share: the project parameter, the state-changing prefix, JSON
// results, and how a handler obtains its API client and project reference.

#include <string>
#include <string_view>
#include <utility>

#include "api/client.h"
#include "json/bind.h"
#include "json/writer.h"
#include "protocol/tool.h"
#include "util/result.h"

namespace kelvara::tools {

// Opens the description of every tool that changes something on the platform.
inline constexpr std::string_view stateChangingPrefix =
    "STATE-CHANGING action: explain the effect to the user and obtain explicit confirmation "
    "before calling. ";

inline constexpr std::string_view kProjectDescription = "Project id (numeric) or slug";

// `text` without leading and trailing Unicode White_Space characters.
std::string_view TrimSpace(std::string_view text);

// The error of a failed call, else `value` as indented JSON (records field by field, maps in
// key order, a missing list or map as null).
template <class T>
protocol::ToolResult jsonResult(const Result<T>& result) {
  if (!result.ok()) return protocol::errorResult(result.error().message());
  return protocol::textResult(json::ToJson(*result, json::Layout::kIndented));
}

// A client for the stored login, read afresh on every call. On failure the error reads
// "not logged in: run 'kelvara login' in a terminal first (<cause>)" and keeps its cause.
Result<api::Client> newClient();

struct ClientAndProject {
  api::Client client;
  std::string project;  // trimmed, never empty
};

// newClient(), then the trimmed `project` argument; the login is checked first.
Result<ClientAndProject> clientAndProject(const protocol::ToolCall& call);

}  // namespace kelvara::tools
