/*
 * Builds tool declarations and results. NewTool applies ToolOption callbacks to a fresh
 * declaration. WithString and WithNumber make options that run their PropertyOptions on a draft,
 * then record the property schema and, if Required was applied, add the name to the required list.
 * The argument helpers read call arguments with fallbacks, and the Serialize functions write
 * declarations and results as compact JSON in a fixed key order.
 */
#include "protocol/tool.h"

#include "json/writer.h"

namespace kelvara::protocol {
namespace {

ToolOption Parameter(std::string type, std::string name, std::vector<PropertyOption> options) {
  return [type = std::move(type), name = std::move(name),
          options = std::move(options)](ToolDeclaration& d) {
    PropertyDraft draft;
    // The type is set before the property options run on the draft.
    draft.schema.type = type;
    for (const auto& option : options) option(draft);
    // Required names are added in the order the parameters were applied.
    if (draft.required) d.inputSchema.required.push_back(name);
    // A parameter with the same name as an earlier one replaces its schema.
    d.inputSchema.properties[name] = std::move(draft.schema);
  };
}

ToolResult MakeResult(std::string text, bool is_error) {
  ToolResult r;
  // Every result holds exactly one text item.
  r.content.push_back(TextContent{"text", std::move(text)});
  r.isError = is_error;
  return r;
}

const json::Value* Argument(const ToolCall& call, std::string_view name) {
  // Absent or non-object arguments mean no argument can be found.
  if (!call.arguments.is_object()) return nullptr;
  return call.arguments.find(name);
}

}  // namespace

ToolDeclaration NewTool(std::string name, const std::vector<ToolOption>& options) {
  ToolDeclaration d;
  d.name = std::move(name);
  for (const auto& option : options) option(d);
  return d;
}

ToolDeclaration NewTool(std::string name, std::initializer_list<ToolOption> options) {
  // Copies the list into a vector and uses the vector overload.
  return NewTool(std::move(name), std::vector<ToolOption>(options));
}

ToolOption WithDescription(std::string description) {
  return [description = std::move(description)](ToolDeclaration& d) {
    d.description = description;
  };
}

ToolOption WithString(std::string name, std::vector<PropertyOption> options) {
  return Parameter("string", std::move(name), std::move(options));
}

ToolOption WithNumber(std::string name, std::vector<PropertyOption> options) {
  return Parameter("number", std::move(name), std::move(options));
}

PropertyOption Description(std::string description) {
  return [description = std::move(description)](PropertyDraft& p) {
    p.schema.description = description;
  };
}

PropertyOption Required() {
  return [](PropertyDraft& p) { p.required = true; };
}

std::string stringArg(const ToolCall& call, std::string_view name) {
  const json::Value* v = Argument(call, name);
  // A missing or non-string argument returns "", so absent and empty look the same to the caller.
  if (v == nullptr || !v->is_string()) return "";
  return v->as_string();
}

double numberArg(const ToolCall& call, std::string_view name, double fallback) {
  const json::Value* v = Argument(call, name);
  if (v == nullptr) return fallback;
  if (v->is_number()) return v->as_number();
  // A numeric string is accepted when ParseFloatLiteral yields a value; otherwise the fallback is
  // used. For example, {"n":true} returns the fallback.
  if (v->is_string()) return ParseFloatLiteral(v->as_string()).value_or(fallback);
  return fallback;
}

ToolResult textResult(std::string text) { return MakeResult(std::move(text), false); }

ToolResult errorResult(std::string text) { return MakeResult(std::move(text), true); }

std::string SerializeDeclaration(const ToolDeclaration& d) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("annotations");
  // "annotations" is always written, as {} when there is no title and no hint is set.
  w.BeginObject();
  const ToolAnnotations& a = d.annotations;
  if (!a.title.empty()) {
    w.Key("title");
    w.String(a.title);
  }
  // Only hints that are set are written, always in this order.
  const std::pair<const char*, const std::optional<bool>*> hints[] = {
      {"readOnlyHint", &a.readOnlyHint},
      {"destructiveHint", &a.destructiveHint},
      {"idempotentHint", &a.idempotentHint},
      {"openWorldHint", &a.openWorldHint},
  };
  for (const auto& [key, hint] : hints) {
    if (!hint->has_value()) continue;
    w.Key(key);
    w.Bool(**hint);
  }
  w.EndObject();
  if (!d.description.empty()) {
    w.Key("description");
    w.String(d.description);
  }
  w.Key("inputSchema");
  w.BeginObject();
  w.Key("properties");
  w.BeginObject();
  for (const auto& [name, property] : d.inputSchema.properties) {
    w.Key(name);
    w.BeginObject();
    // Within each property, the description comes before the type.
    if (property.description) {
      w.Key("description");
      w.String(*property.description);
    }
    w.Key("type");
    w.String(property.type);
    w.EndObject();
  }
  w.EndObject();
  // "required" is left out entirely when no parameter is required.
  if (!d.inputSchema.required.empty()) {
    w.Key("required");
    w.BeginArray();
    for (const auto& name : d.inputSchema.required) w.String(name);
    w.EndArray();
  }
  w.Key("type");
  w.String(d.inputSchema.type);
  w.EndObject();
  // "name" is written last, after annotations, description and inputSchema.
  w.Key("name");
  w.String(d.name);
  w.EndObject();
  return out;
}

std::string SerializeResult(const ToolResult& r) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("content");
  w.BeginArray();
  for (const auto& item : r.content) {
    w.BeginObject();
    w.Key("type");
    w.String(item.type);
    w.Key("text");
    w.String(item.text);
    w.EndObject();
  }
  w.EndArray();
  // isError is written only when true.
  if (r.isError) {
    w.Key("isError");
    w.Bool(true);
  }
  w.EndObject();
  return out;
}

}  // namespace kelvara::protocol
