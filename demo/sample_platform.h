#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kelvara::demo {

// A small in-memory stand-in for the platform's API, seeded with three sample projects,
// their deployments, build logs and variables. It answers the requests kelvara-mcp makes
// and remembers what they change (new projects, deployments, cancellations, variables) for
// the life of the process. Every request must carry "Authorization: Bearer <token>".
// Thread-safe: Handle may be called from several serving threads at once.
class SamplePlatform {
 public:
  explicit SamplePlatform(std::string token);

  // The answer to one request; unknown paths get 404 {"message":"not found"}.
  testing::Reply Handle(const testing::RecordedRequest& request);

 private:
  struct Deployment {
    std::string id, status, raw_status, trigger, url, dashboard_url, created_at, finished_at,
        duration;
    std::vector<std::string> log;
    bool log_complete = true;
  };
  struct Project {
    std::string id, name, slug, source_type, github_repo_url, github_branch, default_host, url,
        region, status, role, dashboard_url;
    std::vector<Deployment> deployments;  // newest first
    std::map<std::string, std::string> env;
  };

  // Dispatch on the decoded path segments after "/api/cli"; mu_ is held.
  testing::Reply Route(const std::string& method, const std::vector<std::string>& path,
                       const std::string& query, const std::string& body);
  testing::Reply ProjectRoute(Project& project, const std::string& method,
                              const std::vector<std::string>& rest, const std::string& query,
                              const std::string& body);
  testing::Reply CreateProject(const std::string& body);
  testing::Reply Deploy(Project& project);
  testing::Reply Rollback(Project& project, const std::string& target_id);
  testing::Reply Cancel(Project& project, const std::string& id);

  Project* FindProject(const std::string& ref);
  Deployment& NewDeployment(Project& project, std::string status, std::string raw_status,
                            std::string trigger);
  void Seed();

  const std::string token_;
  std::mutex mu_;
  std::vector<Project> projects_;
  int next_project_id_ = 104;
  int next_deployment_id_ = 9001;
};

}  // namespace kelvara::demo
