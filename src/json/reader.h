#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.h"
#include "util/result.h"

namespace kelvara::json {

// Nesting deeper than this is a syntax error (the reference decoder's limit).
inline constexpr size_t kMaxDepth = 10000;

// Reads `text` as exactly one JSON value, optionally surrounded by white space (RFC 8259
// grammar, strict). Invalid UTF-8 and lone surrogate escapes inside strings become U+FFFD;
// numbers become correctly rounded doubles. Error messages follow the reference decoder:
//   "unexpected end of JSON input"                       (empty, blank or cut-off text)
//   "invalid character 'x' looking for beginning of value"
//   "invalid character 'x' after top-level value"
//   "invalid character 'x' after object key" / "... in string literal" / etc.
//   "invalid character '[' exceeded max depth"           (more than kMaxDepth levels)
// Where the text ends inside a number, literal or escape, the message names a blank as the
// offending character ("invalid character ' ' in numeric literal" for "-"), as the
// reference decoder's does.
Result<Value> Parse(std::string_view text);

// True when `text` is exactly one JSON value with optional surrounding white space.
bool Valid(std::string_view text);

// Finds where the first JSON value of a byte stream ends, fed as the bytes arrive, so a
// reader can stop as soon as that value is complete. Leading white space is skipped. A
// number at the top level is complete only once a byte that cannot continue it arrives, so
// a body that ends right after one stays kNeedMore: ParseFirst of all the bytes reads it.
// Chunk boundaries never change the outcome. Not thread-safe; one scanner per stream.
class FirstValueScanner {
 public:
  enum class State {
    kNeedMore,  // no complete value yet
    kDone,      // end() is the offset just past the first value
    kError,     // a syntax error; Parse of the bytes so far gives the message
  };

  // Feeds the next chunk; returns the state after it. Once kDone or kError, further calls
  // do nothing and return the same state.
  State Feed(std::string_view chunk);
  State state() const { return state_; }
  // Offset, counted over all bytes fed, just past the first value. Only valid in kDone.
  size_t end() const { return end_; }

 private:
  enum class Step { kMore, kEndsHere, kEndsBefore, kFail };
  Step Next(unsigned char c);
  Step BeginValue(unsigned char c);
  Step EndValue(unsigned char c);
  Step AfterNumber(unsigned char c);
  Step Close();
  Step Completed();

  State state_ = State::kNeedMore;
  size_t end_ = 0;
  size_t fed_ = 0;
  std::string stack_;  // per open container: '[', '{' (a key is next or being read), ':' (a value)
  int phase_ = 0;      // where in the grammar the next byte falls
  int sub_ = 0;        // progress inside a \u escape or a literal
};

// Reads the first JSON value of a stream's bytes, as a streaming decoder would, ignoring
// whatever follows it. Errors: "EOF" when there are no bytes or only white space,
// "unexpected EOF" when the bytes end inside the value, a syntax error otherwise.
Result<Value> ParseFirst(std::string_view bytes);

}  // namespace kelvara::json
