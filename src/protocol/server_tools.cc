// The tool methods of the protocol core: the registry, tools/list and tools/call.

#include <variant>

#include "json/bind.h"
#include "protocol/base64.h"
#include "protocol/server.h"
#include "protocol/shapes.h"

namespace kelvara::protocol {

void ProtocolServer::registerTool(ToolEntry entry) {
  // The first registration turns tools on with listChanged true, unless an Option already set the
  // capability.
  if (!tools_) tools_ = ToolsCapability{true};
  std::string name = entry.declaration.name;
  // Serialised once, outside the lock, so ListTools only splices stored strings together.
  std::string json = SerializeDeclaration(entry.declaration);
  {
    std::unique_lock lock(tools_mu_);
    // Registering an existing name replaces that tool.
    registry_.insert_or_assign(std::move(name), RegisteredTool{std::move(entry), std::move(json)});
  }
  // Runs after tools_mu_ is released; the broadcast takes only sessions_mu_.
  if (tools_->listChanged) {
    SendNotificationToAllClients("notifications/tools/list_changed", json::Value());
  }
}

ProtocolServer::MethodResult ProtocolServer::ListTools(const RequestContext&,
                                                       const json::Value& message) const {
  auto decoded = shapes::DecodeRequest<shapes::ListToolsParams>("tools/list", message);
  if (auto* error = std::get_if<RpcError>(&decoded)) return *error;
  const auto& request = std::get<0>(decoded);
  std::string after;  // list the tools whose names sort after this one
  bool has_cursor = false;
  // An empty cursor means starting from the first tool.
  if (request.params && !request.params->cursor.empty()) {
    Result<std::string> cursor = DecodeBase64(request.params->cursor);
    if (!cursor.ok()) return RpcError{ErrorCode::kInvalidParams, cursor.error().message()};
    after = std::move(cursor).value();
    has_cursor = true;
  }

  std::string out = "{\"tools\":[";
  std::shared_lock lock(tools_mu_);
  // The cursor holds a base64 tool name, and upper_bound starts strictly after it, so that name
  // need not be registered. For example, with tools a, b and c, a cursor decoding to "a" lists b
  // and c.
  auto it = has_cursor ? registry_.upper_bound(after) : registry_.begin();
  // Everything from the start point to the end of the registry goes into this one response.
  for (bool first = true; it != registry_.end(); ++it, first = false) {
    if (!first) out.push_back(',');
    out.append(it->second.json);
  }
  out.append("]}");
  return out;
}

ProtocolServer::MethodResult ProtocolServer::CallTool(const RequestContext& ctx,
                                                      const json::Value& message) const {
  auto decoded = shapes::DecodeRequest<shapes::CallToolParams>("tools/call", message);
  if (auto* error = std::get_if<RpcError>(&decoded)) return *error;
  shapes::CallToolParams params =
      std::move(std::get<0>(decoded).params).value_or(shapes::CallToolParams{});

  ToolHandler handler;
  {
    std::shared_lock lock(tools_mu_);
    auto it = registry_.find(params.name);
    if (it == registry_.end()) {
      return RpcError{ErrorCode::kInvalidParams,
                      "tool '" + params.name + "' not found: tool not found"};
    }
    // The handler is copied under the shared lock and called after the lock is released, so a long
    // call does not block registerTool, and replacing the tool does not affect a call already
    // running.
    handler = it->second.entry.handler;
  }

  ToolCall call;
  call.name = std::move(params.name);
  call.arguments = std::move(params.arguments);
  if (params.meta) {
    json::Object meta;
    // The decoded _meta map becomes a json::Object in the map's key order.
    for (auto& [key, value] : *params.meta) meta.emplace_back(key, std::move(value));
    call.meta = json::Value(std::move(meta));
  }
  Result<ToolResult> result = handler(ctx, call);
  // Only a failed Result becomes a -32603 error; a ToolResult with isError set is still a
  // successful response.
  if (!result.ok()) return RpcError{ErrorCode::kInternalError, result.error().message()};
  return SerializeResult(*result);
}

}  // namespace kelvara::protocol
