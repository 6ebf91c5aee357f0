#pragma once

#include "protocol/server.h"

namespace kelvara::tools {

// Registers the twelve tools on `server`. Called once, before serving; touches neither the
// network nor the credentials file.
void registerTools(protocol::ProtocolServer& server);

}  // namespace kelvara::tools
