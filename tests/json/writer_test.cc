/*
 * Checks the JSON writer's output byte for byte: how strings are quoted and escaped, how numbers
 * are formatted, how the compact and indented layouts come out of the streaming call sequence, and
 * how generic values are serialized. Two small helpers wrap the append-style free functions so
 * that each case compares one whole returned string. The layout tests drive one Writer over one
 * output string with begin, key, value and end calls, and each value call fills the next slot of
 * the innermost open container. Generic values go through Serialize or Writer::Write, and the
 * expected output has object members ordered by the bytes of their keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/writer.h"

namespace kelvara::json {
namespace {

// Starts from an empty string, so the result holds only what AppendQuoted adds, and the
// expectations show that this includes both surrounding quotes.
std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// Same pattern as Quoted: the returned text is exactly what AppendNumber appended to an empty
// string.
std::string Number(double d) {
  std::string out;
  AppendNumber(out, d);
  return out;
}

TEST(WriterStrings, EscapesTheWayTheWireRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      // Other non-ASCII characters stay raw, U+FFFD itself and 4-byte forms included.
      {"\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\"\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // neighbours of U+2028/9
      // Each byte that does not start a valid sequence becomes one \ufffd.
      {"a\x80z", R"("a\ufffdz")"},                             // stray continuation byte
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                        // overlong '/'
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},              // overlong, 3 bytes
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},              // UTF-8 encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},    // above U+10FFFF
      {"\xF5\x80", R"("\ufffd\ufffd")"},
      {"\xFF", R"("\ufffd")"},
      {"x\xE2\x82", R"("x\ufffd\ufffd")"},                      // cut off at the end
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},                      // cut off before ASCII
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  // Streaming the input on failure shows which case broke, because all cases share one test.
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << "input: " << c.in;
}

TEST(WriterStrings, FindSpecialBytesAtEveryPositionOfLongText) {
  // Long input is scanned in blocks; every offset and both block edges must be seen.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"<", "\\u003c"}, {"&", "\\u0026"},
      {"\x1f", "\\u001f"}, {"\n", "\\n"}, {"\x80", "\\ufffd"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xE2\x80\xA9", "\\u2029"}, {"\x7f", "\x7f"},
  };
  for (const auto& [raw, escaped] : specials) {
    // With 41 values of at, the special byte lands at every offset from 0 to 40. The 'a' run
    // before it and the 'b' run after it make a dropped or duplicated byte show up as a run of the
    // wrong length.
    for (size_t at = 0; at <= 40; ++at) {
      std::string in = std::string(at, 'a') + raw + std::string(40 - at, 'b');
      EXPECT_EQ(Quoted(in), "\"" + std::string(at, 'a') + escaped + std::string(40 - at, 'b') + "\"")
          << "at " << at << ": " << raw;
    }
  }
  // Output far longer than any internal buffer, and plain runs of every length around it.
  std::string many_in, many_out;
  // The i % 97 pattern makes plain runs of 0 to 96 * 31 = 2976 bytes, repeated about 31 times. The
  // input then exceeds four million bytes and each '<' turns into six output bytes.
  for (int i = 0; i < 3000; ++i) {
    many_in += "<" + std::string(static_cast<size_t>(i % 97) * 31, 'x');
    many_out += "\\u003c" + std::string(static_cast<size_t>(i % 97) * 31, 'x');
  }
  EXPECT_EQ(Quoted(many_in), "\"" + many_out + "\"");
}

// The cases fix the layout. Values from 1e-6 up to below 1e21 are written as plain decimals padded
// with zeros, for example 1.2345678901234568e20 gives 17 significant digits and then four zeros.
// Smaller and larger values switch to exponent form, with an explicit '+' on positive exponents.
// The digits are the shortest that read back to the same double, so 0.1 + 0.2 needs 17 of them.
// 9007199254740993.0 is not representable and is stored as ...992.
TEST(WriterNumbers, LayOutShortestDigitsLikeTheReferenceEncoder) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-42, "-42"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.5e-9, "1.5e-9"},
      {1e-10, "1e-10"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1.2e30, "-1.2e+30"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {123456789, "123456789"},
  };
  // Streaming c.in prints the double with default stream precision, which only labels the case and
  // may differ from the expected text.
  for (const Case& c : cases) EXPECT_EQ(Number(c.in), c.out) << "value: " << c.in;
}

// JSON has no literal for infinities or NaN, so all three come out as null, which keeps the
// document parseable.
TEST(WriterNumbers, NonFiniteValuesStillGiveValidJson) {
  EXPECT_EQ(Number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(Number(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(Number(std::nan("")), "null");
}

// Builds {"name":"x","tags":[1,true,null,{},[]],"empty":{},"n":-3} through the call
// sequence in the given layout.
std::string Sample(Layout layout) {
  std::string out;
  // The Writer appends into out, so out holds the finished document once the outermost EndObject
  // returns.
  Writer w(out, layout);
  w.BeginObject();
  // Inside an object every value call must come after a Key call, and the key takes no slot of its
  // own.
  w.Key("name");
  w.String("x");
  w.Key("tags");
  w.BeginArray();
  w.Number(1);
  w.Bool(true);
  w.Null();
  // An empty object and an empty array as array elements check that empty containers print as {}
  // and [] with no inner line break in either layout.
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.Key("n");
  w.Integer(-3);
  w.EndObject();
  return out;
}

TEST(WriterLayout, CompactHasNoWhiteSpaceAtAll) {
  EXPECT_EQ(Sample(Layout::kCompact),
            R"({"name":"x","tags":[1,true,null,{},[]],"empty":{},"n":-3})");
}

// The expected text shows two spaces per nesting depth, ": " after each key, the comma at the end
// of the member's line, and no newline after the final brace.
TEST(WriterLayout, IndentedPutsEachMemberOnItsOwnLineWithTwoBlanksPerLevel) {
  EXPECT_EQ(Sample(Layout::kIndented),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"tags\": [\n"
            "    1,\n"
            "    true,\n"
            "    null,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"n\": -3\n"
            "}");
}

TEST(WriterLayout, TopLevelScalarsAndEmptyContainersStandAlone) {
  for (Layout layout : {Layout::kCompact, Layout::kIndented}) {
    // Both layouts give the same text here, so indentation and line breaks appear only once a
    // container has members.
    EXPECT_EQ(Serialize(Value("a<b"), layout), R"("a\u003cb")");
    EXPECT_EQ(Serialize(Value(Array{}), layout), "[]");
    EXPECT_EQ(Serialize(Value(Object{}), layout), "{}");
    EXPECT_EQ(Serialize(Value(2.5), layout), "2.5");
  }
}

TEST(WriterLayout, IntegersCoverTheWholeRange) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  w.Integer(0);
  // The magnitude of the int64 minimum does not fit in int64, so this case shows the writer prints
  // it without negating it.
  w.Integer(std::numeric_limits<int64_t>::min());
  w.Integer(std::numeric_limits<int64_t>::max());
  w.EndArray();
  EXPECT_EQ(out, "[0,-9223372036854775808,9223372036854775807]");
}

TEST(WriterLayout, RawJsonIsInsertedAsTheNextValue) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("a");
  // Raw text fills a value slot: the writer puts the comma before it as it would for any value and
  // copies the text through unchanged.
  w.Raw(R"({"z":[1,2]})");
  w.Key("b");
  w.BeginArray();
  w.Raw("true");
  w.Raw("\"s\"");
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(out, R"({"a":{"z":[1,2]},"b":[true,"s"]})");
}

TEST(WriterGenericValues, SortMembersByBytesAndKeepTheLastDuplicate) {
  // Duplicate key "b" appears twice and only the later value 2 survives. Keys sort by unsigned
  // bytes: "" < "B" (0x42) < "a" (0x61) < "a\x01" < "b" < "\xC3\xA9". The nested object is sorted
  // as well.
  Value v(Object{
      {"b", 1},
      {"\xC3\xA9", "accent"},
      {"a", Array{Value(Object{{"y", 1}, {"x", 2}}), nullptr}},
      {"B", true},
      {"b", 2},
      {"", "empty"},
      {"a\x01", false},
  });
  EXPECT_EQ(Serialize(v),
            "{\"\":\"empty\",\"B\":true,\"a\":[{\"x\":2,\"y\":1},null],\"a\\u0001\":false,"
            "\"b\":2,\"\xC3\xA9\":\"accent\"}");
  // The sorted order is the same in the indented layout, and the key "a\x01" is escaped the same
  // way as a string value.
  EXPECT_EQ(Serialize(v, Layout::kIndented),
            "{\n  \"\": \"empty\",\n  \"B\": true,\n  \"a\": [\n    {\n      \"x\": 2,\n"
            "      \"y\": 1\n    },\n    null\n  ],\n  \"a\\u0001\": false,\n  \"b\": 2,\n"
            "  \"\xC3\xA9\": \"accent\"\n}");
}

TEST(WriterGenericValues, WriteInsideACallSequenceTakesOneValueSlot) {
  std::string out;
  Writer w(out, Layout::kIndented);
  w.BeginArray();
  // A generic Value written mid-sequence is indented at the current depth, here one level inside
  // the array, and still takes a single element slot before "after".
  w.Write(Value(Object{{"k", Array{}}}));
  w.String("after");
  w.EndArray();
  EXPECT_EQ(out, "[\n  {\n    \"k\": []\n  },\n  \"after\"\n]");
}

}  // namespace
}  // namespace kelvara::json
