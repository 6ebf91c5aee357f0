// Any bytes as a number argument: as the text of a JSON string argument, and, when they
// read as JSON, as the argument's value itself. The float-literal parser behind numberArg
// is checked against the C library's strtod: whatever it accepts, strtod reads whole to the
// same double; whatever strtod reads whole that it refuses must be one of the forms the
// rules refuse on purpose (a hexadecimal mantissa without a 'p' exponent, a signed or
// parenthesised NaN, an overflow). Any breach aborts, which libFuzzer reports as a crash.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "protocol/tool.h"

namespace {

using kelvara::json::Object;
using kelvara::json::Value;
using kelvara::protocol::ParseFloatLiteral;
using kelvara::protocol::ToolCall;

constexpr double kFallback = 80;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "protocol_number_fuzz: %s\n", what);
    std::abort();
  }
}

bool Same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool Contains(std::string_view s, std::string_view any_of) {
  return s.find_first_of(any_of) != std::string_view::npos;
}

// True when strtod reads all of `text` (and `text` holds no NUL, which strtod cannot see).
bool StrtodReadsWhole(const std::string& text, double* value) {
  if (text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

void CheckLiteral(const std::string& text) {
  std::optional<double> ours = ParseFloatLiteral(text);
  double theirs = 0;
  const bool whole = StrtodReadsWhole(text, &theirs);
  if (ours) {
    Check(whole, "a literal was accepted that strtod does not read whole");
    Check(Same(*ours, theirs), "an accepted literal differs from strtod's value");
    Check(!std::isinf(*ours) || Contains(text, "iI"), "an overflow was accepted as infinity");
    return;
  }
  if (!whole || std::isspace(static_cast<unsigned char>(text[0]))) return;
  const bool hex_without_exponent = Contains(text, "xX") && !Contains(text, "pP");
  const bool odd_nan = std::isnan(theirs) && Contains(text, "+-(");
  const bool overflow = std::isinf(theirs) && !Contains(text, "iI");
  Check(hex_without_exponent || odd_nan || overflow, "a literal strtod reads was refused");
}

ToolCall CallWith(Value argument) {
  ToolCall call;
  call.name = "deployment_logs";
  call.arguments = Value(Object{{"tail_lines", std::move(argument)}});
  return call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckLiteral(text);

  // The same bytes as a JSON string argument.
  std::optional<double> literal = ParseFloatLiteral(text);
  const double from_string = kelvara::protocol::numberArg(CallWith(Value(text)), "tail_lines",
                                                          kFallback);
  Check(Same(from_string, literal.value_or(kFallback)), "a string argument read differently");

  // The bytes as the argument's JSON value.
  kelvara::Result<Value> v = kelvara::json::Parse(text);
  if (v.ok()) {
    double want = kFallback;
    if (v->is_number()) want = v->as_number();
    if (v->is_string()) want = ParseFloatLiteral(v->as_string()).value_or(kFallback);
    const double got = kelvara::protocol::numberArg(CallWith(*v), "tail_lines", kFallback);
    Check(Same(got, want), "a JSON argument read differently");
    // Arguments that are not an object, or lack the name, read as the fallback.
    ToolCall bare;
    bare.arguments = *v;
    if (!v->is_object()) {
      Check(Same(kelvara::protocol::numberArg(bare, "tail_lines", kFallback), kFallback),
            "arguments that are no object gave a number");
    }
  }
  return 0;
}
