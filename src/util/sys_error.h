#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kelvara {

// The one place where errno becomes an error message. Messages read like
// "open /home/u/.config/kelvara/credentials.json: permission denied": the operation, the
// path, and the system's reason with its first letter in lower case.
Error SysError(std::string_view op, std::string_view path, int err);

// The system's reason alone, e.g. "broken pipe" for EPIPE.
std::string ErrnoText(int err);

}  // namespace kelvara
