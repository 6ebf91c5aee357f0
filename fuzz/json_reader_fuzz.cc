// Reads arbitrary bytes as JSON and checks the reader, the writer and the first-value
// scanner against each other. Any disagreement aborts, which libFuzzer reports as a crash.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"

namespace {

using kelvara::Result;
using kelvara::json::FirstValueScanner;
using kelvara::json::Layout;
using kelvara::json::Value;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Written text must read back and write again to the very same bytes.
void CheckRoundTrip(const Value& v) {
  const std::string compact = Serialize(v);
  Result<Value> again = kelvara::json::Parse(compact);
  Check(again.ok());
  Check(Serialize(*again) == compact);
  Result<Value> indented = kelvara::json::Parse(Serialize(v, Layout::kIndented));
  Check(indented.ok());
  Check(Serialize(*indented) == compact);
}

// ParseFirst and the scanner must agree on where the first value ends.
void CheckFirstValue(std::string_view text, size_t split) {
  Result<Value> first = kelvara::json::ParseFirst(text);
  FirstValueScanner whole;
  whole.Feed(text);
  FirstValueScanner halves;
  halves.Feed(text.substr(0, split));
  halves.Feed(text.substr(split));
  Check(halves.state() == whole.state());
  switch (whole.state()) {
    case FirstValueScanner::State::kDone: {
      Check(halves.end() == whole.end());
      Result<Value> prefix = kelvara::json::Parse(text.substr(0, whole.end()));
      Check(prefix.ok() && first.ok());
      Check(Serialize(*prefix) == Serialize(*first));
      break;
    }
    case FirstValueScanner::State::kError:
      Check(!first.ok());
      Check(first.error().message() != "EOF" && first.error().message() != "unexpected EOF");
      break;
    case FirstValueScanner::State::kNeedMore:
      // Either the input ends inside the value, or it is a number that ends the input.
      if (first.ok()) {
        Check(first->is_number());
      } else {
        Check(first.error().message() == "EOF" || first.error().message() == "unexpected EOF");
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<Value> parsed = kelvara::json::Parse(text);
  Check(kelvara::json::Valid(text) == parsed.ok());
  if (parsed.ok()) {
    CheckRoundTrip(*parsed);
    Result<Value> first = kelvara::json::ParseFirst(text);
    Check(first.ok() && *first == *parsed);
  } else {
    Check(!parsed.error().message().empty());
  }
  CheckFirstValue(text, size == 0 ? 0 : data[0] % (size + 1));
  return 0;
}
