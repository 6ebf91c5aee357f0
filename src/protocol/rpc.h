#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace kelvara::protocol {

// JSON-RPC 2.0 error codes; the only codes this server ever sends.
enum class ErrorCode : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
};

// A protocol error raised by a method: becomes an error response with the request's id.
struct RpcError {
  ErrorCode code;
  std::string message;
};

// {"jsonrpc":"2.0","id":<id>,"result":<result_json>}; `result_json` is compact JSON.
std::string ResultResponse(const json::Value& id, std::string_view result_json);

// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}; never a data member.
std::string ErrorResponse(const json::Value& id, ErrorCode code, std::string_view message);

}  // namespace kelvara::protocol
