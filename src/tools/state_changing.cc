// Tools that change something on the platform. The assistant is asked (by the server's
// instructions and each description) to obtain the user's confirmation first; the server
// itself carries out any call that passes the argument rules.

#include "tools/handlers.h"
#include "tools/helpers.h"

namespace kelvara::tools {

using protocol::errorResult;
using protocol::stringArg;
using protocol::textResult;
using protocol::ToolCall;
using protocol::ToolResult;

namespace {

// Copies because TrimSpace returns a view into the temporary string stringArg returns.
std::string TrimmedArg(const ToolCall& call, std::string_view name) {
  return std::string(TrimSpace(stringArg(call, name)));
}

// An absent map counts as zero variables.
size_t Count(const std::optional<api::EnvMap>& env) { return env ? env->size() : 0; }

}  // namespace

// Example: statuses running, failed, running (newest first) give running = {0, 2}; the newest is
// running, so index 2 is chosen. With failed, running the choice is index 1; a lone running at
// index 0 is an error.
Result<std::string> SelectRollbackTarget(const DeploymentList& list) {
  std::vector<size_t> running;
  if (list) {
    for (size_t i = 0; i < list->size(); ++i) {
      if ((*list)[i].Status == "running") running.push_back(i);
    }
  }
  if (running.empty()) return Error::New("no successful deployment found to roll back to");
  if (running[0] == 0) {
    if (running.size() == 1) {
      return Error::New("already running the only successful deployment \u2014 nothing to roll back to");
    }
    return (*list)[running[1]].ID;
  }
  return (*list)[running[0]].ID;
}

// A listing failure is returned unchanged; the selection relies on the list being newest first.
Result<std::string> pickRollbackTarget(const api::Client& client, std::string_view project) {
  Result<DeploymentList> list = client.ListDeployments(project);
  if (!list.ok()) return list.error();
  return SelectRollbackTarget(*list);
}

// Returns the first match in list order, which is the newest only when the list is newest first.
std::string SelectCancelTarget(const DeploymentList& list) {
  if (!list) return "";
  for (const api::DeploymentInfo& d : *list) {
    if (d.Status == "building" || d.Status == "starting") return d.ID;
  }
  return "";
}

// Needs no project, so it takes newClient directly; the name is trimmed before being sent.
ToolResult ProjectCreate(const ToolCall& call) {
  Result<api::Client> client = newClient();
  if (!client.ok()) return errorResult(client.error().message());
  return jsonResult(client->CreateProject(TrimmedArg(call, "name"), "", 0));
}

ToolResult DeployProject(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  Result<api::DeployResponse> r = cp->client.DeployProject(cp->project);
  if (!r.ok()) return errorResult(r.error().message());
  return textResult("Deployment " + r->Deployment.ID + " queued (status " + r->Deployment.Status +
                    "). Track progress with deployment_logs.");
}

// The key is trimmed and required, but the value is sent untrimmed, so surrounding spaces and an
// empty value are kept.
ToolResult EnvSet(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  std::string key = TrimmedArg(call, "key");
  if (key.empty()) return errorResult("key is required");
  Result<std::optional<api::EnvMap>> env =
      cp->client.EnvSet(cp->project, api::EnvMap{{key, stringArg(call, "value")}});
  if (!env.ok()) return errorResult(env.error().message());
  // The total is the size of the map the API returns, zero when it returns none.
  return textResult(key + " saved (" + std::to_string(Count(*env)) +
                    " variables total). Changes apply on the next deployment.");
}

ToolResult EnvUnset(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  std::string key = TrimmedArg(call, "key");
  if (key.empty()) return errorResult("key is required");
  Result<std::optional<api::EnvMap>> env = cp->client.EnvDelete(cp->project, key);
  if (!env.ok()) return errorResult(env.error().message());
  return textResult(key + " removed (" + std::to_string(Count(*env)) +
                    " variables remaining). Changes apply on the next deployment.");
}

// An explicit deployment_id is sent as given; only when it is missing does pickRollbackTarget list
// deployments to choose one.
ToolResult RollbackDeployment(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  std::string target = TrimmedArg(call, "deployment_id");
  if (target.empty()) {
    Result<std::string> picked = pickRollbackTarget(cp->client, cp->project);
    if (!picked.ok()) return errorResult(picked.error().message());
    target = std::move(picked).value();
  }
  Result<api::DeploymentInfo> d = cp->client.Rollback(cp->project, target);
  if (!d.ok()) return errorResult(d.error().message());
  // d->ID is the new rollback deployment, while target is the deployment whose image it reuses.
  return textResult("Rollback deployment " + d->ID + " queued from image of deployment " + target +
                    " (no rebuild). Track with deployment_logs.");
}

// Unlike DeploymentLogs with no deployments, finding nothing to cancel is an error result.
ToolResult CancelDeployment(const ToolCall& call) {
  Result<ClientAndProject> cp = clientAndProject(call);
  if (!cp.ok()) return errorResult(cp.error().message());
  std::string id = TrimmedArg(call, "deployment_id");
  if (id.empty()) {
    Result<DeploymentList> list = cp->client.ListDeployments(cp->project);
    if (!list.ok()) return errorResult(list.error().message());
    id = SelectCancelTarget(*list);
    if (id.empty()) return errorResult("No in-progress deployment found to cancel.");
  }
  Result<api::DeploymentInfo> d = cp->client.CancelDeployment(cp->project, id);
  if (!d.ok()) return errorResult(d.error().message());
  return textResult("Deployment " + d->ID + " cancelled (raw status: " + d->RawStatus + ").");
}

}  // namespace kelvara::tools
