// The tool registry and tool model in process: declarations, listings with cursors, calls,
// argument readers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"
#include "protocol/base64.h"
#include "protocol/server.h"
#include "protocol/tool.h"

namespace kelvara::protocol {
namespace {

// Builds a registry entry whose handler answers with "called " plus the name from the call, so a
// reply shows which tool the dispatch reached; entries made here differ only in name.
ToolEntry Echo(std::string name) {
  return ToolEntry{NewTool(name, {WithDescription("d")}),
                   [](const RequestContext&, const ToolCall& call) -> Result<ToolResult> {
                     return textResult("called " + call.name);
                   }};
}

std::string Dispatch(const ProtocolServer& s, const std::string& line) {
  return s.dispatch(RequestContext{}, line).value_or("<none>");
}

// The cursor is spliced raw into the JSON text, so it must contain no quote or backslash.
std::string ListWithCursor(const ProtocolServer& s, const std::string& cursor) {
  return Dispatch(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":")" +
                         cursor + "\"}}");
}

TEST(ToolDeclaration, WritesMembersInTheClientVisibleOrder) {
  ToolDeclaration d = NewTool(
      "deployment_logs",
      {WithDescription("Read <logs> & more"),
       WithString("project", {Description("Project id (numeric) or slug"), Required()}),
       WithString("deployment_id", {Description("Deployment id; omit for the latest")}),
       WithNumber("tail_lines", {Description("Return only the last N lines (default 80)")})});
  // The third piece needs its own raw-string delimiter because "(default 80)" followed by a quote
  // would otherwise end the literal.
  EXPECT_EQ(SerializeDeclaration(d),
            R"({"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true},)"
            R"("description":"Read \u003clogs\u003e \u0026 more","inputSchema":{"properties":{)"
            R"("deployment_id":{"description":"Deployment id; omit for the latest","type":"string"},)"
            R"("project":{"description":"Project id (numeric) or slug","type":"string"},)"
            R"j("tail_lines":{"description":"Return only the last N lines (default 80)","type":"number"}},)j"
            R"("required":["project"],"type":"object"},"name":"deployment_logs"})");
}

// With no parameters, "properties" is still an empty object, while "required" is left out; a tool
// without a description has no "description" key.
TEST(ToolDeclaration, WithoutParametersHasEmptyPropertiesAndNoRequired) {
  EXPECT_EQ(SerializeDeclaration(NewTool("whoami", {})),
            R"({"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true},)"
            R"("inputSchema":{"properties":{},"type":"object"},"name":"whoami"})");
}

// Text content gets the same escaping as declarations; "isError" is written after "content" for
// errors and left out entirely for plain results.
TEST(ToolResult, ErrorResultsCarryIsErrorAfterContentAndPlainOnesNone) {
  EXPECT_EQ(SerializeResult(textResult("a<b&c")),
            R"({"content":[{"type":"text","text":"a\u003cb\u0026c"}]})");
  EXPECT_EQ(SerializeResult(errorResult("boom")),
            R"({"content":[{"type":"text","text":"boom"}],"isError":true})");
}

// Tools are registered out of order to show the listing sorts them by name.
TEST(ToolsList, SortsByNameAndResumesAfterTheCursor) {
  ProtocolServer s("t", "1", {ProtocolServer::WithToolCapabilities(false)});
  for (const char* name : {"whoami", "env_set", "env_unset", "cancel_deployment"}) {
    s.registerTool(Echo(name));
  }
  const std::string list = Dispatch(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // env_set is searched with its quotes so the match is the name alone.
  const size_t c = list.find("cancel_deployment"), s1 = list.find("\"env_set\""),
               u = list.find("env_unset"), w = list.find("whoami");
  // Only w is checked against npos: any earlier name missing would be npos, the largest size_t,
  // and fail the chain of less-than checks below.
  ASSERT_NE(w, std::string::npos);
  EXPECT_LT(c, s1);
  EXPECT_LT(s1, u);
  EXPECT_LT(u, w);
  // Four tools fit in one page, so the listing has no nextCursor.
  EXPECT_EQ(list.find("nextCursor"), std::string::npos);

  // base64("env_set") = ZW52X3NldA==: the listing starts after env_set.
  const std::string after = ListWithCursor(s, "ZW52X3NldA==");
  // The cursor is exclusive: the tool it names is not listed again.
  EXPECT_EQ(after.find("\"env_set\""), std::string::npos);
  EXPECT_NE(after.find("env_unset"), std::string::npos);
  EXPECT_NE(after.find("whoami"), std::string::npos);
  // base64("zzz"): past the last name.
  EXPECT_EQ(ListWithCursor(s, "enp6"), R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
  // An undecodable cursor is an invalid-params error (-32602) carrying the decoder's message
  // unchanged.
  EXPECT_EQ(ListWithCursor(s, "%%%"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"illegal base64 data at input byte 0"}})");
}

TEST(ToolsList, EmptyRegistryListsNothingAndFindsNothing) {
  ProtocolServer s("t", "1", {ProtocolServer::WithToolCapabilities(false)});
  EXPECT_EQ(Dispatch(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
  // An unknown tool is also -32602, not method-not-found.
  EXPECT_EQ(Dispatch(s, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whoami"}})"),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"tool 'whoami' not found: tool not found"}})");
}

TEST(ToolsCall, NamesAreCaseSensitiveAndAMissingNameIsEmpty) {
  ProtocolServer s("t", "1", {ProtocolServer::WithToolCapabilities(false)});
  s.registerTool(Echo("whoami"));
  EXPECT_EQ(Dispatch(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whoami"}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"called whoami"}]}})");
  EXPECT_EQ(Dispatch(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"WHOAMI"}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tool 'WHOAMI' not found: tool not found"}})");
  // Without params the name reads as empty and fails the lookup like any unknown name.
  EXPECT_EQ(Dispatch(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tool '' not found: tool not found"}})");
}

// A handler's Error becomes -32603 with its message passed through as is.
TEST(ToolsCall, AHandlerFailureIsAnInternalError) {
  ProtocolServer s("t", "1", {ProtocolServer::WithToolCapabilities(false)});
  s.registerTool(ToolEntry{NewTool("bad"), [](const RequestContext&, const ToolCall&) {
                             return Result<ToolResult>(Error::New("handler broke"));
                           }});
  EXPECT_EQ(Dispatch(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"bad"}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"handler broke"}})");
}

// The capability check comes before params are read, so even a non-object params of 5 gives
// -32601.
TEST(ToolsCall, WithoutToolsCapabilityEveryToolMethodIsUnsupported) {
  ProtocolServer s("t", "1", {});
  EXPECT_EQ(Dispatch(s, R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":5})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"tools not supported"}})");
}

// Arguments may be any JSON value, not only an object, so the readers' handling of null, arrays
// and scalars can be tested.
ToolCall CallWith(const std::string& arguments_json) {
  ToolCall call;
  call.arguments = json::Parse(arguments_json).value();
  return call;
}

// Whitespace is kept; any non-string value, a missing key, or arguments that are not an object
// give "".
TEST(Arguments, StringArgTakesOnlyJsonStrings) {
  EXPECT_EQ(stringArg(CallWith(R"({"p":" web "})"), "p"), " web ");
  for (const char* args : {R"({"p":42})", R"({"p":null})", R"({"p":true})", R"({"p":["x"]})",
                           R"({"q":"x"})", "null", R"(["x"])", "\"x\""}) {
    EXPECT_EQ(stringArg(CallWith(args), "p"), "") << args;
  }
}

// JSON numbers pass through; strings count only when the whole string is a float literal,
// including hex floats with a p exponent, infinities and underflow to 0. Surrounding spaces,
// trailing text, overflow such as 1e999, hex without an exponent, "+nan" and other JSON types fall
// back to the default 80.
TEST(Arguments, NumberArgReadsNumbersAndWholeFloatLiterals) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, double> cases[] = {
      {R"({"n":25})", 25},         {R"({"n":"25"})", 25},        {R"({"n":"2.9"})", 2.9},
      {R"({"n":"-1e2"})", -100},   {R"({"n":"+7"})", 7},         {R"({"n":".5"})", 0.5},
      {R"({"n":"5."})", 5},        {R"({"n":"0x1p4"})", 16},     {R"({"n":"0X1.8P1"})", 3},
      {R"({"n":"inf"})", inf},     {R"({"n":"-Infinity"})", -inf}, {R"({"n":"1e-400"})", 0},
      {R"({"n":" 25"})", 80},      {R"({"n":"25 "})", 80},       {R"({"n":"25 lines"})", 80},
      {R"({"n":"1e999"})", 80},    {R"({"n":true})", 80},        {R"({"n":null})", 80},
      {R"({"n":[1]})", 80},        {R"({"n":{}})", 80},          {R"({"n":""})", 80},
      {R"({"n":"0x10"})", 80},     {R"({"n":"1e"})", 80},        {R"({"n":"infin"})", 80},
      {R"({"n":"+nan"})", 80},     {R"({"n":"1_000"})", 80},     {R"({"m":1})", 80},
      {"null", 80},                {"[25]", 80},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(numberArg(CallWith(args), "n", 80), want) << args;
  }
  // NaN never compares equal, so it is checked apart from the table.
  EXPECT_TRUE(std::isnan(numberArg(CallWith(R"({"n":"NaN"})"), "n", 80)));
}

// Standard alphabet with padding required; a newline inside the input is skipped, so "YWJj\nZA=="
// decodes to "abcd".
TEST(Base64, DecodesStandardAlphabetAndReportsTheOffendingByte) {
  EXPECT_EQ(DecodeBase64("ZW52X3NldA==").value(), "env_set");
  EXPECT_EQ(DecodeBase64("").value(), "");
  EXPECT_EQ(DecodeBase64("YWJj\nZA==").value(), "abcd");
  // The offset names the first byte the decoder rejects: for the 10-byte "ZW52X3NldA" that is 8,
  // the start of the unfinished last group; for the 11-byte padded form it is 11, the end of
  // input.
  const std::pair<const char*, const char*> bad[] = {
      {"%%%", "illegal base64 data at input byte 0"},
      {"ZW52X3NldA", "illegal base64 data at input byte 8"},   // padding required
      {"ZW52X3NldA=", "illegal base64 data at input byte 11"},  // padding too short
      {"ZW5=X3Nl", "illegal base64 data at input byte 4"},      // data after padding
      {"Z===", "illegal base64 data at input byte 1"},
      {"ZW-2", "illegal base64 data at input byte 2"},          // URL alphabet
  };
  for (const auto& [in, message] : bad) {
    Result<std::string> r = DecodeBase64(in);
    // ASSERT stops this case before error() is read from a successful result.
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().message(), message) << in;
  }
}

}  // namespace
}  // namespace kelvara::protocol
