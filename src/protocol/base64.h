#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kelvara::protocol {

// Decodes standard base64 (RFC 4648 alphabet, '=' padding required). Line feeds and carriage
// returns in the input are skipped. On failure the error is "illegal base64 data at input
// byte N", N being the offset of the offending input byte.
Result<std::string> DecodeBase64(std::string_view input);

}  // namespace kelvara::protocol
