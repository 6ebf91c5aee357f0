#pragma once

// Syntax error texts shared by the parser and the incremental scanner. Internal to the json
// module.

#include <string>
#include <string_view>

namespace kelvara::json {

inline constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

// Where in the grammar an offending byte was met; each reads after "invalid character 'x' ".
inline constexpr std::string_view kCtxBeginValue = "looking for beginning of value";
inline constexpr std::string_view kCtxBeginKey = "looking for beginning of object key string";
inline constexpr std::string_view kCtxAfterTop = "after top-level value";
inline constexpr std::string_view kCtxAfterKey = "after object key";
inline constexpr std::string_view kCtxAfterPair = "after object key:value pair";
inline constexpr std::string_view kCtxAfterElement = "after array element";
inline constexpr std::string_view kCtxString = "in string literal";
inline constexpr std::string_view kCtxEscape = "in string escape code";
inline constexpr std::string_view kCtxHex = "in \\u hexadecimal character escape";
inline constexpr std::string_view kCtxNumber = "in numeric literal";
inline constexpr std::string_view kCtxDecimal = "after decimal point in numeric literal";
inline constexpr std::string_view kCtxExponent = "in exponent of numeric literal";
inline constexpr std::string_view kCtxDepth = "exceeded max depth";

// "invalid character 'x' <context>", the byte quoted the way the reference decoder does
// (as the code point of the same value, escaped when not printable).
std::string InvalidCharacter(unsigned char c, std::string_view context);

// The context for a wrong byte at position `i` (1 to 4) of the literal `word`:
// "in literal true (expecting 'r')".
std::string LiteralContext(std::string_view word, size_t i);

}  // namespace kelvara::json
