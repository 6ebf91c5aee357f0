/*
 * Describes the twelve tools as one static table and registers each row with the protocol server.
 * Each ToolSpec row carries a name, an effect, a description, parameters and a handler function.
 * Declare turns a row into a ToolDeclaration through the protocol option builders, and
 * registerTools pairs it with a ToolHandler that forwards to the row's function. Adding a tool
 * means adding a row here and a handler declared in handlers.h.
 */
#include "tools/catalogue.h"

#include <string>
#include <string_view>
#include <vector>

#include "tools/handlers.h"
#include "tools/helpers.h"

namespace kelvara::tools {
namespace {

// Kind picks WithString or WithNumber, Need decides whether Required is added, and Effect decides
// whether the description gets stateChangingPrefix.
enum class Kind { kString, kNumber };
enum class Need { kOptional, kRequired };
enum class Effect { kReadOnly, kStateChanging };

// One input property; the views refer to string literals or namespace-scope constants, and Declare
// copies them into owned strings.
struct Param {
  std::string_view name;
  Kind kind;
  std::string_view description;
  Need need;
};

// handler is a plain function pointer with the signature the handlers.h functions share.
struct ToolSpec {
  std::string_view name;
  Effect effect;
  std::string_view description;  // for state-changing tools, after stateChangingPrefix
  std::vector<Param> params;
  protocol::ToolResult (*handler)(const protocol::ToolCall&);
};

// Shared required project parameter, copied into the params of every tool that takes a project.
const Param kProject{"project", Kind::kString, kProjectDescription, Need::kRequired};

// In registration order; tools/list presents them sorted by name.
const ToolSpec kTools[] = {
    {.name = "whoami",
     .effect = Effect::kReadOnly,
     .description = "Show the authenticated user, workspace, plan and region.",
     .params = {},
     .handler = Whoami},
    {.name = "projects_list",
     .effect = Effect::kReadOnly,
     .description = "List all projects of the authenticated user with id, name, source type, "
                    "status and default host.",
     .params = {},
     .handler = ProjectsList},
    {.name = "project_get",
     .effect = Effect::kReadOnly,
     .description = "Get details of one project (url, dashboard, region, status).",
     .params = {kProject},
     .handler = ProjectGet},
    {.name = "deployments_list",
     .effect = Effect::kReadOnly,
     .description = "List the most recent deployments of a project (id, status, trigger, "
                    "duration).",
     .params = {kProject},
     .handler = DeploymentsList},
    {.name = "deployment_logs",
     .effect = Effect::kReadOnly,
     .description = "Read the build log of a deployment. Omit deployment_id for the latest "
                    "deployment.",
     .params = {kProject,
                {"deployment_id", Kind::kString, "Deployment id; omit for the latest",
                 Need::kOptional},
                {"tail_lines", Kind::kNumber, "Return only the last N lines (default 80)",
                 Need::kOptional}},
     .handler = DeploymentLogs},
    {.name = "env_list",
     .effect = Effect::kReadOnly,
     .description = "List the environment variables of a project. Values may contain secrets "
                    "\u2014 never echo them back to the user unless asked.",
     .params = {kProject},
     .handler = EnvList},
    {.name = "project_create",
     .effect = Effect::kStateChanging,
     .description = "Create a new empty project on Kelvara.",
     .params = {{"name", Kind::kString, "Project name (lowercase, words separated by dashes)",
                 Need::kRequired}},
     .handler = ProjectCreate},
    {.name = "deploy_project",
     .effect = Effect::kStateChanging,
     .description = "Trigger a fresh build + deploy from the source already stored on the "
                    "platform for this project. Local file upload is NOT supported over MCP "
                    "\u2014 for new local code tell the user to run 'kelvara deploy' in their "
                    "terminal.",
     .params = {kProject},
     .handler = DeployProject},
    {.name = "env_set",
     .effect = Effect::kStateChanging,
     .description = "Set one environment variable for a project. Takes effect on the next "
                    "deployment.",
     .params = {kProject,
                {"key", Kind::kString, "Variable name, e.g. API_TOKEN", Need::kRequired},
                {"value", Kind::kString, "Variable value", Need::kRequired}},
     .handler = EnvSet},
    {.name = "env_unset",
     .effect = Effect::kStateChanging,
     .description = "Remove one environment variable from a project. Takes effect on the next "
                    "deployment.",
     .params = {kProject, {"key", Kind::kString, "Variable name to remove", Need::kRequired}},
     .handler = EnvUnset},
    {.name = "rollback_deployment",
     .effect = Effect::kStateChanging,
     .description = "Roll a project back to a previous deployment's image without rebuilding. "
                    "Omit deployment_id to target the previous successful deployment "
                    "automatically.",
     .params = {kProject,
                {"deployment_id", Kind::kString,
                 "Deployment id to restore; omit for auto-selection of the previous successful "
                 "deployment",
                 Need::kOptional}},
     .handler = RollbackDeployment},
    {.name = "cancel_deployment",
     .effect = Effect::kStateChanging,
     .description = "Cancel an in-progress deployment. Omit deployment_id to cancel the latest "
                    "in-progress one.",
     .params = {kProject,
                {"deployment_id", Kind::kString,
                 "Deployment id to cancel; omit for the latest in-progress deployment",
                 Need::kOptional}},
     .handler = CancelDeployment},
};

// Example: project_create's text becomes stateChangingPrefix followed by "Create a new empty
// project on Kelvara.", while read-only tools keep their text unchanged.
protocol::ToolDeclaration Declare(const ToolSpec& spec) {
  std::string description(spec.description);
  if (spec.effect == Effect::kStateChanging) {
    description.insert(0, stateChangingPrefix);
  }
  // NewTool applies options in order, so required names follow table order; env_set lists project,
  // key, value, while its properties map sorts by name.
  std::vector<protocol::ToolOption> options{protocol::WithDescription(description)};
  for (const Param& p : spec.params) {
    // Every property gets a description; only rows marked kRequired also get Required.
    std::vector<protocol::PropertyOption> property{protocol::Description(std::string(p.description))};
    if (p.need == Need::kRequired) property.push_back(protocol::Required());
    options.push_back(p.kind == Kind::kString
                          ? protocol::WithString(std::string(p.name), std::move(property))
                          : protocol::WithNumber(std::string(p.name), std::move(property)));
  }
  // The vector overload is used because the option list is built at run time.
  return protocol::NewTool(std::string(spec.name), options);
}

}  // namespace

// The wrapper drops the RequestContext and turns the handler's ToolResult into a successful
// Result, so tool failures reach the client as isError results, never as protocol errors.
void registerTools(protocol::ProtocolServer& server) {
  for (const ToolSpec& spec : kTools) {
    // Only the function pointer is captured, so each ToolHandler is independent of the loop
    // variable.
    auto handler = spec.handler;
    server.registerTool(protocol::ToolEntry{
        Declare(spec),
        [handler](const protocol::RequestContext&, const protocol::ToolCall& call)
            -> Result<protocol::ToolResult> { return handler(call); }});
  }
}

}  // namespace kelvara::tools
