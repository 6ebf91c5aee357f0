#include "protocol/base64.h"

#include <array>
#include <cstdint>

namespace kelvara::protocol {
namespace {

constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeMap() {
  std::array<uint8_t, 256> map{};
  for (auto& v : map) v = kInvalid;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) {
    map[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  return map;
}
constexpr std::array<uint8_t, 256> kDecodeMap = MakeDecodeMap();

Error Corrupt(size_t offset) {
  return Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

bool IsNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

// Works one quantum of four symbols at a time; the error offsets follow the usual decoder
// exactly (including where padding is short or followed by garbage).
Result<std::string> DecodeBase64(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  while (si < src.size()) {
    uint8_t buf[4] = {0, 0, 0, 0};
    size_t len = 4;
    bool trailing_garbage = false;
    size_t garbage_at = 0;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        return Corrupt(si - j);
      }
      char in = src[si++];
      uint8_t v = kDecodeMap[static_cast<uint8_t>(in)];
      if (v != kInvalid) {
        buf[j] = v;
        continue;
      }
      if (IsNewline(in)) {
        --j;  // unsigned wrap is undone by the loop's ++j
        continue;
      }
      if (in != '=') return Corrupt(si - 1);
      // Padding: only valid after two or three symbols.
      if (j < 2) return Corrupt(si - 1);
      if (j == 2) {
        while (si < src.size() && IsNewline(src[si])) ++si;
        if (si == src.size()) return Corrupt(src.size());
        if (src[si] != '=') return Corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && IsNewline(src[si])) ++si;
      if (si < src.size()) {
        trailing_garbage = true;
        garbage_at = si;
      }
      len = j;
      break;
    }
    uint32_t val = uint32_t{buf[0]} << 18 | uint32_t{buf[1]} << 12 | uint32_t{buf[2]} << 6 | buf[3];
    const char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8),
                           static_cast<char>(val)};
    out.append(bytes, len - 1);
    if (trailing_garbage) return Corrupt(garbage_at);
  }
  return out;
}

}  // namespace kelvara::protocol
