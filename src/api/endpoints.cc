/*
 * Each operation sends at most one request through doRequest and returns any error from
 * PathSegment or doRequest unchanged. Project, deployment and variable-key arguments first pass
 * through PathSegment, so "." and ".." are refused before anything is sent and other bytes are
 * percent-escaped; the escaped segments are then appended under kProjects. A success body is
 * decoded through Into into a response wrapper, and usually only that wrapper's single member is
 * returned. LatestDeployment builds on ListDeployments, and Rollback and CancelDeployment build on
 * DeploymentAction.
 */
#include <string>
#include <utility>

#include "api/client.h"
#include "api/path.h"
#include "json/writer.h"

namespace kelvara::api {
namespace {

// Every path here except whoami starts with this prefix; it has no trailing "/", so each caller
// adds one before the escaped segment.
constexpr std::string_view kProjects = "/api/cli/projects";

// The two-byte empty object sent by the action endpoints.
std::optional<std::string> EmptyObject() { return std::string("{}"); }

}  // namespace

Result<std::optional<UserObject>> Client::Whoami() const {
  std::optional<UserObject> user;
  // user stays nullopt when the body is JSON null, while an empty body is doRequest's "EOF" error
  // rather than nullopt.
  if (Status st = doRequest("GET", "/api/cli/whoami", std::nullopt, Into(user)); !st.ok()) {
    return st.error();
  }
  return user;
}

Result<std::optional<std::vector<ProjectInfo>>> Client::ListProjects() const {
  ProjectListResponse resp;
  if (Status st = doRequest("GET", kProjects, std::nullopt, Into(resp)); !st.ok()) {
    return st.error();
  }
  // A missing or null "projects" member gives nullopt, which callers can tell apart from an empty
  // list.
  return std::move(resp.Projects);
}

Result<ProjectInfo> Client::GetProject(std::string_view project) const {
  // Escaping before the request keeps a reference like "a/b" as the single segment "a%2Fb" instead
  // of a deeper path.
  Result<std::string> p = PathSegment(project, SegmentKind::kProject);
  if (!p.ok()) return p.error();
  ProjectResponse resp;
  if (Status st = doRequest("GET", std::string(kProjects) + "/" + *p, std::nullopt, Into(resp));
      !st.ok()) {
    return st.error();
  }
  return std::move(resp.Project);
}

Result<ProjectInfo> Client::CreateProject(std::string_view name, std::string_view framework,
                                          int64_t port) const {
  // Members in ascending key order.
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  // An empty framework leaves the member out entirely rather than sending an empty string.
  if (!framework.empty()) {
    w.Key("framework");
    w.String(framework);
  }
  w.Key("name");
  w.String(name);
  // Zero and negative ports are both left out, so port 0 and port -1 produce the same body.
  if (port > 0) {
    w.Key("port");
    w.Integer(port);
  }
  w.EndObject();
  ProjectResponse resp;
  if (Status st = doRequest("POST", kProjects, std::move(body), Into(resp)); !st.ok()) {
    return st.error();
  }
  return std::move(resp.Project);
}

Result<DeployResponse> Client::DeployProject(std::string_view project) const {
  Result<std::string> p = PathSegment(project, SegmentKind::kProject);
  if (!p.ok()) return p.error();
  DeployResponse resp;
  // The body is the two-byte "{}" rather than none, and the whole DeployResponse, Message
  // included, is returned.
  if (Status st = doRequest("POST", std::string(kProjects) + "/" + *p + "/deploy", EmptyObject(),
                            Into(resp));
      !st.ok()) {
    return st.error();
  }
  return resp;
}

Result<std::optional<std::vector<DeploymentInfo>>> Client::ListDeployments(
    std::string_view project) const {
  Result<std::string> p = PathSegment(project, SegmentKind::kProject);
  if (!p.ok()) return p.error();
  DeploymentListResponse resp;
  if (Status st = doRequest("GET", std::string(kProjects) + "/" + *p + "/deploys", std::nullopt,
                            Into(resp));
      !st.ok()) {
    return st.error();
  }
  return std::move(resp.Deployments);
}

Result<std::optional<DeploymentInfo>> Client::LatestDeployment(std::string_view project) const {
  Result<std::optional<std::vector<DeploymentInfo>>> list = ListDeployments(project);
  if (!list.ok()) return list.error();
  // A null list and an empty list both yield an empty optional with no error; otherwise front() is
  // the newest deployment.
  if (!*list || (*list)->empty()) return std::optional<DeploymentInfo>();
  return std::optional<DeploymentInfo>(std::move((*list)->front()));
}

Result<LogsResponse> Client::GetLogs(std::string_view project, std::string_view deployment,
                                     int64_t offset) const {
  Result<std::string> p = PathSegment(project, SegmentKind::kProject);
  if (!p.ok()) return p.error();
  Result<std::string> d = PathSegment(deployment, SegmentKind::kDeployment);
  if (!d.ok()) return d.error();
  // offset goes through std::to_string after the escaped segments, so -5 becomes "?offset=-5";
  // this query string is the only text here that PathSegment does not escape.
  std::string path = std::string(kProjects) + "/" + *p + "/deploys/" + *d +
                     "/logs?offset=" + std::to_string(offset);
  LogsResponse resp;
  if (Status st = doRequest("GET", path, std::nullopt, Into(resp)); !st.ok()) return st.error();
  return resp;
}

Result<std::optional<EnvMap>> Client::EnvList(std::string_view project) const {
  Result<std::string> p = PathSegment(project, SegmentKind::kProject);
  if (!p.ok()) return p.error();
  EnvResponse resp;
  if (Status st = doRequest("GET", std::string(kProjects) + "/" + *p + "/env", std::nullopt,
                            Into(resp));
      !st.ok()) {
    return st.error();
  }
  return std::move(resp.Env);
}

Result<std::optional<EnvMap>> Client::EnvSet(std::string_view project, const EnvMap& vars) const {
  Result<std::string> p = PathSegment(project, SegmentKind::kProject);
  if (!p.ok()) return p.error();
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("vars");
  // std::map keeps the variables in ascending key order, so the same map always gives the same
  // body.
  json::Encode(w, vars);
  w.EndObject();
  EnvResponse resp;
  if (Status st = doRequest("POST", std::string(kProjects) + "/" + *p + "/env", std::move(body),
                            Into(resp));
      !st.ok()) {
    return st.error();
  }
  return std::move(resp.Env);
}

Result<std::optional<EnvMap>> Client::EnvDelete(std::string_view project,
                                                std::string_view key) const {
  Result<std::string> p = PathSegment(project, SegmentKind::kProject);
  if (!p.ok()) return p.error();
  // Escaping the key with its own kind makes a refusal read `invalid variable key ".."` rather
  // than naming the project.
  Result<std::string> k = PathSegment(key, SegmentKind::kVariableKey);
  if (!k.ok()) return k.error();
  EnvResponse resp;
  // DELETE carries no body; the answer is decoded as the remaining variables.
  if (Status st = doRequest("DELETE", std::string(kProjects) + "/" + *p + "/env/" + *k,
                            std::nullopt, Into(resp));
      !st.ok()) {
    return st.error();
  }
  return std::move(resp.Env);
}

// POST /api/cli/projects/{project}/deploys/{deployment}/{action} with {} and the deployment
// answer: rollback and cancel differ only in the action.
Result<DeploymentInfo> Client::DeploymentAction(std::string_view project,
                                                std::string_view deployment,
                                                std::string_view action) const {
  Result<std::string> p = PathSegment(project, SegmentKind::kProject);
  if (!p.ok()) return p.error();
  Result<std::string> d = PathSegment(deployment, SegmentKind::kDeployment);
  if (!d.ok()) return d.error();
  DeploymentResponse resp;
  const std::string path =
      std::string(kProjects) + "/" + *p + "/deploys/" + *d + "/" + std::string(action);
  if (Status st = doRequest("POST", path, EmptyObject(), Into(resp)); !st.ok()) {
    return st.error();
  }
  return std::move(resp.Deployment);
}

Result<DeploymentInfo> Client::Rollback(std::string_view project,
                                        std::string_view deployment) const {
  return DeploymentAction(project, deployment, "rollback");
}

Result<DeploymentInfo> Client::CancelDeployment(std::string_view project,
                                                std::string_view deployment) const {
  return DeploymentAction(project, deployment, "cancel");
}

}  // namespace kelvara::api
