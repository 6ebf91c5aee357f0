#include "json/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "json/syntax.h"
#include "json/utf8.h"

namespace kelvara::json {

namespace {

constexpr std::string_view kEof = "EOF";
constexpr std::string_view kUnexpectedEof = "unexpected EOF";

// Bytes inside a string literal that need no attention: printable ASCII except " and \.
constexpr auto kStringPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = false;
  return t;
}();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// For a well-formed number literal that is out of the double range: true when it is too
// large (so it reads as an infinity), false when too small (it reads as zero).
bool TooLarge(const char* p, const char* end) {
  if (*p == '-') ++p;
  int64_t lead;  // decimal exponent of the first non-zero digit
  if (*p != '0') {
    const char* q = p;
    while (q < end && IsDigit(*q)) ++q;
    lead = q - p - 1;
    p = q;
  } else {
    ++p;
    if (p == end || *p != '.') return false;  // zero
    ++p;
    int64_t zeros = 0;
    while (p < end && *p == '0') ++p, ++zeros;
    if (p == end || !IsDigit(*p)) return false;  // zero
    lead = -zeros - 1;
  }
  while (p < end && *p != 'e' && *p != 'E') ++p;
  int64_t exp = 0;
  if (p < end) {
    ++p;
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) {
      if (exp < 1'000'000'000) exp = exp * 10 + (*p - '0');
    }
    if (neg) exp = -exp;
  }
  return lead + exp > 0;
}

enum class Mode {
  kWhole,  // exactly one value, then only white space
  kFirst,  // the first value of a stream; what follows it is not looked at
};

class Parser {
 public:
  Parser(std::string_view text, Mode mode)
      : p_(text.data()), end_(text.data() + text.size()), mode_(mode) {}

  Result<Value> Run();

 private:
  // Each returns false with error_ set when the input is not valid.
  bool ParseString(std::string& out);
  bool ParseEscape(std::string& out);
  bool ReadHex4(uint32_t& r);
  bool ParseNumber(Value& slot);
  bool ParseLiteral(Value& slot);
  bool BeginMember(Value& object, Value*& slot);

  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }
  // The byte at p_ is not allowed here.
  bool Fail(std::string_view context) {
    error_ = InvalidCharacter(static_cast<unsigned char>(*p_), context);
    return false;
  }
  // The input ended where a byte is required. A whole-text parse reports what the reference
  // decoder reports: its scanner is fed one final blank at the end of input.
  bool FailAtEnd(std::string_view context) {
    error_ = mode_ == Mode::kFirst ? std::string(kUnexpectedEof) : InvalidCharacter(' ', context);
    return false;
  }
  // The input ended inside a value where white space would have been allowed.
  bool Truncated() {
    error_ = mode_ == Mode::kFirst ? kUnexpectedEof : kUnexpectedEnd;
    return false;
  }

  // The error recorded by the failed step whose result is passed in.
  Result<Value> Failure(bool /*failed_step*/) const { return Error::New(error_); }

  const char* p_;
  const char* const end_;
  const Mode mode_;
  std::string error_;
};

Result<Value> Parser::Run() {
  SkipSpace();
  if (p_ == end_) return Error::New(std::string(mode_ == Mode::kFirst ? kEof : kUnexpectedEnd));

  // Containers are built in place: `stack` points at the open ones, `slot` at where the next
  // value goes. Only the last element of an open container can itself be open, so no vector
  // that a pointer refers into grows while that pointer is in use.
  Value root;
  std::vector<Value*> stack;
  Value* slot = &root;
  for (;;) {
    SkipSpace();
    if (p_ == end_) return Failure(Truncated());
    bool ok = true;
    bool opened = false;  // a non-empty container was opened and slot points into it
    switch (*p_) {
      case '{':
      case '[': {
        if (stack.size() >= kMaxDepth) return Failure(Fail(kCtxDepth));
        bool is_object = *p_ == '{';
        ++p_;
        if (is_object) {
          *slot = Object();
        } else {
          *slot = Array();
        }
        SkipSpace();
        if (p_ == end_) return Failure(Truncated());
        if (*p_ == (is_object ? '}' : ']')) {
          ++p_;
          break;
        }
        stack.push_back(slot);
        opened = true;
        if (is_object) {
          ok = *p_ == '"' ? BeginMember(*slot, slot) : Fail(kCtxBeginKey);
        } else {
          slot = &slot->as_array().emplace_back();
        }
        break;
      }
      case '"': {
        std::string s;
        ok = ParseString(s);
        *slot = Value(std::move(s));
        break;
      }
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        ok = ParseNumber(*slot);
        break;
      case 't':
      case 'f':
      case 'n':
        ok = ParseLiteral(*slot);
        break;
      default:
        ok = Fail(kCtxBeginValue);
    }
    if (!ok) return Failure(false);
    if (opened) continue;

    // A value is complete: close containers until one continues with another value.
    for (;;) {
      if (stack.empty()) {
        if (mode_ == Mode::kFirst) return root;
        SkipSpace();
        if (p_ != end_) return Failure(Fail(kCtxAfterTop));
        return root;
      }
      SkipSpace();
      if (p_ == end_) return Failure(Truncated());
      Value& top = *stack.back();
      char c = *p_;
      if (top.is_array()) {
        if (c == ',') {
          ++p_;
          slot = &top.as_array().emplace_back();
          break;
        }
        if (c != ']') return Failure(Fail(kCtxAfterElement));
      } else {
        if (c == ',') {
          ++p_;
          SkipSpace();
          if (p_ == end_) return Failure(Truncated());
          if (*p_ != '"') return Failure(Fail(kCtxBeginKey));
          if (!BeginMember(top, slot)) return Failure(false);
          break;
        }
        if (c != '}') return Failure(Fail(kCtxAfterPair));
      }
      ++p_;
      stack.pop_back();
    }
  }
}

bool Parser::BeginMember(Value& object, Value*& slot) {
  std::string key;
  if (!ParseString(key)) return false;
  SkipSpace();
  if (p_ == end_) return Truncated();
  if (*p_ != ':') return Fail(kCtxAfterKey);
  ++p_;
  Object& members = object.as_object();
  members.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                       std::forward_as_tuple());
  slot = &members.back().second;
  return true;
}

bool Parser::ParseString(std::string& out) {
  ++p_;  // opening quote
  for (;;) {
    const char* run = p_;
    while (p_ < end_ && kStringPlain[static_cast<unsigned char>(*p_)]) ++p_;
    out.append(run, p_);
    if (p_ == end_) return Truncated();
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!ParseEscape(out)) return false;
    } else if (c < 0x20) {
      return Fail(kCtxString);
    } else if (size_t n = ValidUtf8Length(p_, end_); n != 0) {
      out.append(p_, n);
      p_ += n;
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD for one byte that is not valid UTF-8
      ++p_;
    }
  }
}

bool Parser::ReadHex4(uint32_t& r) {
  r = 0;
  for (int i = 0; i < 4; ++i, ++p_) {
    if (p_ == end_) return FailAtEnd(kCtxHex);
    int h = HexValue(*p_);
    if (h < 0) return Fail(kCtxHex);
    r = r * 16 + static_cast<uint32_t>(h);
  }
  return true;
}

bool Parser::ParseEscape(std::string& out) {
  ++p_;  // backslash
  if (p_ == end_) return FailAtEnd(kCtxEscape);
  char c = *p_;
  switch (c) {
    case '"': case '\\': case '/': out.push_back(c); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': {
      ++p_;
      uint32_t r;
      if (!ReadHex4(r)) return false;
      if (r >= 0xD800 && r < 0xE000) {
        // A high surrogate combines with an immediately following low-surrogate escape.
        // Anything else gives U+FFFD, and a following escape is then read on its own.
        uint32_t low = 0;
        bool pair = r < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u';
        for (int i = 2; pair && i < 6; ++i) {
          int h = HexValue(p_[i]);
          pair = h >= 0;
          low = low * 16 + static_cast<uint32_t>(h);
        }
        if (pair && low >= 0xDC00 && low < 0xE000) {
          p_ += 6;
          r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
        } else {
          r = 0xFFFD;
        }
      }
      AppendUtf8(out, r);
      return true;
    }
    default:
      return Fail(kCtxEscape);
  }
  ++p_;
  return true;
}

bool Parser::ParseNumber(Value& slot) {
  const char* start = p_;
  if (*p_ == '-') {
    ++p_;
    if (p_ == end_) return FailAtEnd(kCtxNumber);
  }
  if (*p_ == '0') {
    ++p_;
  } else if (IsDigit(*p_)) {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  } else {
    return Fail(kCtxNumber);
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return FailAtEnd(kCtxDecimal);
    if (!IsDigit(*p_)) return Fail(kCtxDecimal);
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return FailAtEnd(kCtxExponent);
    if (!IsDigit(*p_)) return Fail(kCtxExponent);
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  // The grammar is checked, so from_chars reads the whole literal (correctly rounded).
  double d = 0;
  auto res = std::from_chars(start, p_, d);
  if (res.ec == std::errc::result_out_of_range) {
    double mag = TooLarge(start, p_) ? std::numeric_limits<double>::infinity() : 0.0;
    d = *start == '-' ? -mag : mag;
  }
  slot = Value(d);
  return true;
}

bool Parser::ParseLiteral(Value& slot) {
  std::string_view word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
  for (size_t i = 1; i < word.size(); ++i) {
    if (end_ - p_ <= static_cast<ptrdiff_t>(i)) {
      p_ = end_;
      return FailAtEnd(LiteralContext(word, i));
    }
    if (p_[i] != word[i]) {
      p_ += i;
      return Fail(LiteralContext(word, i));
    }
  }
  p_ += word.size();
  if (word[0] == 'n') {
    slot = Value();
  } else {
    slot = Value(word[0] == 't');
  }
  return true;
}

}  // namespace

Result<Value> Parse(std::string_view text) { return Parser(text, Mode::kWhole).Run(); }

bool Valid(std::string_view text) {
  // The scanner checks the same grammar without building values. A blank after the text
  // completes a number that runs to the end, as the end of input does.
  FirstValueScanner scanner;
  if (scanner.Feed(text) == FirstValueScanner::State::kNeedMore) scanner.Feed(" ");
  if (scanner.state() != FirstValueScanner::State::kDone) return false;
  for (size_t i = scanner.end(); i < text.size(); ++i) {
    if (!IsSpace(text[i])) return false;
  }
  return true;
}

Result<Value> ParseFirst(std::string_view bytes) { return Parser(bytes, Mode::kFirst).Run(); }

}  // namespace kelvara::json
