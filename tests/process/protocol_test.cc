// The server as a client sees it: the real binary over pipes, whole output lines compared
// byte for byte.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/process.h"

namespace kelvara::testing {
namespace {

// Each "\\n" is a backslash followed by n in the C++ string, which is the escaped newline as it
// appears inside a JSON string, so this text is pasted directly between quotes in the expected
// answer.
const std::string kInstructionsJson =
    "Kelvara is a container PaaS. This server exposes the authenticated user's\\n"
    "projects, deployments, environment variables and deploy controls.\\n"
    "\\n"
    "Safety rules for write actions (deploy_project, env_set, env_unset, rollback_deployment,\\n"
    "cancel_deployment, project_create):\\n"
    "1. Before invoking any write tool, explain to the user exactly what will happen.\\n"
    "2. Obtain the user's explicit confirmation before calling the tool.\\n"
    "3. Never chain multiple write actions without a fresh confirmation for each.\\n"
    "\\n"
    "Notes:\\n"
    "- deploy_project rebuilds and redeploys the source that is ALREADY stored on the\\n"
    "  platform for that project. Uploading new local files is not supported over MCP;\\n"
    "  tell the user to run 'kelvara deploy' in their project folder for that.\\n"
    "- Environment variable changes only take effect on the next deployment.\\n"
    "- Project arguments accept either the numeric project id or the slug.";

// id is raw JSON text, so a string id must be passed with its quotes, as "\"i\"" is below. version
// is the protocol version the server is expected to answer with.
std::string InitializeAnswer(const std::string& id, const std::string& version) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"protocolVersion":")" + version +
         R"(","capabilities":{"tools":{}},"serverInfo":{"name":"Kelvara","version":"1.0.0"},)"
         R"("instructions":")" + kInstructionsJson + "\"}}\n";
}

// Like InitializeAnswer, id is raw JSON text. Requests that could not be matched to an id pass
// "null". message is inserted without escaping, so it must be plain text.
std::string Error(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":")" + message + "\"}}\n";
}

struct Exchange {
  const char* name;
  std::string input;     // one or more lines, sent at once
  // The input is written in one go and then closed, so every answer must be complete by end of
  // input.
  std::string expected;  // the whole standard output
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Exchange& c, std::ostream* os) { *os << c.name; }

// An empty fixture whose only role is to carry the Exchange parameter.
class ProtocolExchange : public ::testing::TestWithParam<Exchange> {};

// Each case starts a fresh process. Even answers that are errors must leave stderr empty and exit
// with status 0.
TEST_P(ProtocolExchange, AnswersByteForByte) {
  const Exchange& c = GetParam();
  RunResult r = RunWithInput(c.input);
  EXPECT_EQ(r.out, c.expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A line that is not one complete JSON value is answered with a null id, because no id could be
// read from it.
const std::string kParseError = Error("null", -32700, "Parse error");
// Several cases reuse this answer. The CrLf line and the id 7.0 both normalise to this exact text.
const std::string kPing7 = R"({"jsonrpc":"2.0","id":7,"result":{}})" "\n";

// The cases show these rules. Numeric ids are echoed through double formatting: 7.0 becomes 7, 1e3
// becomes 1000, and 1e21 becomes 1e+21. Object ids are re-sorted. Member names match regardless of
// case, but the method value does not. The version check runs before notifications are told apart
// from requests. A version of the wrong type is a parse failure, while a missing version is
// -32600. An id of null counts as a notification. Resource, prompt and logging methods are refused
// whatever their params. The lambda names each instance after Exchange::name.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProtocolExchange,
    ::testing::Values(
        Exchange{"EmptyInput", "", ""},
        Exchange{"EmptyLine", "\n", kParseError},
        Exchange{"BlankLine", "  \t \n", kParseError},
        Exchange{"TwoValuesOnOneLine", "{} {}\n", kParseError},
        Exchange{"TruncatedValue", R"({"jsonrpc":"2.0","id":1,"method":"pi)" "\n", kParseError},
        Exchange{"CrLfLine", "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\r\n", kPing7},
        Exchange{"FinalLineWithoutLineFeedIsDropped",
                 R"({"jsonrpc":"2.0","id":7,"method":"ping"})", ""},
        Exchange{"StringId", R"({"jsonrpc":"2.0","id":"a","method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":"a","result":{}})" "\n"},
        Exchange{"FractionalZeroId", R"({"jsonrpc":"2.0","id":7.0,"method":"ping"})" "\n", kPing7},
        Exchange{"ExponentId", R"({"jsonrpc":"2.0","id":1e3,"method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":1000,"result":{}})" "\n"},
        Exchange{"IdBeyondDoublePrecision",
                 R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":9007199254740992,"result":{}})" "\n"},
        Exchange{"HugeIdInExponentForm", R"({"jsonrpc":"2.0","id":1e21,"method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":1e+21,"result":{}})" "\n"},
        Exchange{"ObjectIdMembersSorted",
                 R"({"jsonrpc":"2.0","id":{"b":1,"a":[true,null]},"method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":{"a":[true,null],"b":1},"result":{}})" "\n"},
        Exchange{"BooleanId", R"({"jsonrpc":"2.0","id":false,"method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":false,"result":{}})" "\n"},
        Exchange{"MemberNamesMatchRegardlessOfCase",
                 R"({"JSONRPC":"2.0","Id":4,"METHOD":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":4,"result":{}})" "\n"},
        Exchange{"WrongVersion", R"({"jsonrpc":"1.0","id":3,"method":"ping"})" "\n",
                 Error("3", -32600, "Invalid JSON-RPC version")},
        Exchange{"WrongVersionNotificationStillGetsAnError",
                 R"({"jsonrpc":"1.0","method":"notifications/initialized"})" "\n",
                 Error("null", -32600, "Invalid JSON-RPC version")},
        Exchange{"MissingVersion", R"({"id":3,"method":"ping"})" "\n",
                 Error("3", -32600, "Invalid JSON-RPC version")},
        Exchange{"NullLine", "null\n", Error("null", -32600, "Invalid JSON-RPC version")},
        Exchange{"Batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])" "\n",
                 Error("null", -32700, "Failed to parse message")},
        Exchange{"NumberLine", "42\n", Error("null", -32700, "Failed to parse message")},
        Exchange{"VersionOfWrongType", R"({"jsonrpc":2,"id":1,"method":"ping"})" "\n",
                 Error("null", -32700, "Failed to parse message")},
        Exchange{"MethodOfWrongType", R"({"jsonrpc":"2.0","id":1,"method":["ping"]})" "\n",
                 Error("null", -32700, "Failed to parse message")},
        Exchange{"MethodIsCaseSensitive", R"({"jsonrpc":"2.0","id":1,"method":"Ping"})" "\n",
                 Error("1", -32601, "Method Ping not found")},
        Exchange{"MissingMethod", R"({"jsonrpc":"2.0","id":1})" "\n",
                 Error("1", -32601, "Method  not found")},
        Exchange{"ErrorFromClientIsARequestWithoutMethod",
                 R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"x"}})" "\n",
                 Error("5", -32601, "Method  not found")},
        Exchange{"InitializedWithIdIsARequest",
                 R"({"jsonrpc":"2.0","id":2,"method":"notifications/initialized"})" "\n",
                 Error("2", -32601, "Method notifications/initialized not found")},
        Exchange{"NotificationsAreSilent",
                 R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                 R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n"
                 R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n",
                 ""},
        Exchange{"UndecodableNotification",
                 R"({"jsonrpc":"2.0","method":"notifications/initialized","params":[1]})" "\n",
                 Error("null", -32700, "Failed to parse notification")},
        Exchange{"ClientResponsesAreSilent",
                 R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n"
                 R"({"jsonrpc":"2.0","id":"x","result":0})" "\n",
                 ""},
        Exchange{"UnsupportedCapabilities",
                 R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})" "\n"
                 R"({"jsonrpc":"2.0","id":2,"method":"resources/templates/list","params":7})" "\n"
                 R"({"jsonrpc":"2.0","id":3,"method":"resources/read"})" "\n"
                 R"({"jsonrpc":"2.0","id":4,"method":"prompts/list"})" "\n"
                 R"({"jsonrpc":"2.0","id":5,"method":"prompts/get","params":"bad"})" "\n"
                 R"({"jsonrpc":"2.0","id":6,"method":"logging/setLevel","params":{"level":5}})" "\n",
                 Error("1", -32601, "resources not supported") +
                     Error("2", -32601, "resources not supported") +
                     Error("3", -32601, "resources not supported") +
                     Error("4", -32601, "prompts not supported") +
                     Error("5", -32601, "prompts not supported") +
                     Error("6", -32601, "logging not supported")},
        Exchange{"NonToolAnswersKeepInputOrder",
                 R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"
                 "\n"
                 R"({"jsonrpc":"2.0","id":2,"method":"nope"})" "\n"
                 R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n" + kParseError +
                     Error("2", -32601, "Method nope not found") +
                     R"({"jsonrpc":"2.0","id":3,"result":{}})" "\n"},
        Exchange{"InitializeWithKnownOlderVersion",
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})" "\n",
                 InitializeAnswer("1", "2024-11-05")},
        Exchange{"InitializeWithUnknownDate",
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2031-01-01"}})" "\n",
                 InitializeAnswer("1", "2025-06-18")},
        Exchange{"InitializeWithNoDate",
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"banana"}})" "\n",
                 InitializeAnswer("1", "2025-06-18")},
        Exchange{"InitializeWithoutVersion",
                 R"({"jsonrpc":"2.0","id":"i","method":"initialize"})" "\n",
                 InitializeAnswer("\"i\"", "2025-03-26")},
        Exchange{"InitializeWithEmptyVersion",
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":""}})" "\n",
                 InitializeAnswer("1", "2025-03-26")},
        Exchange{"PingWithNullParams",
                 R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})" "\n",
                 R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n"}),
    [](const ::testing::TestParamInfo<Exchange>& info) { return info.param.name; });

// The reader's wording after the fixed prefix is ours; the prefix and the code are the
// contract.
TEST(Dispatch, RequestsOfTheWrongShapeAreUnparsable) {
  // Each line has a recognised method whose params have the wrong shape. The answer is -32600 with
  // a message that begins with the method-specific prefix. Only the prefix and the closing bytes
  // are compared.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":5}})",
       "unparsable initialize request: "},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":1}}})",
       "unparsable initialize request: "},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"roots":{"listChanged":"yes"}}}})",
       "unparsable initialize request: "},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", "unparsable ping request: "},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":1}})",
       "unparsable ping request: "},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":5}})",
       "unparsable tools/call request: "},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":false}})",
       "unparsable tools/list request: "},
  };
  // A fresh home directory for the minimal environment, so the process finds no credentials or
  // settings from the machine running the test.
  TempDir home;
  // One process serves all cases in turn, and each case writes one line and reads one answer.
  Process p(ProcessOptions{.env = MinimalEnv(home.path())});
  for (const auto& [line, prefix] : cases) {
    // Keep the input open: a tools/call is answered from its own thread, and end of input
    // ends the process at once.
    p.Write(line + "\n");
    // value_or("") turns a missing answer into an empty line, so the checks below fail instead of
    // throwing.
    const std::string out = p.ReadLine().value_or("");
    const std::string head = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":")" + prefix;
    EXPECT_EQ(out.substr(0, head.size()), head) << line << "\n" << out;
    // The answer must be longer than the prefix plus the four closing bytes, so at least one byte
    // of wording follows the prefix.
    EXPECT_GT(out.size(), head.size() + 4) << out;
    // The message string closes, then the error object, then the response, then the line ends.
    EXPECT_EQ(out.substr(out.size() - 4), "\"}}\n") << out;
  }
}

TEST(Transport, ReadsAndAnswersAOneMebibyteLine) {
  // 1 << 20 = 1048576 padding bytes, so the line is over a mebibyte. ping accepts any object under
  // _meta, while _meta being 1 is refused in the previous test.
  std::string big(1 << 20, 'x');
  std::string line = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"_meta":{"pad":")" +
                     big + "\"}}}\n";
  RunResult r = RunWithInput(line);
  EXPECT_EQ(r.out, R"({"jsonrpc":"2.0","id":9,"result":{}})" "\n");
  EXPECT_EQ(r.status, 0);
}

TEST(EntryPoint, IgnoresCommandLineArguments) {
  const std::string input = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n";
  RunResult plain = RunWithInput(input);
  // The third argument is the command line; the answer must match the run without arguments
  // exactly.
  RunResult with_args = RunWithInput(input, {}, {"--help", "-v", "serve"});
  EXPECT_EQ(with_args.out, plain.out);
  EXPECT_EQ(with_args.out, InitializeAnswer("1", "2025-03-26"));
  EXPECT_EQ(with_args.status, 0);
}

// The transport logs the failure, the entry point repeats it without prefix, status 1. A
// failed answer to a request is wrapped; a failed parse-error answer is the bare write error.
TEST(EntryPoint, ClosedStandardOutputEndsWithStatusOneAndTwoDiagnostics) {
  // The first case fails while writing the answer to a request, and the second fails while writing
  // the parse-error answer to an unreadable line. The expected causes differ accordingly.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       "failed to write response: write /dev/stdout: broken pipe"},
      {"not json", "write /dev/stdout: broken pipe"},
  };
  for (const auto& [line, cause] : cases) {
    TempDir home;
    Process p(ProcessOptions{.env = MinimalEnv(home.path())});
    // Closing stdout before writing means the very first answer hits a closed pipe.
    p.CloseStdout();
    p.Write(line + "\n");
    EXPECT_EQ(p.Wait(), 1) << line;
    // The first stderr line is the transport log with a date and time stamp. The second repeats
    // the cause after the program name, a colon and two spaces. regex_match requires the whole of
    // stderr to be exactly these two lines.
    std::regex expected(
        R"(\[kelvara-mcp\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Error handling message: )" + cause +
        "\nkelvara-mcp:  " + cause + "\n");
    EXPECT_TRUE(std::regex_match(p.Stderr(), expected)) << p.Stderr();
  }
}

TEST(EntryPoint, AnswersInitializeThenExitsWhenTheClientCloses) {
  TempDir home;
  Process p(ProcessOptions{.env = MinimalEnv(home.path())});
  p.Write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n");
  // The answer is read while stdin is still open, so it must be flushed as a line without waiting
  // for end of input.
  EXPECT_EQ(p.ReadLine(), InitializeAnswer("1", "2025-06-18"));
  p.CloseStdin();
  // Closing stdin is the only stop signal, and it must end the process with status 0 and an empty
  // stderr.
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), "");
}

}  // namespace
}  // namespace kelvara::testing
