// Tools that only look: who is signed in, projects, deployments, build logs, variables.

#include <cmath>

#include "tools/handlers.h"
#include "tools/helpers.h"

namespace kelvara::tools {

using protocol::errorResult;
using protocol::textResult;
using protocol::ToolCall;
using protocol::ToolResult;

// Ignores the call's arguments and makes a single request.
ToolResult Whoami(const ToolCall&) {
  Result<api::Client> client = newClient();
  if (!client.ok()) return errorResult(client.error().message());
  return jsonResult(client->Whoami());
}

ToolResult ProjectsList(const ToolCall&) {
  Result<api::Client> client = newClient();
  if (!client.ok()) return errorResult(client.error().message());
  return jsonResult(client->ListProjects());
}

ToolResult ProjectGet(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  return jsonResult(cp->client.GetProject(cp->project));
}

ToolResult DeploymentsList(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  return jsonResult(cp->client.ListDeployments(cp->project));
}

std::string FormatLogs(const std::string& deployment_id, const api::LogsResponse& logs,
                       double tail) {
  static const std::vector<std::string> kNoLines;
  const std::vector<std::string>& lines = logs.Lines ? *logs.Lines : kNoLines;
  size_t first = 0;
  // Compare as doubles: infinities and values past any integer width select every line.
  const double n = std::trunc(tail);
  if (!std::isnan(tail) && n >= 1 && n < static_cast<double>(lines.size())) {
    first = lines.size() - static_cast<size_t>(n);
  }
  // Header first, then the chosen lines joined by line feeds, with no trailing line feed.
  std::string text = "deployment " + deployment_id + " | status " + logs.Status +
                     " | complete " + (logs.Complete ? "true" : "false") + "\n";
  for (size_t i = first; i < lines.size(); ++i) {
    if (i != first) text.push_back('\n');
    text.append(lines[i]);
  }
  return text;
}

// A missing or whitespace-only deployment_id means the latest deployment; a project without
// deployments yields a plain text answer, not an error result.
ToolResult DeploymentLogs(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  std::string id(TrimSpace(protocol::stringArg(call, "deployment_id")));
  if (id.empty()) {
    Result<std::optional<api::DeploymentInfo>> latest = cp->client.LatestDeployment(cp->project);
    if (!latest.ok()) return errorResult(latest.error().message());
    if (!latest->has_value()) return textResult("No deployments yet for project " + cp->project + ".");
    id = (*latest)->ID;
  }
  Result<api::LogsResponse> logs = cp->client.GetLogs(cp->project, id, 0);
  if (!logs.ok()) return errorResult(logs.error().message());
  // tail_lines defaults to 80 when missing, null or not numeric, as numberArg defines.
  return textResult(FormatLogs(id, *logs, protocol::numberArg(call, "tail_lines", 80)));
}

// Values come back verbatim in the JSON; only the tool's description asks the assistant to keep
// them private.
ToolResult EnvList(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  return jsonResult(cp->client.EnvList(cp->project));
}

}  // namespace kelvara::tools
