// The tool catalogue exactly as a client receives it.

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace kelvara::testing {
namespace {

// Every entry carries these same four annotation flags, because Entry inlines this text into each
// tool object unchanged.
const std::string kHints =
    R"("annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true})";
// Only the state-changing tools have their descriptions start with this sentence.
const std::string kPrefix =
    "STATE-CHANGING action: explain the effect to the user and obtain explicit confirmation "
    "before calling. ";
// Shared schema for the project argument, which is a string even when it holds a numeric id.
const std::string kProject = R"("project":{"description":"Project id (numeric) or slug","type":"string"})";

// Writes the members in byte order of their names: annotations, description, inputSchema and name,
// and inside the schema properties, required and type. properties is already-joined member text.
// The required member is left out entirely when required is empty, as for the tools that take no
// arguments.
std::string Entry(const std::string& name, const std::string& description,
                  const std::string& properties, const std::string& required) {
  return "{" + kHints + R"(,"description":")" + description + R"(","inputSchema":{"properties":{)" +
         properties + "}" + (required.empty() ? "" : R"(,"required":[)" + required + "]") +
         R"(,"type":"object"},"name":")" + name + "\"}";
}

// Written out by hand, in byte order of the names.
const std::string kEntries[] = {
    Entry("cancel_deployment",
          kPrefix + "Cancel an in-progress deployment. Omit deployment_id to cancel the latest in-progress one.",
          R"("deployment_id":{"description":"Deployment id to cancel; omit for the latest in-progress deployment","type":"string"},)" + kProject,
          R"("project")"),
    Entry("deploy_project",
          kPrefix + "Trigger a fresh build + deploy from the source already stored on the platform for this "
                    "project. Local file upload is NOT supported over MCP \u2014 for new local code tell the "
                    "user to run 'kelvara deploy' in their terminal.",
          kProject, R"("project")"),
    Entry("deployment_logs",
          "Read the build log of a deployment. Omit deployment_id for the latest deployment.",
          R"("deployment_id":{"description":"Deployment id; omit for the latest","type":"string"},)" + kProject +
              R"j(,"tail_lines":{"description":"Return only the last N lines (default 80)","type":"number"})j",
          R"("project")"),
    Entry("deployments_list",
          "List the most recent deployments of a project (id, status, trigger, duration).", kProject,
          R"("project")"),
    Entry("env_list",
          "List the environment variables of a project. Values may contain secrets \u2014 never echo them "
          "back to the user unless asked.",
          kProject, R"("project")"),
    Entry("env_set",
          kPrefix + "Set one environment variable for a project. Takes effect on the next deployment.",
          R"("key":{"description":"Variable name, e.g. API_TOKEN","type":"string"},)" + kProject +
              R"(,"value":{"description":"Variable value","type":"string"})",
          R"("project","key","value")"),
    Entry("env_unset",
          kPrefix + "Remove one environment variable from a project. Takes effect on the next deployment.",
          R"("key":{"description":"Variable name to remove","type":"string"},)" + kProject,
          R"("project","key")"),
    Entry("project_create", kPrefix + "Create a new empty project on Kelvara.",
          R"j("name":{"description":"Project name (lowercase, words separated by dashes)","type":"string"})j",
          R"("name")"),
    Entry("project_get", "Get details of one project (url, dashboard, region, status).", kProject,
          R"("project")"),
    Entry("projects_list",
          "List all projects of the authenticated user with id, name, source type, status and default host.",
          "", ""),
    Entry("rollback_deployment",
          kPrefix + "Roll a project back to a previous deployment's image without rebuilding. Omit "
                    "deployment_id to target the previous successful deployment automatically.",
          R"("deployment_id":{"description":"Deployment id to restore; omit for auto-selection of the previous successful deployment","type":"string"},)" + kProject,
          R"("project")"),
    Entry("whoami", "Show the authenticated user, workspace, plan and region.", "", ""),
};

// Joins the entries from index first to the end with commas. For example first = 6 starts at
// env_unset, which is the entry right after index 5. It wraps them in one JSON-RPC result line
// that ends with a newline.
std::string ListAnswer(int id, size_t first) {
  std::string tools;
  for (size_t i = first; i < std::size(kEntries); ++i) tools += (i > first ? "," : "") + kEntries[i];
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"tools":[)" + tools + "]}}\n";
}

// A request with no params and a request with an empty cursor both get the full list, and the
// answers come back in input order.
TEST(Catalogue, ListsTheTwelveToolsByteForByte) {
  RunResult r = RunWithInput(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n"
                             R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":""}})" "\n");
  EXPECT_EQ(r.out, ListAnswer(1, 0) + ListAnswer(2, 0));
  // End of input after the two lines ends the process normally.
  EXPECT_EQ(r.status, 0);
}

TEST(Catalogue, ResumesAfterTheCursorsName) {
  // "ZW52X3NldA==" is env_set; "d2hvYW1p" is whoami; "YQ==" is "a".
  RunResult r = RunWithInput(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"ZW52X3NldA=="}})" "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"d2hvYW1p"}})" "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"YQ=="}})" "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"cursor":"%%%"}})" "\n");
  // A cursor naming the last entry yields an empty list. A name that sorts before every tool
  // starts again at index 0. A cursor that does not decode is answered with -32602 and the
  // decoder's own message, with no list.
  EXPECT_EQ(r.out, ListAnswer(1, 6) + R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})" "\n" +
                       ListAnswer(3, 0) +
                       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"illegal base64 data at input byte 0"}})" "\n");
}

}  // namespace
}  // namespace kelvara::testing
