// Any bytes as a tools/list cursor. The decoder is checked against a plain reference:
// ignoring line feeds and carriage returns, the text is valid exactly when it is whole
// quanta of four alphabet symbols, the last of which may end in "=" or "==", and then it
// decodes to the same bytes. A refusal names an offset inside the input. Encoding any bytes
// and decoding them gives them back. Any breach aborts, which libFuzzer reports as a crash.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/base64.h"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "protocol_base64_fuzz: %s\n", what);
    std::abort();
  }
}

std::string Encode(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                       uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// The bytes `text` stands for, or nullopt when it is not valid padded base64.
std::optional<std::string> Reference(std::string_view text) {
  std::string symbols;
  for (char c : text) {
    if (c != '\n' && c != '\r') symbols.push_back(c);
  }
  if (symbols.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!symbols.empty() && symbols.back() == '=') ++padding;
  if (symbols.size() >= 2 && padding == 1 && symbols[symbols.size() - 2] == '=') ++padding;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols.size() - padding; ++i) {
    const size_t v = kAlphabet.find(symbols[i]);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvara::Result<std::string> decoded = kelvara::protocol::DecodeBase64(text);
  std::optional<std::string> want = Reference(text);
  Check(decoded.ok() == want.has_value(), "validity differs from the reference");
  if (decoded.ok()) {
    Check(*decoded == *want, "decoded bytes differ from the reference");
  } else {
    const std::string prefix = "illegal base64 data at input byte ";
    const std::string& msg = decoded.error().message();
    Check(msg.compare(0, prefix.size(), prefix) == 0, "unexpected error text");
    const unsigned long offset = std::strtoul(msg.c_str() + prefix.size(), nullptr, 10);
    Check(offset <= size, "error offset past the input");
  }

  kelvara::Result<std::string> round = kelvara::protocol::DecodeBase64(Encode(text));
  Check(round.ok() && *round == text, "encoded bytes did not decode back");
  return 0;
}
