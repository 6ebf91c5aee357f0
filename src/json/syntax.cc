#include "json/syntax.h"

namespace kelvara::json {

std::string InvalidCharacter(unsigned char c, std::string_view context) {
  // The byte is shown as the code point of the same number, quoted as the reference decoder
  // quotes it: printable characters as themselves, others as escapes.
  std::string q;
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\'': q = "\\'"; break;
    case '\\': q = "\\\\"; break;
    case '\a': q = "\\a"; break;
    case '\b': q = "\\b"; break;
    case '\f': q = "\\f"; break;
    case '\n': q = "\\n"; break;
    case '\r': q = "\\r"; break;
    case '\t': q = "\\t"; break;
    case '\v': q = "\\v"; break;
    default:
      if (c >= 0x20 && c < 0x7F) {
        q.push_back(static_cast<char>(c));
      } else if (c < 0x20 || c == 0x7F) {
        q = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
      } else if (c <= 0xA0 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
        q = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      } else {
        q = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      }
  }
  std::string out = "invalid character '";
  out += q;
  out += "' ";
  out += context;
  return out;
}

std::string LiteralContext(std::string_view word, size_t i) {
  std::string out = "in literal ";
  out += word;
  out += " (expecting '";
  out += word[i];
  out += "')";
  return out;
}

}  // namespace kelvara::json
