#pragma once

// UTF-8 validation shared by the reader and the writer. Internal to the json module.

#include <cstddef>

namespace kelvara::json {

// For `p` < `end` pointing at a byte >= 0x80: the length (2 to 4) of the well-formed UTF-8
// sequence that starts there, or 0 when that byte does not begin one (a stray continuation
// byte, an overlong form, an encoded surrogate, a value above U+10FFFF, a truncated
// sequence). A 0 stands for exactly one bad byte: decoding resumes at the next byte.
inline size_t ValidUtf8Length(const char* p, const char* end) {
  auto at = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
  auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return p + i < end && at(i) >= lo && at(i) <= hi;
  };
  unsigned char c = at(0);
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace kelvara::json
