#pragma once

// The twelve tool handlers. Each reads its arguments from the call, makes one or two API
// requests with a client of its own, and always answers with a ToolResult: every failure
// becomes an error result, never a protocol error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "protocol/tool.h"
#include "util/result.h"

namespace kelvara::tools {

protocol::ToolResult Whoami(const protocol::ToolCall& call);
protocol::ToolResult ProjectsList(const protocol::ToolCall& call);
protocol::ToolResult ProjectGet(const protocol::ToolCall& call);
protocol::ToolResult DeploymentsList(const protocol::ToolCall& call);
protocol::ToolResult DeploymentLogs(const protocol::ToolCall& call);
protocol::ToolResult EnvList(const protocol::ToolCall& call);

protocol::ToolResult ProjectCreate(const protocol::ToolCall& call);
protocol::ToolResult DeployProject(const protocol::ToolCall& call);
protocol::ToolResult EnvSet(const protocol::ToolCall& call);
protocol::ToolResult EnvUnset(const protocol::ToolCall& call);
protocol::ToolResult RollbackDeployment(const protocol::ToolCall& call);
protocol::ToolResult CancelDeployment(const protocol::ToolCall& call);

using DeploymentList = std::optional<std::vector<api::DeploymentInfo>>;

// The deployment to roll back to when the caller names none: lists the project's
// deployments (newest first) and takes the newest "running" one, passed over only when it is
// the newest deployment of all, in which case the next running one is taken.
Result<std::string> pickRollbackTarget(const api::Client& client, std::string_view project);
// The selection itself, on a list that is newest first.
Result<std::string> SelectRollbackTarget(const DeploymentList& list);
// The id of the newest deployment that is "building" or "starting"; empty when none is.
std::string SelectCancelTarget(const DeploymentList& list);

// The build-log text: a header line and the last `tail` lines (all of them when `tail` is
// NaN, below 1, or not below the line count).
std::string FormatLogs(const std::string& deployment_id, const api::LogsResponse& logs,
                       double tail);

}  // namespace kelvara::tools
