// Any bytes as a project reference, deployment id or variable key. What goes into a request
// path must be one segment that no server or proxy can read as anything else: only
// unreserved characters and %XX escapes, never "." or "..", never a "/", and it must
// unescape to exactly the bytes given. Only "." and ".." are refused. Any breach aborts,
// which libFuzzer reports as a crash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/path.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "api_path_fuzz: %s\n", what);
    std::abort();
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case hex is never produced
}

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~$&+:=@").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  kelvara::Result<std::string> segment =
      kelvara::api::PathSegment(value, kelvara::api::SegmentKind::kVariableKey);
  if (value == "." || value == "..") {
    Check(!segment.ok(), "a dot segment was let through");
    Check(segment.error().message() == "invalid variable key \"" + std::string(value) + "\"",
          "a dot segment was refused with another text");
    return 0;
  }
  Check(segment.ok(), "a value other than a dot segment was refused");
  const std::string& s = *segment;
  Check(s != "." && s != "..", "escaping produced a dot segment");
  std::string unescaped;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      Check(hi >= 0 && lo >= 0, "a % not followed by two upper-case hex digits");
      const char byte = static_cast<char>(hi * 16 + lo);
      Check(!Unreserved(byte), "an unreserved character was escaped");
      unescaped.push_back(byte);
      i += 2;
    } else {
      Check(Unreserved(s[i]), "a reserved character went out unescaped");
      unescaped.push_back(s[i]);
    }
  }
  Check(unescaped == value, "the segment does not unescape to the value");
  return 0;
}
