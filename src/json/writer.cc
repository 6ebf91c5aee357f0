#include "json/writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/utf8.h"

namespace kelvara::json {

namespace {

// Bytes copied into a string literal unchanged: printable ASCII other than " \ < > &.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

#if defined(__SSE2__)
// The offset of the first byte in [p, p + 16) that is not plain (see kPlain), or 16.
inline int FirstSpecialOf16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed comparison: catches the control characters and every byte >= 0x80 at once.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  const int mask = _mm_movemask_epi8(m);
  return mask == 0 ? 16 : __builtin_ctz(static_cast<unsigned>(mask));
}
#endif

}  // namespace

namespace {

// Writes the escaped form of the byte sequence at `p` (a byte that is not plain) into `dst`
// (at least 6 bytes); returns the number of bytes written and advances `p`.
inline size_t EscapeOne(const char*& p, const char* end, char* dst) {
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c >= 0x80) {
    const size_t n = ValidUtf8Length(p, end);
    if (n == 0) {
      std::memcpy(dst, "\\ufffd", 6);
      p += 1;
      return 6;
    }
    // U+2028 and U+2029 (E2 80 A8 / A9) end lines in JavaScript; they are escaped.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
        (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
      std::memcpy(dst, p[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
      p += 3;
      return 6;
    }
    for (size_t i = 0; i < n; ++i) dst[i] = p[i];  // 2 to 4 bytes: no library call
    p += n;
    return n;
  }
  ++p;
  char short_form = 0;
  switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    default: {  // other control characters and < > &
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(dst, esc, 6);
      return 6;
    }
  }
  dst[0] = '\\';
  dst[1] = short_form;
  return 2;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  // Output is gathered in a local buffer and appended in blocks, so mixed text costs no
  // per-character checks on `out`; long plain runs are appended straight from the input.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  char buf[4096];
  size_t used = 0;
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* run = p;
    bool at_special = false;
#if defined(__SSE2__)
    while (!at_special && end - p >= 16) {
      const int k = FirstSpecialOf16(p);
      p += k;
      at_special = k < 16;
    }
#endif
    if (!at_special) {
      while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
    }
    const size_t len = static_cast<size_t>(p - run);
    if (len > sizeof buf - used || len > sizeof buf / 2) {
      out.append(buf, used);
      used = 0;
    }
    if (len > sizeof buf / 2) {
      out.append(run, len);
    } else if (len < 32) {
      for (size_t i = 0; i < len; ++i) buf[used + i] = run[i];  // short: no library call
      used += len;
    } else {
      std::memcpy(buf + used, run, len);
      used += len;
    }
    if (p == end) break;
    if (sizeof buf - used < 6) {
      out.append(buf, used);
      used = 0;
    }
    used += EscapeOne(p, end, buf + used);
  }
  out.append(buf, used);
  out.push_back('"');
}

void AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // Unreachable for callers that keep to the contract; null keeps the output valid JSON.
    out.append("null");
    return;
  }
  if (d == 0) {
    out.append(std::signbit(d) ? "-0" : "0");
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  double mag = std::fabs(d);
  if (mag < 1e-6 || mag >= 1e21) {
    // Exponent form; a one-digit negative exponent loses its leading zero (e-07 -> e-7).
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out.push_back(sci[n - 1]);
    } else {
      out.append(sci);
    }
    return;
  }
  // Plain decimal laid out from the digits and the exponent, so 1.2345678901234568e20 is
  // 123456789012345680000 and not the binary value's exact expansion.
  size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exp);
  if (mant[0] == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  char digits[24];
  size_t nd = 0;
  for (char ch : mant) {
    if (ch != '.') digits[nd++] = ch;
  }
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, nd);
  } else if (static_cast<size_t>(point) >= nd) {
    out.append(digits, nd);
    out.append(static_cast<size_t>(point) - nd, '0');
  } else {
    out.append(digits, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits + point, nd - static_cast<size_t>(point));
  }
}

Writer::Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

void Writer::NewLine() {
  out_.push_back('\n');
  out_.append(2 * stack_.size(), ' ');
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  assert(!top.is_object && "a value in an object needs a Key first");
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  if (layout_ == Layout::kIndented) NewLine();
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  stack_.push_back({true, true});
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back({false, true});
}

void Writer::EndObject() {
  assert(!stack_.empty() && stack_.back().is_object && !after_key_);
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == Layout::kIndented) NewLine();
  out_.push_back('}');
}

void Writer::EndArray() {
  assert(!stack_.empty() && !stack_.back().is_object);
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && layout_ == Layout::kIndented) NewLine();
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  assert(!stack_.empty() && stack_.back().is_object && !after_key_);
  Level& top = stack_.back();
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  if (layout_ == Layout::kIndented) NewLine();
  AppendQuoted(out_, key);
  out_.append(layout_ == Layout::kIndented ? ": " : ":");
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Number(double d) {
  BeforeValue();
  AppendNumber(out_, d);
}

void Writer::Integer(int64_t i) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, res.ptr);
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_.append(b ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
}

void Writer::Raw(std::string_view json) {
  assert(layout_ == Layout::kCompact);
  BeforeValue();
  out_.append(json);
}

namespace {

// The members of `o` to write: ascending byte order of names, only the last of each name.
std::vector<const Member*> SortedMembers(const Object& o) {
  std::vector<const Member*> order;
  order.reserve(o.size());
  for (const Member& m : o) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const Member* a, const Member* b) { return a->first < b->first; });
  size_t kept = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  return order;
}

}  // namespace

void Writer::Write(const Value& root) {
  // An explicit stack of open containers keeps deep values off the call stack.
  struct Frame {
    const Value* container;
    std::vector<const Member*> members;  // objects only, in output order
    size_t next = 0;
  };
  std::vector<Frame> frames;
  const Value* v = &root;
  for (;;) {
    if (v != nullptr) {
      switch (v->kind()) {
        case Kind::Null:
          Null();
          break;
        case Kind::Bool:
          Bool(v->as_bool());
          break;
        case Kind::Number:
          Number(v->as_number());
          break;
        case Kind::String:
          String(v->as_string());
          break;
        case Kind::Array:
          BeginArray();
          frames.push_back({v, {}, 0});
          break;
        case Kind::Object:
          BeginObject();
          frames.push_back({v, SortedMembers(v->as_object()), 0});
          break;
      }
    }
    if (frames.empty()) return;
    Frame& top = frames.back();
    if (top.container->is_array()) {
      const Array& a = top.container->as_array();
      if (top.next < a.size()) {
        v = &a[top.next++];
        continue;
      }
      EndArray();
    } else {
      if (top.next < top.members.size()) {
        const Member* m = top.members[top.next++];
        Key(m->first);
        v = &m->second;
        continue;
      }
      EndObject();
    }
    frames.pop_back();
    v = nullptr;
  }
}

std::string Serialize(const Value& v, Layout layout) {
  std::string out;
  Writer w(out, layout);
  w.Write(v);
  return out;
}

}  // namespace kelvara::json
