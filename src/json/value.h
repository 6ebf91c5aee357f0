#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvara::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
// Members in the order they were read, duplicates included. Lookups and the writer give the
// last member of a name precedence; the writer emits generic objects in ascending byte order.
using Object = std::vector<Member>;

enum class Kind { Null, Bool, Number, String, Array, Object };

// A generic JSON value. Numbers are doubles; a literal too large for a double is read as an
// infinity, which no decoding into a number accepts (a well-formed document has no other way
// to express one).
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}                                      // NOLINT
  Value(bool b) : v_(b) {}                                      // NOLINT
  Value(double d) : v_(d) {}                                    // NOLINT
  Value(int i) : v_(static_cast<double>(i)) {}                  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                    // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}             // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                  // NOLINT
  Value(Array a) : v_(std::move(a)) {}                          // NOLINT
  Value(Object o) : v_(std::move(o)) {}                         // NOLINT

  // Copying, comparing and destroying work without recursion, so a value nested as deep as
  // the reader allows is safe on any thread's stack.
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors are only valid for the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  double as_number() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // For an object: the last member named exactly `key`, or nullptr. Not case-insensitive;
  // record decoding (bind.h) does the exact-then-folded matching.
  const Value* find(std::string_view key) const;

  // Deep equality; numbers compare as doubles (so 0 == -0), object members in order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  bool HasNestedContainer() const;
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v_{nullptr};
};

// Name matching for record fields: exact first, else without regard to letter case the way
// the reference decoder folds names (ASCII letters, plus U+212A KELVIN SIGN as 'k' and
// U+017F LONG S as 's').
bool EqualFold(std::string_view a, std::string_view b);

// The JSON type name used in decoding errors: "null", "bool", "number", "string", "array",
// "object".
std::string_view KindName(Kind kind);

}  // namespace kelvara::json
