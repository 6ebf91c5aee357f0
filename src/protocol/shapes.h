/*
 * Declares the records that incoming messages decode into and ties each to its wire keys through
 * json::Binding specialisations. dispatchParsed decodes every message as an Envelope. Each method
 * then decodes the same whole message again as Request<P> through DecodeRequest, so a params shape
 * error is reported by the method that owns it.
 */
#pragma once

// The JSON shapes of incoming messages, bound as records so that decoding follows the wire
// rules (names matched exactly, else regardless of case; null as absent; a wrong type fails).

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "json/bind.h"
#include "protocol/rpc.h"

namespace kelvara::protocol::shapes {

using AnyObject = std::map<std::string, json::Value>;

struct Envelope {
  std::string jsonrpc;
  std::string method;
  // id and result stay as json::Value, so any JSON type is accepted; dispatchParsed only tests
  // them for null.
  json::Value id;
  json::Value result;
};

struct Notification {
  std::string method;
  // Optional, so absent or null params still decode.
  std::optional<AnyObject> params;
};

struct Roots {
  bool listChanged = false;
};

struct ClientCapabilities {
  std::optional<AnyObject> experimental;
  std::optional<Roots> roots;
  std::optional<AnyObject> sampling;
};

struct Implementation {
  std::string name;
  std::string version;
};

struct InitializeParams {
  // Empty when absent, which Initialize answers with the default protocol version.
  std::string protocolVersion;
  std::optional<ClientCapabilities> capabilities;
  std::optional<Implementation> clientInfo;
};

struct MetaParams {
  std::optional<AnyObject> meta;
};

struct ListToolsParams {
  // Empty means the first page.
  std::string cursor;
};

struct CallToolParams {
  std::string name;
  // Kept as a raw value; stringArg and numberArg treat a non-object as having no arguments.
  json::Value arguments;
  std::optional<AnyObject> meta;
};

// A request whose params have the shape P.
template <class P>
struct Request {
  // Optional, so a request without params decodes and the method falls back to default params.
  std::optional<P> params;
};

}  // namespace kelvara::protocol::shapes

namespace kelvara::json {

// Each use specialises json::Binding with a record name and a tuple of Field entries, each pairing
// a wire key with a member pointer. The macro is undefined at the end so it does not leak into
// files that include this one.
#define KELVARA_BIND(Type, Name, ...)                           \
  template <>                                                   \
  struct Binding<Type> {                                        \
    static constexpr std::string_view kName = Name;             \
    static constexpr auto kFields = std::make_tuple(__VA_ARGS__); \
  }

namespace sh = kelvara::protocol::shapes;
KELVARA_BIND(sh::Envelope, "message", Field{"jsonrpc", &sh::Envelope::jsonrpc},
             Field{"method", &sh::Envelope::method}, Field{"id", &sh::Envelope::id},
             Field{"result", &sh::Envelope::result});
KELVARA_BIND(sh::Notification, "notification", Field{"method", &sh::Notification::method},
             Field{"params", &sh::Notification::params});
KELVARA_BIND(sh::Roots, "roots", Field{"listChanged", &sh::Roots::listChanged});
KELVARA_BIND(sh::ClientCapabilities, "capabilities",
             Field{"experimental", &sh::ClientCapabilities::experimental},
             Field{"roots", &sh::ClientCapabilities::roots},
             Field{"sampling", &sh::ClientCapabilities::sampling});
KELVARA_BIND(sh::Implementation, "clientInfo", Field{"name", &sh::Implementation::name},
             Field{"version", &sh::Implementation::version});
KELVARA_BIND(sh::InitializeParams, "params",
             Field{"protocolVersion", &sh::InitializeParams::protocolVersion},
             Field{"capabilities", &sh::InitializeParams::capabilities},
             Field{"clientInfo", &sh::InitializeParams::clientInfo});
// The wire key "_meta" binds to the member meta.
KELVARA_BIND(sh::MetaParams, "params", Field{"_meta", &sh::MetaParams::meta});
KELVARA_BIND(sh::ListToolsParams, "params", Field{"cursor", &sh::ListToolsParams::cursor});
KELVARA_BIND(sh::CallToolParams, "params", Field{"name", &sh::CallToolParams::name},
             Field{"arguments", &sh::CallToolParams::arguments},
             Field{"_meta", &sh::CallToolParams::meta});

// A partial specialisation for every P, written out because the macro cannot declare a template.
template <class P>
struct Binding<sh::Request<P>> {
  static constexpr std::string_view kName = "request";
  static constexpr auto kFields = std::make_tuple(Field{"params", &sh::Request<P>::params});
};

#undef KELVARA_BIND

}  // namespace kelvara::json

namespace kelvara::protocol::shapes {

// Decodes the whole request into its method's shape; a failure is the error every method
// reports the same way.
template <class P>
std::variant<Request<P>, RpcError> DecodeRequest(std::string_view method,
                                                 const json::Value& message) {
  // The whole message is decoded, but Request<P> binds only "params".
  Request<P> request;
  Status status = json::Decode(message, request);
  if (!status.ok()) {
    // For example, tools/list with "cursor":5 yields -32600 "unparsable tools/list request: "
    // followed by the decoder's message.
    return RpcError{ErrorCode::kInvalidRequest, "unparsable " + std::string(method) +
                                                    " request: " + status.error().message()};
  }
  return request;
}

}  // namespace kelvara::protocol::shapes
