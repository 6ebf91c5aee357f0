#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kelvara::api {

// `value` as one URL path segment: each byte that is an ASCII letter, digit or one of
// - . _ ~ $ & + : = @ is copied, every other byte becomes %XX with upper-case hex digits
// (so a blank is %20, "/" is %2F, "é" is %C3%A9). "" stays "".
std::string EscapePathSegment(std::string_view value);

// What a path segment stands for; names the argument in a refusal.
enum class SegmentKind { kProject, kDeployment, kVariableKey };

// EscapePathSegment, except that "." and "..", which servers and proxies collapse into the
// parent path (turning a request about one thing into a request about another), are refused
// with an error naming the argument, e.g. `invalid variable key ".."`.
Result<std::string> PathSegment(std::string_view value, SegmentKind kind);

}  // namespace kelvara::api
