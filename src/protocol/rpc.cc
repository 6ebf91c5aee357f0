/*
 * Builds JSON-RPC 2.0 response strings. Both builders open the object through BeginResponse, so
 * "jsonrpc" and "id" always come first. Each then adds either the result text or an error object.
 */
#include "protocol/rpc.h"

#include "json/writer.h"

namespace kelvara::protocol {
namespace {

// Opens a response object: {"jsonrpc":"2.0","id":<id>, and the caller adds the rest.
void BeginResponse(json::Writer& w, const json::Value& id) {
  w.BeginObject();
  w.Key("jsonrpc");
  w.String("2.0");
  w.Key("id");
  w.Write(id);
}

}  // namespace

std::string ResultResponse(const json::Value& id, std::string_view result_json) {
  std::string out;
  out.reserve(result_json.size() + 48);
  json::Writer w(out);
  BeginResponse(w, id);
  w.Key("result");
  w.Raw(result_json);
  w.EndObject();
  return out;
}

std::string ErrorResponse(const json::Value& id, ErrorCode code, std::string_view message) {
  std::string out;
  json::Writer w(out);
  BeginResponse(w, id);
  w.Key("error");
  w.BeginObject();
  w.Key("code");
  // The enum's underlying value is the code on the wire; for example, kMethodNotFound is written
  // as -32601.
  w.Integer(static_cast<int>(code));
  w.Key("message");
  w.String(message);
  w.EndObject();
  w.EndObject();
  return out;
}

}  // namespace kelvara::protocol
