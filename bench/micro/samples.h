#pragma once

// Representative messages for the micro-benchmarks, built once per call.

#include <string>

namespace kelvara::bench {

std::string InitializeRequest();
std::string PingRequest();
std::string ToolsListRequest();
std::string ToolsCallRequest();
// A ping line of exactly 1 MiB (its line feed included), the bulk in params._meta.
std::string MebibytePing();
// The platform's answers.
std::string DeploymentListAnswer(int count);
std::string LogAnswer(int lines);
// `lines` build-log lines joined by line feeds, as a deployment_logs result carries them.
std::string LogText(int lines);

}  // namespace kelvara::bench
