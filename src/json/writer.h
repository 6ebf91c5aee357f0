#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelvara::json {

enum class Layout {
  kCompact,   // no white space at all
  kIndented,  // two blanks per level, "key": value, "{}"/"[]" for empty containers
};

// Appends JSON text to a caller-owned string. Commas, colons and (in kIndented) line breaks
// and indentation are inserted automatically from the call sequence; callers only say what
// comes next. Strings are escaped the HTML-safe way (see AppendQuoted). The writer never
// fails: invalid UTF-8 is written as \ufffd. Misuse (a value where a key is due) is a bug and
// is caught by assertions in debug builds only.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::kCompact);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Number(double d);  // shortest round-trip form, see AppendNumber
  void Integer(int64_t i);
  void Bool(bool b);
  void Null();
  // A generic value: object members in ascending byte order of their names, the last of
  // duplicate names winning.
  void Write(const Value& v);
  // Inserts pre-serialised compact JSON as the next value. Only for kCompact output.
  void Raw(std::string_view json);

 private:
  void BeforeValue();
  void NewLine();

  struct Level {
    bool is_object;
    bool empty;
  };
  std::string& out_;
  Layout layout_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// `s` as a JSON string literal with quotes: \" \\ \n \r \t \b \f, other control characters
// as \u00xx (lower-case hex), < > & as \u003c \u003e \u0026, U+2028/U+2029 as \u2028/\u2029,
// each byte that is not part of valid UTF-8 as \ufffd, everything else raw.
void AppendQuoted(std::string& out, std::string_view s);

// The shortest decimal form that reads back to `d`: plain decimal for magnitudes in
// [1e-6, 1e21), else exponent form with a sign and no leading zeros ("1e+21", "1e-7",
// "1.5e-9"). -0 is "-0". Infinities and NaN never reach here (callers hold finite values).
void AppendNumber(std::string& out, double d);

// Convenience: one whole value.
std::string Serialize(const Value& v, Layout layout = Layout::kCompact);

}  // namespace kelvara::json
