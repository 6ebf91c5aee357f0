#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "protocol/tool.h"

namespace kelvara::protocol {
namespace {

bool IsDigit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Checks the float-literal grammar: mantissa digits with at most one point and at least one
// digit, then an exponent (decimal: optional 'e'; hexadecimal: required 'p').
bool WellFormed(std::string_view s, bool hex) {
  size_t i = 0;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i], hex)) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == s.size()) return !hex;
  char e = s[i];
  if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<double> ParseFloatLiteral(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (EqualsIgnoreCase(s, "inf") || EqualsIgnoreCase(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // A sign is not accepted before nan.
  if (EqualsIgnoreCase(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  if (!WellFormed(s, hex)) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value,
                                   hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is refused; underflow rounds to zero or a subnormal, as strtod reports it.
    std::string copy(text);
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
    return value;
  }
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return sign * value;
}

}  // namespace kelvara::protocol
