#include "json/writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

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

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // start of bytes not yet copied
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (kPlain[c]) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      size_t n = ValidUtf8Length(p, end);
      // U+2028 and U+2029 (E2 80 A8 / A9) end lines in JavaScript; they are escaped.
      if (n != 0 && !(n == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                      (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8)) {
        p += n;
        continue;
      }
      out.append(run, p);
      if (n == 0) {
        out.append("\\ufffd");
        p += 1;
      } else {
        out.append(p[2] == '\xA8' ? "\\u2028" : "\\u2029");
        p += 3;
      }
      run = p;
      continue;
    }
    out.append(run, p);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default: {  // other control characters and < > &
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
        break;
      }
    }
    ++p;
    run = p;
  }
  out.append(run, end);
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
