// kelvara-mcp: the Kelvara platform's MCP server on standard input and output.

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "protocol/logger.h"
#include "protocol/server.h"
#include "protocol/transport.h"
#include "tools/catalogue.h"

namespace {

constexpr const char* kInstructions =
    "Kelvara is a container PaaS. This server exposes the authenticated user's\n"
    "projects, deployments, environment variables and deploy controls.\n"
    "\n"
    "Safety rules for write actions (deploy_project, env_set, env_unset, rollback_deployment,\n"
    "cancel_deployment, project_create):\n"
    "1. Before invoking any write tool, explain to the user exactly what will happen.\n"
    "2. Obtain the user's explicit confirmation before calling the tool.\n"
    "3. Never chain multiple write actions without a fresh confirmation for each.\n"
    "\n"
    "Notes:\n"
    "- deploy_project rebuilds and redeploys the source that is ALREADY stored on the\n"
    "  platform for that project. Uploading new local files is not supported over MCP;\n"
    "  tell the user to run 'kelvara deploy' in their project folder for that.\n"
    "- Environment variable changes only take effect on the next deployment.\n"
    "- Project arguments accept either the numeric project id or the slug.";

}  // namespace

int main() {
  // A client that closes its end must turn writes into errors, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  // A long input line is held, parsed and copied a few times over. Blocks of that size would
  // otherwise each be a fresh mapping, faulted in page by page and unmapped again on every
  // line; from the heap they reuse the same pages. At most this much free heap is kept.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 4 << 20);

  using kelvara::protocol::ProtocolServer;
  // Never destroyed: tool calls may still be running on their threads when input ends, and
  // the process then ends at once without running destructors under their feet.
  auto* server = new ProtocolServer("Kelvara", "1.0.0",
                                    {ProtocolServer::WithToolCapabilities(false),
                                     ProtocolServer::WithInstructions(kInstructions)});
  kelvara::tools::registerTools(*server);
  auto* transport = new kelvara::protocol::StdioTransport(*server);
  transport->SetErrorLogger(std::make_shared<kelvara::protocol::Logger>(2, "[kelvara-mcp] "));

  kelvara::Status status = transport->Run(STDIN_FILENO, STDOUT_FILENO);
  if (!status.ok()) {
    std::string line = "kelvara-mcp:  " + status.error().message() + "\n";
    (void)kelvara::protocol::WriteAll(STDERR_FILENO, line);
    std::_Exit(1);
  }
  std::_Exit(0);
}
