/*
 * EscapePathSegment percent-encodes each byte outside the Unreserved set, and PathSegment refuses
 * "." and ".." before escaping, naming the argument through KindText.
 */
#include "api/path.h"

#include <utility>

namespace kelvara::api {
namespace {

bool Unreserved(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '$':
    case '&': case '+': case ':': case '=': case '@':
      return true;
    default:
      return false;
  }
}

std::string_view KindText(SegmentKind kind) {
  switch (kind) {
    case SegmentKind::kProject: return "project reference";
    case SegmentKind::kDeployment: return "deployment id";
    case SegmentKind::kVariableKey: return "variable key";
  }
  // Reached only for a value outside the three enumerators.
  return "path segment";
}

}  // namespace

std::string EscapePathSegment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Casting to unsigned char keeps bytes above 0x7F non-negative, so c >> 4 stays within kHex;
    // 0xC3 becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<std::string> PathSegment(std::string_view value, SegmentKind kind) {
  // Only these exact strings are refused: "..." or "a.." pass through unchanged, because '.' is
  // never escaped.
  if (value == "." || value == "..") {
    std::string msg = "invalid ";
    msg.append(KindText(kind)).append(" \"").append(value).append("\"");
    return Error::New(std::move(msg));
  }
  return EscapePathSegment(value);
}

}  // namespace kelvara::api
