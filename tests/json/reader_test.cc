/*
 * Tests for the JSON reader: tree building, number rounding, string decoding with U+FFFD
 * replacement, exact error messages, the nesting limit kMaxDepth, ParseFirst, which reads only a
 * leading value, and FirstValueScanner, which finds where that value ends as bytes arrive. ErrorOf
 * and FirstErrorOf fold a result into one string, either "ok: " plus the compact serialization or
 * the error message, so each table compares successes and failures the same way. Nested builds
 * inputs of an exact container depth for the limit tests. The scanner tests compare byte-at-a-time
 * feeding, one chunk and every two-chunk split, which must all give the same state and end offset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace kelvara::json {
namespace {

// Reads text as one complete document with Parse.
std::string ErrorOf(std::string_view text) {
  Result<Value> r = Parse(text);
  return r.ok() ? "ok: " + Serialize(*r) : r.error().message();
}

// Reads only the leading value with ParseFirst.
std::string FirstErrorOf(std::string_view bytes) {
  Result<Value> r = ParseFirst(bytes);
  return r.ok() ? "ok: " + Serialize(*r) : r.error().message();
}

TEST(ReaderValues, BuildsTheTreeInInputOrder) {
  Result<Value> r = Parse(" \t\r\n{\"a\" : [1, -2.5e1, true, false, null, \"s\", {}, []], \"b\":{\"c\":\"d\"}} \n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  Value want(Object{
      {"a", Array{1, -25.0, true, false, nullptr, "s", Object{}, Array{}}},
      {"b", Object{{"c", "d"}}},
  });
  // Value equality follows member order, so this checks that members keep their input order.
  EXPECT_EQ(*r, want);
}

TEST(ReaderValues, KeepsDuplicateMembersAndFindsTheLast) {
  // Both "id" members are kept, so the object holds four members.
  Result<Value> r = Parse(R"({"id":"first","x":1,"id":"second","ID":"other"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->as_object().size(), 4u);
  ASSERT_NE(r->find("id"), nullptr);
  // find returns the last member with that key, matches case exactly, and gives nullptr on a value
  // that is not an object.
  EXPECT_EQ(r->find("id")->as_string(), "second");
  EXPECT_EQ(r->find("Id"), nullptr);
  EXPECT_EQ(Value(1).find("id"), nullptr);
  // The expected output has keys in byte order, "ID" before "id" before "x", and one member per
  // key carrying the value find returns.
  EXPECT_EQ(Serialize(*r), R"({"ID":"other","id":"second","x":1})");
}

TEST(ReaderNumbers, BecomeCorrectlyRoundedDoubles) {
  struct Case {
    const char* in;
    double want;
  };
  // Ties round to even: 2^53 + 1 is halfway between 2^53 and 2^53 + 2 and goes down to 2^53, while
  // ...995 is halfway between ...994 and ...996 and goes up to ...996. Out of range values do not
  // fail: 18e307 is 1.8e308, above the largest double, so it becomes infinity; 100000e-330 is
  // 1e-325, below half the smallest subnormal, so it becomes zero. A zero mantissa stays zero
  // whatever the exponent.
  const Case cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.0e+0", -0.0},
      {"12", 12.0},
      {"1E2", 100.0},
      {"1e-2", 0.01},
      {"0.1000000000000000055511151231257827", 0.1},
      {"9007199254740993", 9007199254740992.0},  // 2^53 + 1 rounds to even
      {"9007199254740995", 9007199254740996.0},
      {"2.2250738585072011e-308", 2.225073858507201e-308},
      {"4.9406564584124654e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0e99999999999999999999", 0.0},
      {"0.000e-99999", 0.0},
      {"1e999", std::numeric_limits<double>::infinity()},
      {"-1e999", -std::numeric_limits<double>::infinity()},
      {"0.00001e400", std::numeric_limits<double>::infinity()},
      {"100000e-330", 0.0},
      {"18e307", std::numeric_limits<double>::infinity()},
      {"12345678901234567890123456789", 1.2345678901234568e28},
  };
  for (const Case& c : cases) {
    Result<Value> r = Parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    ASSERT_TRUE(r->is_number()) << c.in;
    EXPECT_EQ(r->as_number(), c.want) << c.in;
    // -0.0 == 0.0 is true, so the equality alone would miss a lost sign on "-0" or "-1e-400".
    EXPECT_EQ(std::signbit(r->as_number()), std::signbit(c.want)) << c.in;
  }
}

TEST(ReaderStrings, DecodeEscapesAndReplaceBadInput) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},              // surrogate pair
      {R"("\uD800")", "\xEF\xBF\xBD"},                       // lone high
      {R"("\udc00x")", "\xEF\xBF\xBDx"},                     // lone low
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},             // high, then a non-low escape
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\n")", "\xEF\xBF\xBD\n"},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xF0\x9F\x98\x80\x7F"},  // valid UTF-8 kept
      {"\"a\x80z\"", "a\xEF\xBF\xBDz"},                      // one U+FFFD per bad byte
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    Result<Value> r = Parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(r->as_string(), c.want) << c.in;
  }
  // The same replacement applies to object keys.
  Result<Value> key = Parse("{\"k\xFF\":1}");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->as_object()[0].first, "k\xEF\xBF\xBD");
}

TEST(ReaderErrors, NameTheOffendingByteAndWhereItWasMet) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t ", "unexpected end of JSON input"},
      {"[1, 2", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"truex", "invalid character 'x' after top-level value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\", "invalid character ' ' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\u12", "invalid character ' ' in \\u hexadecimal character escape"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"[1.e5]", "invalid character 'e' after decimal point in numeric literal"},
      {"1e", "invalid character ' ' in exponent of numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"1E-x", "invalid character 'x' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"[nul]", "invalid character ']' in literal null (expecting 'l')"},
      {"nUll", "invalid character 'U' in literal null (expecting 'u')"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.in), c.want) << "input: " << c.in;
  // Valid returns the same verdicts as Parse.
  EXPECT_FALSE(Valid("[1,]"));
  EXPECT_FALSE(Valid(""));
  EXPECT_TRUE(Valid(" {\"a\":[]} "));
}

// Counts containers: Nested(2, true) is {"a":{"a":0}} and Nested(2, false) is [[0]].
std::string Nested(size_t depth, bool objects) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
  s += "0";
  for (size_t i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// Exactly kMaxDepth levels must pass, and for one more both Parse and ParseFirst name the opening
// bracket that goes past the limit.
TEST(ReaderDepth, AcceptsTenThousandLevelsAndRejectsOneMore) {
  for (bool objects : {false, true}) {
    Result<Value> ok = Parse(Nested(kMaxDepth, objects));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_TRUE(Valid(Nested(kMaxDepth, objects)));
    EXPECT_EQ(ErrorOf(Nested(kMaxDepth + 1, objects)),
              objects ? "invalid character '{' exceeded max depth"
                      : "invalid character '[' exceeded max depth");
    EXPECT_EQ(FirstErrorOf(Nested(kMaxDepth + 1, objects)),
              objects ? "invalid character '{' exceeded max depth"
                      : "invalid character '[' exceeded max depth");
    // The deep tree copies, compares and writes back without recursion.
    Value copy = *ok;
    EXPECT_EQ(copy, *ok);
    EXPECT_EQ(Serialize(copy), Nested(kMaxDepth, objects));
  }
}

TEST(ReaderDepth, ValuesFarDeeperThanTheLimitAreSafeToCopyCompareWriteAndDestroy) {
  // Far beyond what recursion over an 8 MiB stack could handle.
  constexpr size_t kDepth = 300000;
  Value v = "leaf";
  for (size_t i = 0; i < kDepth; ++i) {
    // Even steps wrap in an array and odd steps in an object; the last step, 299999, is odd, so
    // the outermost value is {"k":[...]} with "leaf" innermost.
    if (i % 2 == 0) {
      Array a;
      a.push_back(std::move(v));
      v = Value(std::move(a));
    } else {
      Object o;
      o.emplace_back("k", std::move(v));
      v = Value(std::move(o));
    }
  }
  Value copy = v;
  EXPECT_TRUE(copy == v);
  // Changing the copy's second level must leave v unchanged, so the copy is deep.
  copy.as_object()[0].second.as_array().push_back(1);
  EXPECT_FALSE(copy == v);
  std::string out = Serialize(v);
  // Each object and array pair writes {"k":[ and ]}, 8 bytes; 150000 pairs plus the quoted "leaf",
  // 6 bytes, give 1200006.
  EXPECT_EQ(out.size(), kDepth / 2 * (2 + 6) + 6);
  EXPECT_EQ(out.substr(0, 9), "{\"k\":[{\"k");
}

TEST(ParseFirst, ReadsOnlyTheFirstValueOfAStream) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Empty or all-space input reports "EOF" and input cut short reports "unexpected EOF"; bytes
  // after the first value are never read, so "0123" yields 0 and "truex" yields true.
  const Case cases[] = {
      {"", "EOF"},
      {" \r\n\t", "EOF"},
      {"{\"message\":\"x\"}trailing garbage", R"(ok: {"message":"x"})"},
      {"[1] [2]", "ok: [1]"},
      {"\"s\"xyz", R"(ok: "s")"},
      {"truex", "ok: true"},
      {"123", "ok: 123"},
      {"123 456", "ok: 123"},
      {"-1.5e3,", "ok: -1500"},
      {"0123", "ok: 0"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1", "unexpected EOF"},
      {"  [", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"\"\\u12", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstErrorOf(c.in), c.want) << "input: " << c.in;
}

// Feeds `bytes` one at a time; returns the end offset, "need more" or "error at N".
std::string ScanByteByByte(std::string_view bytes) {
  // end() is an offset into all bytes fed so far, not into the latest chunk.
  FirstValueScanner s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    switch (s.Feed(bytes.substr(i, 1))) {
      case FirstValueScanner::State::kDone:
        return "end " + std::to_string(s.end());
      case FirstValueScanner::State::kError:
        // The offset is that of the byte whose Feed first returned kError.
        return "error at " + std::to_string(i);
      case FirstValueScanner::State::kNeedMore:
        break;
    }
  }
  return "need more";
}

TEST(FirstValueScanner, FindsTheEndOfTheFirstValueAsBytesArrive) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A number ends only when the next byte arrives ("123" needs more, "123 " ends at 3), while
  // strings, literals and containers end at their last byte. In the first case the }] and escaped
  // quote sit inside a string, so the outer } at offset 23 closes the value and the end is 24.
  const Case cases[] = {
      {"  {\"a\":[1,{\"b\":\"}]\\\"\"}]} rest", "end 24"},
      {"[]x", "end 2"},
      {"{}", "end 2"},
      {"\"str\\u00e9\"...", "end 11"},
      {"true", "end 4"},
      {"null,", "end 4"},
      {"123", "need more"},  // a digit may still follow
      {"123 ", "end 3"},
      {"-0.5e+7]", "end 7"},
      {"0123", "end 1"},
      {"", "need more"},
      {"   ", "need more"},
      {"{\"a\":1", "need more"},
      {"\"abc", "need more"},
      {"[1,]", "error at 3"},
      {"{\"a\" 1}", "error at 5"},
      {"{\"a\":1,}", "error at 7"},
      {"\"a\nb\"", "error at 2"},
      {"\"\\q\"", "error at 2"},
      {"\"\\u0g\"", "error at 4"},
      {"tRue", "error at 1"},
      {"-x", "error at 1"},
      {"1.e", "error at 2"},
      {"1e+x", "error at 3"},
      {"[1 2]", "error at 3"},
      {"<html>", "error at 0"},
      {"}", "error at 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanByteByByte(c.in), c.want) << "input: " << c.in;
    // Any split into two chunks gives the same outcome as one chunk.
    FirstValueScanner whole;
    whole.Feed(c.in);
    // The cut runs through the full size, so an empty first or second chunk is covered too.
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      FirstValueScanner split;
      split.Feed(std::string_view(c.in).substr(0, cut));
      split.Feed(std::string_view(c.in).substr(cut));
      EXPECT_EQ(split.state(), whole.state()) << c.in << " cut at " << cut;
      if (whole.state() == FirstValueScanner::State::kDone) {
        EXPECT_EQ(split.end(), whole.end()) << c.in << " cut at " << cut;
      }
    }
  }
}

TEST(FirstValueScanner, AgreesWithParseFirstAndStopsChangingWhenFinished) {
  const std::string body = "{\"message\":\"not found\"}\n{\"second\":1}";
  FirstValueScanner s;
  EXPECT_EQ(s.Feed(body.substr(0, 10)), FirstValueScanner::State::kNeedMore);
  EXPECT_EQ(s.Feed(body.substr(10)), FirstValueScanner::State::kDone);
  // 23 is the length of the first object; the newline and the second value are not consumed.
  EXPECT_EQ(s.end(), 23u);
  // Once kDone, further input is ignored and end() does not move.
  EXPECT_EQ(s.Feed("]]]"), FirstValueScanner::State::kDone);
  EXPECT_EQ(s.end(), 23u);
  Result<Value> first = ParseFirst(body.substr(0, s.end()));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(Serialize(*first), R"({"message":"not found"})");

  FirstValueScanner bad;
  EXPECT_EQ(bad.Feed("[1,,"), FirstValueScanner::State::kError);
  // Once kError, the scanner stays in kError whatever follows.
  EXPECT_EQ(bad.Feed("2]"), FirstValueScanner::State::kError);
  // Parse fails on the same second comma where the scanner stopped.
  EXPECT_EQ(ErrorOf("[1,,"), "invalid character ',' looking for beginning of value");
}

TEST(FirstValueScanner, EnforcesTheDepthLimit) {
  FirstValueScanner ok;
  EXPECT_EQ(ok.Feed(Nested(kMaxDepth, false)), FirstValueScanner::State::kDone);
  FirstValueScanner deep;
  // Opening brackets alone trigger the error, before any closing bracket arrives.
  EXPECT_EQ(deep.Feed(std::string(kMaxDepth + 1, '[')), FirstValueScanner::State::kError);
}

}  // namespace
}  // namespace kelvara::json
