/*
 * Shared helpers for tool handlers: Unicode-aware trimming, and obtaining an API client together
 * with the project reference. TrimSpace peels one white-space character at a time off either end,
 * decoding up to three UTF-8 bytes to test each. newClient wraps client creation failures with
 * login advice, and clientAndProject adds a check of the project argument.
 */
#include "tools/helpers.h"

#include <cstdint>

namespace kelvara::tools {
namespace {

// Code points of the Unicode White_Space set, including tab through carriage return.
bool IsWhiteSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point of a valid UTF-8 sequence of `len` bytes at `p`, or UINT32_MAX. Only the
// lengths that White_Space characters use (1 to 3) need decoding here.
uint32_t Decode(const unsigned char* p, size_t len) {
  // Rejects overlong forms (two bytes below 0x80, three below 0x800) and surrogates, so only the
  // shortest valid encoding counts.
  switch (len) {
    case 1:
      return p[0] < 0x80 ? p[0] : UINT32_MAX;
    case 2:
      if ((p[0] & 0xE0) != 0xC0 || (p[1] & 0xC0) != 0x80) return UINT32_MAX;
      if (uint32_t c = (uint32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F); c >= 0x80) return c;
      return UINT32_MAX;  // overlong
    case 3: {
      if ((p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) {
        return UINT32_MAX;
      }
      uint32_t c = (uint32_t{p[0]} & 0x0F) << 12 | (uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
      return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? c : UINT32_MAX;
    }
  }
  return UINT32_MAX;
}

// Length of the white-space character that starts (front) or ends (back) `s`, or 0.
size_t SpaceAt(std::string_view s, bool front) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // Tries one, two, then three bytes; the first valid decode decides. Example: trailing "\xC2\xA0"
  // fails at one byte, then decodes to U+00A0 at two, giving 2. Invalid bytes stop the trimming.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const unsigned char* start = front ? p : p + s.size() - len;
    uint32_t c = Decode(start, len);
    if (c != UINT32_MAX) return IsWhiteSpace(c) ? len : 0;
  }
  return 0;
}

}  // namespace

// The result views the caller's text, so that text must outlive it; empty input returns at once.
std::string_view TrimSpace(std::string_view text) {
  while (size_t n = SpaceAt(text, true)) text.remove_prefix(n);
  while (size_t n = SpaceAt(text, false)) text.remove_suffix(n);
  return text;
}

Result<api::Client> newClient() {
  Result<api::Client> client = api::NewClientFromStore();
  if (!client.ok()) {
    return Error::Wrap(
        "not logged in: run 'kelvara login' in a terminal first (" + client.error().message() + ")",
        client.error());
  }
  return client;
}

// Login is checked before the project, so a missing login is reported even when project is also
// missing; a whitespace-only project counts as empty.
Result<ClientAndProject> clientAndProject(const protocol::ToolCall& call) {
  Result<api::Client> client = newClient();
  if (!client.ok()) return client.error();
  std::string project(TrimSpace(protocol::stringArg(call, "project")));
  if (project.empty()) return Error::New("project argument is required (id or slug)");
  return ClientAndProject{std::move(client).value(), std::move(project)};
}

}  // namespace kelvara::tools
