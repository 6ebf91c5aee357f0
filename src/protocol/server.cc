/*
 * Implements the protocol core's dispatcher and its initialize and ping methods. dispatch parses
 * the text, and dispatchParsed decodes the envelope and drops notifications and client responses.
 * It then finds the kMethods row by exact name, checks the capability, calls the member function,
 * and wraps the resulting string or RpcError into a response. Sessions live in a map guarded by
 * sessions_mu_; SendNotificationToAllClients builds one message and queues it on each initialized
 * session.
 */
#include "protocol/server.h"

#include <algorithm>
#include <variant>

#include "json/bind.h"
#include "json/reader.h"
#include "json/writer.h"
#include "protocol/shapes.h"

namespace kelvara::protocol {
namespace {

// Searched with std::find, so the order here does not matter; see Initialize for how other
// versions are answered.
constexpr std::string_view kSupportedVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view kLatestVersion = "2025-06-18";
constexpr std::string_view kDefaultVersion = "2025-03-26";

std::string NotSupported(std::string_view what) {
  return std::string(what) + " not supported";
}

}  // namespace

// Method names are compared exactly. A row without a method answers that its capability is
// not supported (the capability check comes first and these capabilities are never offered).
const ProtocolServer::MethodRow ProtocolServer::kMethods[] = {
    {"initialize", Capability::kNone, &ProtocolServer::Initialize},
    {"ping", Capability::kNone, &ProtocolServer::Ping},
    {"resources/list", Capability::kResources, nullptr},
    {"resources/templates/list", Capability::kResources, nullptr},
    {"resources/read", Capability::kResources, nullptr},
    {"prompts/list", Capability::kPrompts, nullptr},
    {"prompts/get", Capability::kPrompts, nullptr},
    {"logging/setLevel", Capability::kLogging, nullptr},
    {"tools/list", Capability::kTools, &ProtocolServer::ListTools},
    {"tools/call", Capability::kTools, &ProtocolServer::CallTool},
};

ProtocolServer::ProtocolServer(std::string name, std::string version,
                               std::initializer_list<Option> options)
    : name_(std::move(name)), version_(std::move(version)) {
  // Options run in list order, so a later option overwrites what an earlier one set.
  for (const auto& option : options) option(*this);
}

ProtocolServer::Option ProtocolServer::WithToolCapabilities(bool list_changed) {
  // Setting tools_ at all turns the tools capability on; list_changed only controls the advertised
  // flag and whether registerTool broadcasts list changes.
  return [list_changed](ProtocolServer& s) { s.tools_ = ToolsCapability{list_changed}; };
}

ProtocolServer::Option ProtocolServer::WithInstructions(std::string instructions) {
  return [instructions = std::move(instructions)](ProtocolServer& s) {
    // The lambda is not mutable, so the captured string is copied and the Option stays usable if
    // applied again.
    s.instructions_ = instructions;
  };
}

Status ProtocolServer::RegisterSession(Session* session) {
  std::lock_guard lock(sessions_mu_);
  // The map holds the raw pointer without owning it, so a session must be unregistered before it
  // is destroyed, or broadcasts would reach a dead object.
  auto [it, inserted] = sessions_.emplace(std::string(session->id()), session);
  // On a duplicate id the existing entry is kept unchanged.
  if (!inserted) return Error::New("session already exists");
  return {};
}

void ProtocolServer::UnregisterSession(std::string_view id) {
  std::lock_guard lock(sessions_mu_);
  // An unknown id is a no-op.
  if (auto it = sessions_.find(id); it != sessions_.end()) sessions_.erase(it);
}

void ProtocolServer::SendNotificationToAllClients(std::string_view method,
                                                  const json::Value& params) const {
  // The message is built once and before the lock, so the lock covers only the queueing.
  std::string message;
  json::Writer w(message);
  w.BeginObject();
  w.Key("jsonrpc");
  w.String("2.0");
  w.Key("method");
  w.String(method);
  w.Key("params");
  // Null params become {} so "params" is always an object; registerTool's list-change notification
  // therefore sends "params":{}.
  if (params.is_null()) {
    w.BeginObject();
    w.EndObject();
  } else {
    w.Write(params);
  }
  w.EndObject();
  std::lock_guard lock(sessions_mu_);
  for (const auto& [id, session] : sessions_) {
    // Sessions that are not yet initialized are skipped. A false return (full queue) is discarded,
    // so that session just misses this notification.
    if (session->initialized()) (void)session->QueueNotification(message);
  }
}

bool ProtocolServer::HasCapability(Capability c) const {
  // Only tools can be switched on; resources, prompts and logging are always false, matching the
  // kMethods rows that have no method.
  switch (c) {
    case Capability::kNone:
      return true;
    case Capability::kTools:
      return tools_.has_value();
    case Capability::kResources:
    case Capability::kPrompts:
    case Capability::kLogging:
      return false;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

std::optional<std::string> ProtocolServer::dispatch(const RequestContext& ctx,
                                                    std::string_view message) const {
  Result<json::Value> parsed = json::Parse(message);
  // The request's id cannot be known without a parse, so the error carries a null id.
  if (!parsed.ok()) return ErrorResponse(nullptr, ErrorCode::kParseError, "Parse error");
  return dispatchParsed(ctx, *parsed);
}

std::optional<std::string> ProtocolServer::dispatchParsed(const RequestContext& ctx,
                                                          const json::Value& message) const {
  shapes::Envelope envelope;
  // Fails when an envelope field has the wrong JSON type, for example a numeric "method".
  if (!json::Decode(message, envelope).ok()) {
    return ErrorResponse(nullptr, ErrorCode::kParseError, "Failed to parse message");
  }
  if (envelope.jsonrpc != "2.0") {
    return ErrorResponse(envelope.id, ErrorCode::kInvalidRequest, "Invalid JSON-RPC version");
  }
  // An absent id decodes as null, so both a missing and a null id mean a notification that gets no
  // reply.
  if (envelope.id.is_null()) {
    // A notification. None has a handler here, initialized and cancelled included.
    shapes::Notification notification;
    // Decoded only to check its shape; the decoded value is not used.
    if (!json::Decode(message, notification).ok()) {
      return ErrorResponse(nullptr, ErrorCode::kParseError, "Failed to parse notification");
    }
    return std::nullopt;
  }
  // Having both an id and a non-null result marks a client's reply, which gets no response.
  if (!envelope.result.is_null()) return std::nullopt;  // a client's answer to us

  // A copy, so the caller's context is left unchanged while handlers see this server.
  RequestContext call_ctx = ctx;
  call_ctx.server = this;
  for (const MethodRow& row : kMethods) {
    if (row.name != envelope.method) continue;
    // kCapabilityNames is indexed by the Capability enumerator, so both must stay in the same
    // order. For example, "prompts/list" fails HasCapability and yields -32601 "prompts not
    // supported".
    if (!HasCapability(row.capability) || row.method == nullptr) {
      static constexpr std::string_view kCapabilityNames[] = {"", "tools", "resources",
                                                              "prompts", "logging"};
      return ErrorResponse(envelope.id, ErrorCode::kMethodNotFound,
                           NotSupported(kCapabilityNames[static_cast<int>(row.capability)]));
    }
    // Calls the row's member function on this server.
    MethodResult result = (this->*row.method)(call_ctx, message);
    if (auto* error = std::get_if<RpcError>(&result)) {
      return ErrorResponse(envelope.id, error->code, error->message);
    }
    return ResultResponse(envelope.id, std::get<std::string>(result));
  }
  // No row matched; for example, method "foo" yields -32601 "Method foo not found".
  return ErrorResponse(envelope.id, ErrorCode::kMethodNotFound,
                       "Method " + envelope.method + " not found");
}

namespace {

// Converts a bound record to a json::Value by writing it as JSON and parsing it back; a failed
// parse gives a default Value.
json::Value ToValue(const auto& record) {
  Result<json::Value> v = json::Parse(json::ToJson(record));
  return v.ok() ? std::move(v).value() : json::Value();
}

}  // namespace

ProtocolServer::MethodResult ProtocolServer::Initialize(const RequestContext& ctx,
                                                        const json::Value& message) const {
  auto decoded = shapes::DecodeRequest<shapes::InitializeParams>("initialize", message);
  // A params shape error returns kInvalidRequest before the session is touched.
  if (auto* error = std::get_if<RpcError>(&decoded)) return *error;
  const shapes::InitializeParams params =
      std::get<0>(decoded).params.value_or(shapes::InitializeParams{});

  // An empty version gets kDefaultVersion, a listed one is echoed, and any other gets
  // kLatestVersion. For example, "2024-11-05" is echoed, while "1999-01-01" becomes "2025-06-18".
  std::string_view version = params.protocolVersion;
  if (version.empty()) {
    version = kDefaultVersion;
  } else if (std::find(std::begin(kSupportedVersions), std::end(kSupportedVersions), version) ==
             std::end(kSupportedVersions)) {
    version = kLatestVersion;
  }

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("protocolVersion");
  w.String(version);
  w.Key("capabilities");
  w.BeginObject();
  // "tools" appears only when the capability is on, and listChanged only when true, so
  // WithToolCapabilities(false) advertises "tools":{}.
  if (tools_) {
    w.Key("tools");
    w.BeginObject();
    if (tools_->listChanged) {
      w.Key("listChanged");
      w.Bool(true);
    }
    w.EndObject();
  }
  w.EndObject();
  w.Key("serverInfo");
  w.BeginObject();
  w.Key("name");
  w.String(name_);
  w.Key("version");
  w.String(version_);
  w.EndObject();
  // Omitted when empty rather than sent as an empty string.
  if (!instructions_.empty()) {
    w.Key("instructions");
    w.String(instructions_);
  }
  w.EndObject();

  // The session is marked initialized here, since notifications have no handler. With a null
  // session, nothing about the client is recorded.
  if (ctx.session != nullptr) {
    ctx.session->MarkInitialized();
    ctx.session->SetClientInfo(params.clientInfo ? ToValue(*params.clientInfo) : json::Value());
    ctx.session->SetClientCapabilities(params.capabilities ? ToValue(*params.capabilities)
                                                           : json::Value());
  }
  return out;
}

ProtocolServer::MethodResult ProtocolServer::Ping(const RequestContext&,
                                                  const json::Value& message) const {
  // Ping still validates the request shape, so a non-object _meta fails with kInvalidRequest.
  auto decoded = shapes::DecodeRequest<shapes::MetaParams>("ping", message);
  if (auto* error = std::get_if<RpcError>(&decoded)) return *error;
  return std::string("{}");
}

}  // namespace kelvara::protocol
