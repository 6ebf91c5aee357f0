#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "protocol/session.h"
#include "util/result.h"

namespace kelvara::protocol {

struct PropertySchema {
  std::string type;  // "string" or "number"
  std::optional<std::string> description;
};

struct InputSchema {
  std::string type = "object";
  std::map<std::string, PropertySchema> properties;  // ascending byte order of names
  std::vector<std::string> required;                 // declaration order
};

// Behaviour hints; an absent hint and a false one are different states.
struct ToolAnnotations {
  std::string title;
  std::optional<bool> readOnlyHint = false;
  std::optional<bool> destructiveHint = true;
  std::optional<bool> idempotentHint = false;
  std::optional<bool> openWorldHint = true;
};

// What tools/list shows of a tool.
struct ToolDeclaration {
  std::string name;
  std::string description;
  InputSchema inputSchema;
  ToolAnnotations annotations;
};

// Declaration options, applied in order by NewTool.
using ToolOption = std::function<void(ToolDeclaration&)>;
struct PropertyDraft {
  PropertySchema schema;
  bool required = false;
};
using PropertyOption = std::function<void(PropertyDraft&)>;

ToolDeclaration NewTool(std::string name, std::initializer_list<ToolOption> options = {});
ToolDeclaration NewTool(std::string name, const std::vector<ToolOption>& options);
ToolOption WithDescription(std::string description);
ToolOption WithString(std::string name, std::vector<PropertyOption> options = {});
ToolOption WithNumber(std::string name, std::vector<PropertyOption> options = {});
PropertyOption Description(std::string description);
PropertyOption Required();

// A tools/call request as a handler sees it.
struct ToolCall {
  std::string name;
  json::Value arguments;  // null when absent
  json::Value meta;       // params._meta; null when absent; unused by handlers
};

struct TextContent {
  std::string type = "text";
  std::string text;
};

struct ToolResult {
  std::vector<TextContent> content;
  bool isError = false;
};

// Serves one call. Runs on the call's own thread; must not assume any lock is held.
using ToolHandler = std::function<Result<ToolResult>(const RequestContext&, const ToolCall&)>;

struct ToolEntry {
  ToolDeclaration declaration;
  ToolHandler handler;
};

// The value of argument `name` when `arguments` is an object holding a JSON string there;
// the empty text in every other case. Never trims.
std::string stringArg(const ToolCall& call, std::string_view name);

// The argument as a number: a JSON number, or a JSON string that is wholly a floating-point
// literal (decimal, hexadecimal with a binary exponent, inf/infinity/nan in any case) within
// the double range; `fallback` for anything else, including a missing or null argument.
double numberArg(const ToolCall& call, std::string_view name, double fallback);

// The parser behind numberArg, exposed for tests: nullopt when `text` is no literal or
// overflows.
std::optional<double> ParseFloatLiteral(std::string_view text);

ToolResult textResult(std::string text);
ToolResult errorResult(std::string text);

// The compact JSON the client receives for a tool entry and for a tool result.
std::string SerializeDeclaration(const ToolDeclaration& declaration);
std::string SerializeResult(const ToolResult& result);

}  // namespace kelvara::protocol
