#pragma once

// The platform's records and the response objects that wrap them. Field order is the
// order in which tool results write them; every field is always written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/bind.h"
#include "json/value.h"

namespace kelvara::api {

struct ProjectInfo {
  std::string ID;  // decimal digits, sent as a JSON string; usable as a project reference
  std::string Name;
  std::string Slug;  // also usable as a project reference
  std::string SourceType;
  std::string GithubRepoURL;
  std::string GithubBranch;
  std::string DefaultHost;
  std::string URL;
  std::string Region;
  std::string Status;
  std::string Role;
  std::string DashboardURL;
};

struct DeploymentInfo {
  std::string ID;
  // "running" is a live deployment, "building" and "starting" are in progress; compared
  // whole and case-sensitively. Other values are only shown.
  std::string Status;
  std::string RawStatus;
  std::string Trigger;
  std::string URL;
  std::string DashboardURL;
  std::string CreatedAt;  // the API's own text; not parsed
  std::string FinishedAt;
  std::string Duration;
};

// One page of a build log.
struct LogsResponse {
  int64_t Offset = 0;
  bool Complete = false;
  std::string Status;
  std::optional<std::vector<std::string>> Lines;  // oldest first; nullopt when not sent
};

// A project's environment: variable name to value.
using EnvMap = std::map<std::string, std::string>;

// The free-form description of the signed-in user; numbers are doubles.
using UserObject = std::map<std::string, json::Value>;

// Response wrappers. A std::optional member is nullopt when the member is missing or null,
// which tool results show as null, as opposed to an empty list or map.
struct ProjectResponse {
  ProjectInfo Project;
};
struct ProjectListResponse {
  std::optional<std::vector<ProjectInfo>> Projects;
};
struct DeploymentListResponse {
  std::optional<std::vector<DeploymentInfo>> Deployments;
};
struct DeployResponse {
  DeploymentInfo Deployment;
  std::string Message;  // decoded, not used by the tools
};
struct DeploymentResponse {
  DeploymentInfo Deployment;
};
struct EnvResponse {
  std::optional<EnvMap> Env;
};

}  // namespace kelvara::api

#define KELVARA_API_FIELD(Record, key, Member) \
  kelvara::json::Field { key, &kelvara::api::Record::Member }

template <>
struct kelvara::json::Binding<kelvara::api::ProjectInfo> {
  static constexpr std::string_view kName = "ProjectInfo";
  static constexpr auto kFields = std::make_tuple(
      KELVARA_API_FIELD(ProjectInfo, "id", ID), KELVARA_API_FIELD(ProjectInfo, "name", Name),
      KELVARA_API_FIELD(ProjectInfo, "slug", Slug),
      KELVARA_API_FIELD(ProjectInfo, "source_type", SourceType),
      KELVARA_API_FIELD(ProjectInfo, "github_repo_url", GithubRepoURL),
      KELVARA_API_FIELD(ProjectInfo, "github_branch", GithubBranch),
      KELVARA_API_FIELD(ProjectInfo, "default_host", DefaultHost),
      KELVARA_API_FIELD(ProjectInfo, "url", URL), KELVARA_API_FIELD(ProjectInfo, "region", Region),
      KELVARA_API_FIELD(ProjectInfo, "status", Status), KELVARA_API_FIELD(ProjectInfo, "role", Role),
      KELVARA_API_FIELD(ProjectInfo, "dashboard_url", DashboardURL));
};

template <>
struct kelvara::json::Binding<kelvara::api::DeploymentInfo> {
  static constexpr std::string_view kName = "DeploymentInfo";
  static constexpr auto kFields = std::make_tuple(
      KELVARA_API_FIELD(DeploymentInfo, "id", ID),
      KELVARA_API_FIELD(DeploymentInfo, "status", Status),
      KELVARA_API_FIELD(DeploymentInfo, "raw_status", RawStatus),
      KELVARA_API_FIELD(DeploymentInfo, "trigger", Trigger),
      KELVARA_API_FIELD(DeploymentInfo, "url", URL),
      KELVARA_API_FIELD(DeploymentInfo, "dashboard_url", DashboardURL),
      KELVARA_API_FIELD(DeploymentInfo, "created_at", CreatedAt),
      KELVARA_API_FIELD(DeploymentInfo, "finished_at", FinishedAt),
      KELVARA_API_FIELD(DeploymentInfo, "duration", Duration));
};

template <>
struct kelvara::json::Binding<kelvara::api::LogsResponse> {
  static constexpr std::string_view kName = "LogsResponse";
  static constexpr auto kFields = std::make_tuple(
      KELVARA_API_FIELD(LogsResponse, "offset", Offset),
      KELVARA_API_FIELD(LogsResponse, "complete", Complete),
      KELVARA_API_FIELD(LogsResponse, "status", Status),
      KELVARA_API_FIELD(LogsResponse, "lines", Lines));
};

template <>
struct kelvara::json::Binding<kelvara::api::ProjectResponse> {
  static constexpr std::string_view kName = "ProjectResponse";
  static constexpr auto kFields =
      std::make_tuple(KELVARA_API_FIELD(ProjectResponse, "project", Project));
};

template <>
struct kelvara::json::Binding<kelvara::api::ProjectListResponse> {
  static constexpr std::string_view kName = "ProjectListResponse";
  static constexpr auto kFields =
      std::make_tuple(KELVARA_API_FIELD(ProjectListResponse, "projects", Projects));
};

template <>
struct kelvara::json::Binding<kelvara::api::DeploymentListResponse> {
  static constexpr std::string_view kName = "DeploymentListResponse";
  static constexpr auto kFields =
      std::make_tuple(KELVARA_API_FIELD(DeploymentListResponse, "deployments", Deployments));
};

template <>
struct kelvara::json::Binding<kelvara::api::DeployResponse> {
  static constexpr std::string_view kName = "DeployResponse";
  static constexpr auto kFields =
      std::make_tuple(KELVARA_API_FIELD(DeployResponse, "deployment", Deployment),
                      KELVARA_API_FIELD(DeployResponse, "message", Message));
};

template <>
struct kelvara::json::Binding<kelvara::api::DeploymentResponse> {
  static constexpr std::string_view kName = "DeploymentResponse";
  static constexpr auto kFields =
      std::make_tuple(KELVARA_API_FIELD(DeploymentResponse, "deployment", Deployment));
};

template <>
struct kelvara::json::Binding<kelvara::api::EnvResponse> {
  static constexpr std::string_view kName = "EnvResponse";
  static constexpr auto kFields = std::make_tuple(KELVARA_API_FIELD(EnvResponse, "env", Env));
};

#undef KELVARA_API_FIELD
