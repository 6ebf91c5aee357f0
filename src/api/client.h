#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "http/engine.h"
#include "json/bind.h"
#include "json/value.h"
#include "util/result.h"

namespace kelvara::api {

// The origin used when the stored login names none: https, no path, no trailing "/".
extern const std::string_view DefaultBaseURL;

// The HTTP client a Client sends through. Every handle reaches the process's one HTTP
// engine, so all Clients share its pool of connections; the handle itself holds nothing and
// is safe to use from any thread.
struct HTTPHandle {
  Result<http::Response> Do(const http::Request& req, const http::BodySink& sink) const {
    return http::Do(req, sink);
  }
};

// A client of the platform's REST API for one signed-in user. Immutable after
// construction, so one Client may serve requests from several threads at once. Every
// operation makes its requests synchronously and returns doRequest's error unchanged;
// nothing is logged, and no error message ever contains the token.
class Client {
 public:
  Client(std::string base_url, std::string token, HTTPHandle http);

  // The API origin: scheme, host, optional port and path prefix. Request URLs are this text
  // followed directly by the endpoint's path; it is never normalised.
  const std::string& BaseURL() const { return base_url_; }
  const std::string& Token() const { return token_; }  // sent as "Bearer <token>"; never shown
  const HTTPHandle& HTTPClient() const { return http_; }

  // nullopt when the platform answers null.
  Result<std::optional<UserObject>> Whoami() const;
  // nullopt when the answer has no (or a null) list, as opposed to an empty one.
  Result<std::optional<std::vector<ProjectInfo>>> ListProjects() const;
  Result<ProjectInfo> GetProject(std::string_view project) const;
  // `framework` is sent only when non-empty, `port` only when positive.
  Result<ProjectInfo> CreateProject(std::string_view name, std::string_view framework,
                                    int64_t port) const;
  // Rebuilds and redeploys the source already stored on the platform.
  Result<DeployResponse> DeployProject(std::string_view project) const;
  // Newest first.
  Result<std::optional<std::vector<DeploymentInfo>>> ListDeployments(
      std::string_view project) const;
  // The first element of ListDeployments, or nullopt (and no error) when there is none.
  Result<std::optional<DeploymentInfo>> LatestDeployment(std::string_view project) const;
  Result<LogsResponse> GetLogs(std::string_view project, std::string_view deployment,
                               int64_t offset) const;
  Result<std::optional<EnvMap>> EnvList(std::string_view project) const;
  // Answers with all of the project's variables after the change.
  Result<std::optional<EnvMap>> EnvSet(std::string_view project, const EnvMap& vars) const;
  Result<std::optional<EnvMap>> EnvDelete(std::string_view project, std::string_view key) const;
  Result<DeploymentInfo> Rollback(std::string_view project, std::string_view deployment) const;
  Result<DeploymentInfo> CancelDeployment(std::string_view project,
                                          std::string_view deployment) const;

  // Decodes the first JSON value of a success body; empty means "no destination".
  using Destination = std::function<Status(const json::Value&)>;
  template <class T>
  static Destination Into(T& out) {
    return [&out](const json::Value& v) { return json::Decode(v, out); };
  }

 private:
  friend struct ClientTestPeer;

  // Set by the constructor only; no operation changes them, so a Client can be shared
  // between threads (and still be assigned as a whole, unlike one with const members).
  std::string base_url_;
  std::string token_;
  HTTPHandle http_;

  // One authenticated JSON request. `path` starts with "/" and is already escaped; `body`
  // is compact JSON or nullopt for none. Status below 400 is success: with a destination
  // the first JSON value of the body is decoded into it (an empty body is the error "EOF"),
  // without one the body is ignored. From 400 up the error is "API error: " and the body's
  // non-empty `message`, else "API error: status code N". Transport failures are the HTTP
  // engine's errors, unchanged. Only the body's first JSON value is ever read: the engine
  // is told to stop once it is complete.
  Status doRequest(std::string_view method, std::string_view path,
                   const std::optional<std::string>& body, const Destination& out) const;
  Result<DeploymentInfo> DeploymentAction(std::string_view project, std::string_view deployment,
                                          std::string_view action) const;
};

// BaseURL = `origin`, or DefaultBaseURL when `origin` is empty; used otherwise unchanged.
Client NewClient(std::string origin, std::string token);

// Loads the stored login (auth::NewFileTokenStore) and builds a Client from its origin and
// token; the store's error unchanged when that fails ("no credentials found" among them).
Result<Client> NewClientFromStore();

}  // namespace kelvara::api
