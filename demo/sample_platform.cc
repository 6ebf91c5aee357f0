#include "demo/sample_platform.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

namespace kelvara::demo {
namespace {

using nlohmann::ordered_json;
using testing::Reply;

Reply Answer(int status, const ordered_json& body) { return Reply::Json(status, body.dump()); }

Reply Message(int status, const std::string& message) {
  return Answer(status, ordered_json{{"message", message}});
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits "/a/b%2Fc" into {"a", "b/c"}; a malformed escape is kept as it stands.
std::vector<std::string> DecodedSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg;
    for (size_t i = start; i < end; ++i) {
      if (path[i] == '%' && i + 2 < end && HexDigit(path[i + 1]) >= 0 &&
          HexDigit(path[i + 2]) >= 0) {
        seg += static_cast<char>(HexDigit(path[i + 1]) * 16 + HexDigit(path[i + 2]));
        i += 2;
      } else {
        seg += path[i];
      }
    }
    out.push_back(std::move(seg));
    start = end + 1;
  }
  return out;
}

ordered_json ProjectJson(const auto& p) {
  return {{"id", p.id},
          {"name", p.name},
          {"slug", p.slug},
          {"source_type", p.source_type},
          {"github_repo_url", p.github_repo_url},
          {"github_branch", p.github_branch},
          {"default_host", p.default_host},
          {"url", p.url},
          {"region", p.region},
          {"status", p.status},
          {"role", p.role},
          {"dashboard_url", p.dashboard_url}};
}

ordered_json DeploymentJson(const auto& d) {
  return {{"id", d.id},
          {"status", d.status},
          {"raw_status", d.raw_status},
          {"trigger", d.trigger},
          {"url", d.url},
          {"dashboard_url", d.dashboard_url},
          {"created_at", d.created_at},
          {"finished_at", d.finished_at},
          {"duration", d.duration}};
}

}  // namespace

SamplePlatform::SamplePlatform(std::string token) : token_(std::move(token)) { Seed(); }

void SamplePlatform::Seed() {
  const std::string apps = ".apps.example.net";
  const std::string dash = "https://dashboard.example.net/projects/";
  auto project = [&](std::string id, std::string name, std::string source, std::string repo,
                     std::string status) {
    Project p;
    p.id = id;
    p.name = p.slug = name;
    p.source_type = std::move(source);
    p.github_repo_url = repo;
    p.github_branch = repo.empty() ? "" : "main";
    p.default_host = name + apps;
    p.url = "https://" + p.default_host;
    p.region = "eu-central";
    p.status = std::move(status);
    p.role = "owner";
    p.dashboard_url = dash + id;
    return p;
  };
  auto deployment = [&](const Project& p, std::string id, std::string status, std::string raw,
                        std::string trigger, std::string created, std::string finished,
                        std::string duration) {
    Deployment d{id,      std::move(status), std::move(raw),      std::move(trigger),
                 p.url,   p.dashboard_url + "/deploys/" + id,     std::move(created),
                 std::move(finished),        std::move(duration), {},
                 true};
    d.log = {"==> Fetching stored source for " + p.slug,
             "==> Detected Node.js 20 (package.json)",
             "==> npm ci",
             "added 212 packages in 6s",
             "==> npm run build",
             "> " + p.slug + "@1.4.2 build",
             "> vite build",
             "vite v5.4.2 building for production...",
             "transforming (118) src/main.ts",
             "dist/index.html   0.46 kB | gzip: 0.30 kB",
             "built in 3.81s",
             "==> Pushing image registry.example.net/" + p.slug + ":" + id};
    if (d.status == "running") {
      d.log.push_back("==> Starting container on port 8080");
      d.log.push_back("==> Health check passed; " + p.url + " is live");
    } else if (d.status == "failed") {
      d.log.back() = "error: build script exited with code 1";
    } else {
      d.log.resize(5);
      d.log_complete = false;
    }
    return d;
  };

  Project shop = project("101", "web-shop", "github", "https://github.com/example/web-shop",
                         "running");
  shop.deployments = {
      deployment(shop, "d-1003", "running", "RUNNING", "git push", "2025-06-02T09:14:03Z",
                 "2025-06-02T09:16:41Z", "2m38s"),
      deployment(shop, "d-1002", "failed", "BUILD_FAILED", "git push", "2025-06-01T17:40:10Z",
                 "2025-06-01T17:41:02Z", "52s"),
      deployment(shop, "d-1001", "running", "SUPERSEDED", "manual", "2025-05-28T08:02:55Z",
                 "2025-05-28T08:05:12Z", "2m17s"),
  };
  shop.env = {{"DATABASE_URL", "postgres://shop:s3cr3t@db.internal:5432/shop"},
              {"NODE_ENV", "production"},
              {"STRIPE_KEY", "sk_test_51Demo0000000000"}};

  Project api = project("102", "api-gateway", "docker", "", "deploying");
  api.deployments = {
      deployment(api, "d-2002", "building", "BUILDING", "manual", "2025-06-02T10:01:19Z", "", ""),
      deployment(api, "d-2001", "running", "RUNNING", "manual", "2025-05-30T15:22:40Z",
                 "2025-05-30T15:23:58Z", "1m18s"),
  };
  api.env = {{"LOG_LEVEL", "info"}, {"UPSTREAM_TIMEOUT", "15s"}};

  Project docs = project("103", "docs-site", "upload", "", "created");

  projects_ = {std::move(shop), std::move(api), std::move(docs)};
}

SamplePlatform::Project* SamplePlatform::FindProject(const std::string& ref) {
  for (Project& p : projects_) {
    if (p.id == ref || p.slug == ref) return &p;
  }
  return nullptr;
}

Reply SamplePlatform::Handle(const testing::RecordedRequest& request) {
  if (request.Header("Authorization") != "Bearer " + token_) {
    return Message(401, "invalid or expired token");
  }
  const size_t q = request.target.find('?');
  const std::string path = request.target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : request.target.substr(q + 1);
  const std::string prefix = "/api/cli";
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() <= prefix.size()) {
    return Message(404, "not found");
  }
  std::lock_guard lock(mu_);
  return Route(request.method, DecodedSegments(path.substr(prefix.size())), query, request.body);
}

Reply SamplePlatform::Route(const std::string& method, const std::vector<std::string>& path,
                            const std::string& query, const std::string& body) {
  if (path == std::vector<std::string>{"whoami"} && method == "GET") {
    return Answer(200, ordered_json{{"user", "demo"},
                                    {"email", "demo@example.net"},
                                    {"workspace", "demo-workspace"},
                                    {"plan", "hobby"},
                                    {"region", "eu-central"},
                                    {"projects", projects_.size()}});
  }
  if (path.empty() || path[0] != "projects") return Message(404, "not found");
  if (path.size() == 1) {
    if (method == "POST") return CreateProject(body);
    if (method != "GET") return Message(405, "method not allowed");
    ordered_json list = ordered_json::array();
    for (const Project& p : projects_) list.push_back(ProjectJson(p));
    return Answer(200, ordered_json{{"projects", list}});
  }
  Project* project = FindProject(path[1]);
  if (!project) return Message(404, "project '" + path[1] + "' not found");
  return ProjectRoute(*project, method, {path.begin() + 2, path.end()}, query, body);
}

Reply SamplePlatform::ProjectRoute(Project& p, const std::string& method,
                                   const std::vector<std::string>& rest, const std::string& query,
                                   const std::string& body) {
  using Path = std::vector<std::string>;
  if (rest.empty() && method == "GET") return Answer(200, ordered_json{{"project", ProjectJson(p)}});
  if (rest == Path{"deploy"} && method == "POST") return Deploy(p);
  if (rest == Path{"deploys"} && method == "GET") {
    ordered_json list = ordered_json::array();
    for (const Deployment& d : p.deployments) list.push_back(DeploymentJson(d));
    return Answer(200, ordered_json{{"deployments", list}});
  }
  if (rest.size() == 3 && rest[0] == "deploys") {
    if (rest[2] == "rollback" && method == "POST") return Rollback(p, rest[1]);
    if (rest[2] == "cancel" && method == "POST") return Cancel(p, rest[1]);
    if (rest[2] == "logs" && method == "GET") {
      for (const Deployment& d : p.deployments) {
        if (d.id != rest[1]) continue;
        (void)query;  // one page holds the whole log, whatever offset is asked for
        return Answer(200, ordered_json{{"offset", d.log.size()},
                                        {"complete", d.log_complete},
                                        {"status", d.status},
                                        {"lines", d.log}});
      }
      return Message(404, "deployment '" + rest[1] + "' not found");
    }
  }
  if (rest == Path{"env"} && method == "GET") return Answer(200, ordered_json{{"env", p.env}});
  if (rest == Path{"env"} && method == "POST") {
    const ordered_json request = ordered_json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.contains("vars") || !request["vars"].is_object()) {
      return Message(400, "request body must be {\"vars\": {...}}");
    }
    for (const auto& [key, value] : request["vars"].items()) {
      if (!value.is_string()) return Message(400, "value of " + key + " must be a string");
      p.env[key] = value.get<std::string>();
    }
    return Answer(200, ordered_json{{"env", p.env}});
  }
  if (rest.size() == 2 && rest[0] == "env" && method == "DELETE") {
    if (p.env.erase(rest[1]) == 0) return Message(404, "variable " + rest[1] + " is not set");
    return Answer(200, ordered_json{{"env", p.env}});
  }
  return Message(404, "not found");
}

Reply SamplePlatform::CreateProject(const std::string& body) {
  const ordered_json request = ordered_json::parse(body, nullptr, false);
  const std::string name =
      request.is_object() && request.value("name", ordered_json()).is_string()
          ? request["name"].get<std::string>()
          : "";
  static const std::regex kValid("[a-z0-9]+(-[a-z0-9]+)*");
  if (!std::regex_match(name, kValid)) {
    return Message(422, "invalid project name '" + name +
                            "': use lowercase letters and digits, words separated by dashes");
  }
  if (FindProject(name)) return Message(409, "a project named '" + name + "' already exists");
  Project p;
  p.id = std::to_string(next_project_id_++);
  p.name = p.slug = name;
  p.default_host = name + ".apps.example.net";
  p.url = "https://" + p.default_host;
  p.region = "eu-central";
  p.status = "created";
  p.role = "owner";
  p.dashboard_url = "https://dashboard.example.net/projects/" + p.id;
  projects_.push_back(p);
  return Answer(201, ordered_json{{"project", ProjectJson(p)}});
}

SamplePlatform::Deployment& SamplePlatform::NewDeployment(Project& p, std::string status,
                                                          std::string raw_status,
                                                          std::string trigger) {
  Deployment d;
  d.id = "d-" + std::to_string(next_deployment_id_++);
  d.status = std::move(status);
  d.raw_status = std::move(raw_status);
  d.trigger = std::move(trigger);
  d.url = p.url;
  d.dashboard_url = p.dashboard_url + "/deploys/" + d.id;
  d.created_at = Now();
  d.log_complete = false;
  p.deployments.insert(p.deployments.begin(), std::move(d));
  return p.deployments.front();
}

Reply SamplePlatform::Deploy(Project& p) {
  if (p.source_type.empty() || p.source_type == "upload") {
    if (p.deployments.empty()) {
      return Message(409, "no source stored for '" + p.slug +
                              "' yet: run 'kelvara deploy' in the project folder first");
    }
  }
  Deployment& d = NewDeployment(p, "building", "BUILDING", "mcp");
  d.log = {"==> Fetching stored source for " + p.slug, "==> Building image"};
  return Answer(202, ordered_json{{"deployment", DeploymentJson(d)}, {"message", "queued"}});
}

Reply SamplePlatform::Rollback(Project& p, const std::string& target_id) {
  const Deployment* target = nullptr;
  for (const Deployment& d : p.deployments) {
    if (d.id == target_id) target = &d;
  }
  if (!target) return Message(404, "deployment '" + target_id + "' not found");
  if (target->status != "running") {
    return Message(409, "deployment " + target_id + " has no image to roll back to (status " +
                            target->status + ")");
  }
  const std::string from = target->id;  // NewDeployment moves the list under `target`
  Deployment& d = NewDeployment(p, "starting", "STARTING", "rollback to " + from);
  d.log = {"==> Reusing image registry.example.net/" + p.slug + ":" + from,
           "==> Starting container on port 8080"};
  return Answer(202, ordered_json{{"deployment", DeploymentJson(d)}});
}

Reply SamplePlatform::Cancel(Project& p, const std::string& id) {
  for (Deployment& d : p.deployments) {
    if (d.id != id) continue;
    if (d.status != "building" && d.status != "starting") {
      return Message(409, "deployment " + id + " is not in progress (status " + d.status + ")");
    }
    d.status = "cancelled";
    d.raw_status = "CANCELED_BY_USER";
    d.finished_at = Now();
    d.log.push_back("==> Cancelled by user");
    d.log_complete = true;
    return Answer(200, ordered_json{{"deployment", DeploymentJson(d)}});
  }
  return Message(404, "deployment '" + id + "' not found");
}

}  // namespace kelvara::demo
