/*
 * Scans JSON one byte at a time to find where the first value of a stream ends, with no values
 * built and no text decoded. Feed carries each byte into Next, which dispatches on phase_ to a
 * grammar position. stack_ tracks open containers, and sub_ counts progress inside an escape or a
 * literal. A value that closes the outermost level ends the scan, which returns that value's end
 * offset or a syntax failure.
 */
#include <string_view>

#include "json/reader.h"

namespace kelvara::json {

namespace {

// Grammar positions of FirstValueScanner, one byte at a time.
enum Phase : int {
  // phase_ starts at 0, so kBeginValue must stay first: a fresh scanner skips white space and then
  // looks for a value.
  kBeginValue,
  kBeginValueOrEmpty,  // just after '['
  kBeginKeyOrEmpty,    // just after '{'
  kBeginKey,           // after ',' in an object
  kString,
  kEscape,     // after a backslash
  kHex,        // inside \uXXXX; sub_ counts the digits read
  kNeg,        // after a leading '-'
  kZero,       // integer part "0"
  kInt,        // integer part of non-zero digits
  kDot,        // after the decimal point
  kFrac,       // in the fraction digits
  kExp,        // after 'e' or 'E'
  kExpSign,    // after the exponent's sign
  kExpDigits,  // in the exponent digits
  kLiteral,    // in true/false/null; sub_ = word index * 8 + next position
  kEndValue,   // after a value inside a container
};

constexpr std::string_view kWords[] = {"true", "false", "null"};

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

FirstValueScanner::State FirstValueScanner::Feed(std::string_view chunk) {
  if (state_ != State::kNeedMore) return state_;
  const size_t n = chunk.size();
  for (size_t i = 0; i < n; ++i) {
    // String contents other than a quote, a backslash or a control byte never change the phase, so
    // they are skipped in bulk, bytes of 0x80 and above included.
    if (phase_ == kString) {
      // Most bytes of a body are string contents: skip them without the state machine.
      while (i < n) {
        unsigned char c = static_cast<unsigned char>(chunk[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
      }
      // The chunk ended inside a string; fed_ is still advanced below so later offsets stay
      // counted over all chunks.
      if (i == n) break;
    }
    switch (Next(static_cast<unsigned char>(chunk[i]))) {
      case Step::kMore:
        continue;
      case Step::kEndsHere:
        // fed_ counts the bytes of earlier chunks. With chunks "  [1" and "]x", the ']' is at i 0
        // of the second chunk and end_ is 4 + 0 + 1 = 5.
        end_ = fed_ + i + 1;
        state_ = State::kDone;
        return state_;
      case Step::kEndsBefore:
        end_ = fed_ + i;
        state_ = State::kDone;
        return state_;
      case Step::kFail:
        state_ = State::kError;
        return state_;
    }
  }
  fed_ += n;
  return state_;
}

// Keys end here too: with '{' on top, EndValue then demands the ':'.
FirstValueScanner::Step FirstValueScanner::Completed() {
  phase_ = kEndValue;
  return stack_.empty() ? Step::kEndsHere : Step::kMore;
}

FirstValueScanner::Step FirstValueScanner::Close() {
  stack_.pop_back();
  return Completed();
}

FirstValueScanner::Step FirstValueScanner::BeginValue(unsigned char c) {
  switch (c) {
    case '{':
    case '[':
      if (stack_.size() >= kMaxDepth) return Step::kFail;
      stack_.push_back(static_cast<char>(c));
      phase_ = c == '{' ? kBeginKeyOrEmpty : kBeginValueOrEmpty;
      return Step::kMore;
    case '"':
      phase_ = kString;
      return Step::kMore;
    case '-':
      phase_ = kNeg;
      return Step::kMore;
    case '0':
      phase_ = kZero;
      return Step::kMore;
    case 't':
    case 'f':
    case 'n':
      phase_ = kLiteral;
      // BeginValue has already matched the first letter, so 'f' gives sub_ 9: word 1, next
      // position 1.
      sub_ = (c == 't' ? 0 : c == 'f' ? 1 : 2) * 8 + 1;
      return Step::kMore;
    default:
      if (c >= '1' && c <= '9') {
        phase_ = kInt;
        return Step::kMore;
      }
      return Step::kFail;
  }
}

FirstValueScanner::Step FirstValueScanner::AfterNumber(unsigned char c) {
  // A top-level number is known to be complete only once a byte that cannot continue it
  // arrives; that byte is not part of the value.
  if (stack_.empty()) return Step::kEndsBefore;
  phase_ = kEndValue;
  return EndValue(c);
}

// Only reached with an open container, because a value at the top level ends the scan first.
FirstValueScanner::Step FirstValueScanner::EndValue(unsigned char c) {
  if (IsSpace(c)) return Step::kMore;
  char& top = stack_.back();
  if (top == '{') {
    if (c != ':') return Step::kFail;
    // ':' on the stack means an object value is next or being read; a ',' turns it back to '{' so
    // that a key follows.
    top = ':';
    phase_ = kBeginValue;
    return Step::kMore;
  }
  if (c == ',') {
    if (top == ':') {
      top = '{';
      phase_ = kBeginKey;
    } else {
      phase_ = kBeginValue;
    }
    return Step::kMore;
  }
  if (c == (top == ':' ? '}' : ']')) return Close();
  return Step::kFail;
}

FirstValueScanner::Step FirstValueScanner::Next(unsigned char c) {
  switch (phase_) {
    case kBeginValueOrEmpty:
      if (c == ']') return Close();
      [[fallthrough]];
    case kBeginValue:
      return IsSpace(c) ? Step::kMore : BeginValue(c);
    case kBeginKeyOrEmpty:
      if (c == '}') return Close();
      [[fallthrough]];
    case kBeginKey:
      if (IsSpace(c)) return Step::kMore;
      if (c != '"') return Step::kFail;
      phase_ = kString;
      return Step::kMore;
    case kString:
      if (c == '"') return Completed();
      if (c == '\\') phase_ = kEscape;
      // A backslash sets kEscape and still returns kMore, since it is not below 0x20.
      return c < 0x20 ? Step::kFail : Step::kMore;
    case kEscape:
      if (c == 'u') {
        phase_ = kHex;
        sub_ = 0;
        return Step::kMore;
      }
      if (std::string_view("\"\\/bfnrt").find(static_cast<char>(c)) == std::string_view::npos) {
        return Step::kFail;
      }
      phase_ = kString;
      return Step::kMore;
    case kHex:
      if (!IsHex(c)) return Step::kFail;
      if (++sub_ == 4) phase_ = kString;
      return Step::kMore;
    case kNeg:
      if (c == '0') {
        phase_ = kZero;
      } else if (c >= '1' && c <= '9') {
        phase_ = kInt;
      } else {
        return Step::kFail;
      }
      return Step::kMore;
    // kInt takes more digits. kInt and kZero take '.', kFrac takes digits, and all three take an
    // exponent; any other byte ends the number. Input "01" at the top level therefore ends after
    // "0", and inside "[01]" the '1' fails in EndValue.
    case kInt:
      if (IsDigit(c)) return Step::kMore;
      [[fallthrough]];
    case kZero:
      if (c == '.') {
        phase_ = kDot;
        return Step::kMore;
      }
      [[fallthrough]];
    case kFrac:
      if (phase_ == kFrac && IsDigit(c)) return Step::kMore;
      if (c == 'e' || c == 'E') {
        phase_ = kExp;
        return Step::kMore;
      }
      return AfterNumber(c);
    case kDot:
      if (!IsDigit(c)) return Step::kFail;
      phase_ = kFrac;
      return Step::kMore;
    case kExp:
      if (c == '+' || c == '-') {
        phase_ = kExpSign;
        return Step::kMore;
      }
      [[fallthrough]];
    case kExpSign:
      if (!IsDigit(c)) return Step::kFail;
      phase_ = kExpDigits;
      return Step::kMore;
    case kExpDigits:
      return IsDigit(c) ? Step::kMore : AfterNumber(c);
    case kLiteral: {
      // For "false", sub_ 10 names word 1 at position 2, so 'l' must come next. The 'e' at
      // position 4 makes pos 5, the word's length, and completes the value.
      std::string_view word = kWords[sub_ / 8];
      size_t pos = static_cast<size_t>(sub_ % 8);
      if (static_cast<char>(c) != word[pos]) return Step::kFail;
      if (++pos == word.size()) return Completed();
      ++sub_;
      return Step::kMore;
    }
    case kEndValue:
      return EndValue(c);
  }
  return Step::kFail;
}

}  // namespace kelvara::json
