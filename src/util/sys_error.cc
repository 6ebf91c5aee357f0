#include "util/sys_error.h"

#include <cctype>
#include <cstring>

namespace kelvara {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error::New(std::move(msg));
}

}  // namespace kelvara
