#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "json/value.h"
#include "protocol/rpc.h"
#include "protocol/session.h"
#include "protocol/tool.h"
#include "util/result.h"

namespace kelvara::protocol {

struct ToolsCapability {
  bool listChanged = false;
};

// The MCP protocol core: identity, capabilities, client sessions, the tool registry and the
// dispatcher. Identity and capabilities are set before serving and only read afterwards;
// dispatch() may run on many threads at once.
class ProtocolServer {
 public:
  using Option = std::function<void(ProtocolServer&)>;

  ProtocolServer(std::string name, std::string version, std::initializer_list<Option> options);
  ProtocolServer(const ProtocolServer&) = delete;
  ProtocolServer& operator=(const ProtocolServer&) = delete;

  static Option WithToolCapabilities(bool list_changed);
  static Option WithInstructions(std::string instructions);

  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  const std::string& instructions() const { return instructions_; }

  // Fails with "session already exists" when a session with the same id is registered.
  Status RegisterSession(Session* session);
  void UnregisterSession(std::string_view id);

  // Handles one raw JSON-RPC message and returns the serialised response, if any.
  std::optional<std::string> dispatch(const RequestContext& ctx, std::string_view message) const;
  // The same for a message that has already been parsed.
  std::optional<std::string> dispatchParsed(const RequestContext& ctx,
                                            const json::Value& message) const;

  // Queues a notification for every initialized session; dropped where a queue is full.
  void SendNotificationToAllClients(std::string_view method, const json::Value& params) const;

  // Adds or replaces a tool. Declares the tools capability (with list-change notifications)
  // when nothing declared it before.
  void registerTool(ToolEntry entry);

 private:
  using MethodResult = std::variant<std::string, RpcError>;  // compact result JSON, or error
  using Method = MethodResult (ProtocolServer::*)(const RequestContext&, const json::Value&) const;
  enum class Capability { kNone, kTools, kResources, kPrompts, kLogging };
  struct MethodRow {
    std::string_view name;
    Capability capability;
    Method method;  // nullptr: the capability is never offered here
  };
  static const MethodRow kMethods[];

  bool HasCapability(Capability c) const;

  MethodResult Initialize(const RequestContext& ctx, const json::Value& request) const;
  MethodResult Ping(const RequestContext& ctx, const json::Value& request) const;
  MethodResult ListTools(const RequestContext& ctx, const json::Value& request) const;
  MethodResult CallTool(const RequestContext& ctx, const json::Value& request) const;

  struct RegisteredTool {
    ToolEntry entry;
    std::string json;  // the serialised declaration, made once at registration
  };

  std::string name_;
  std::string version_;
  std::string instructions_;
  std::optional<ToolsCapability> tools_;

  mutable std::mutex sessions_mu_;
  std::map<std::string, Session*, std::less<>> sessions_;

  mutable std::shared_mutex tools_mu_;
  std::map<std::string, RegisteredTool, std::less<>> registry_;  // byte order of names
};

}  // namespace kelvara::protocol
