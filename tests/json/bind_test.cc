#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/bind.h"
#include "json/reader.h"

// Records shaped like the platform's answers.
struct Project {
  std::string ID;
  std::string Name;
  std::string Status;
};
struct Logs {
  int64_t Offset = 0;
  bool Complete = false;
  std::string Status;
  std::optional<std::vector<std::string>> Lines;
};
struct Answer {
  Project Item;
  std::optional<std::vector<Project>> Items;
  std::optional<std::map<std::string, std::string>> Env;
  kelvara::json::Value Extra;
  double Ratio = 0;
};
// Two fields whose keys fold to the same name, the folded one declared first.
struct Clash {
  std::string Upper;
  std::string Lower;
};
struct Kinds {
  std::string Kind;
  std::string Status;
};

template <>
struct kelvara::json::Binding<Project> {
  static constexpr std::string_view kName = "Project";
  static constexpr auto kFields = std::make_tuple(Field{"id", &Project::ID},
                                                  Field{"name", &Project::Name},
                                                  Field{"status", &Project::Status});
};
template <>
struct kelvara::json::Binding<Logs> {
  static constexpr std::string_view kName = "Logs";
  static constexpr auto kFields = std::make_tuple(
      Field{"offset", &Logs::Offset}, Field{"complete", &Logs::Complete},
      Field{"status", &Logs::Status}, Field{"lines", &Logs::Lines});
};
template <>
struct kelvara::json::Binding<Answer> {
  static constexpr std::string_view kName = "Answer";
  static constexpr auto kFields = std::make_tuple(
      Field{"item", &Answer::Item}, Field{"items", &Answer::Items}, Field{"env", &Answer::Env},
      Field{"extra", &Answer::Extra}, Field{"ratio", &Answer::Ratio});
};
template <>
struct kelvara::json::Binding<Clash> {
  static constexpr std::string_view kName = "Clash";
  static constexpr auto kFields =
      std::make_tuple(Field{"NAME", &Clash::Upper}, Field{"name", &Clash::Lower});
};
template <>
struct kelvara::json::Binding<Kinds> {
  static constexpr std::string_view kName = "Kinds";
  static constexpr auto kFields =
      std::make_tuple(Field{"kind", &Kinds::Kind}, Field{"status", &Kinds::Status});
};

namespace kelvara::json {
namespace {

// Parses `text` (which must be valid) and decodes it into `out`; returns the error text or "".
template <class T>
std::string DecodeText(std::string_view text, T& out) {
  Result<Value> v = Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  if (!v.ok()) return "parse: " + v.error().message();
  Status s = Decode(*v, out);
  return s.ok() ? "" : s.error().message();
}

TEST(BindDecode, MatchesKeysExactlyThenWithoutRegardToCase) {
  Project p;
  EXPECT_EQ(DecodeText(R"({"ID":"7","Name":"web","STATUS":"up","unknown":[1,{}]})", p), "");
  EXPECT_EQ(p.ID, "7");
  EXPECT_EQ(p.Name, "web");
  EXPECT_EQ(p.Status, "up");

  // KELVIN SIGN folds to k and LONG S to s; other look-alikes do not.
  Kinds k;
  EXPECT_EQ(DecodeText("{\"\xE2\x84\xAAIND\":\"a\",\"\xC5\xBFtatu\xC5\xBF\":\"b\"}", k), "");
  EXPECT_EQ(k.Kind, "a");
  EXPECT_EQ(k.Status, "b");
  Kinds other;
  EXPECT_EQ(DecodeText("{\"\xC4\xB0kind\":\"x\",\"kind\xC3\xA9\":\"y\"}", other), "");
  EXPECT_EQ(other.Kind, "");
}

TEST(BindDecode, AnExactMatchWinsOverAnEarlierFoldedOne) {
  struct Case {
    const char* in;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {R"({"name":"x"})", "", "x"},   // exact to the second field, though the first folds
      {R"({"NAME":"x"})", "x", ""},
      {R"({"Name":"x"})", "x", ""},   // no exact match: the first folded field
      {R"({"nAmE":"x","name":"y"})", "x", "y"},
  };
  for (const Case& c : cases) {
    Clash out;
    EXPECT_EQ(DecodeText(c.in, out), "") << c.in;
    EXPECT_EQ(out.Upper, c.upper) << c.in;
    EXPECT_EQ(out.Lower, c.lower) << c.in;
  }
}

TEST(BindDecode, AppliesMembersInInputOrderSoTheLastDuplicateWins) {
  Project a;
  EXPECT_EQ(DecodeText(R"({"id":"1","ID":"2","Id":"3"})", a), "");
  EXPECT_EQ(a.ID, "3");
  Project b;
  EXPECT_EQ(DecodeText(R"({"ID":"2","id":"1"})", b), "");
  EXPECT_EQ(b.ID, "1");
}

TEST(BindDecode, NullLeavesPlainFieldsAndEmptiesOptionalOnes) {
  Answer a;
  a.Item = {"1", "kept", "up"};
  a.Items = std::vector<Project>{};
  a.Env = std::map<std::string, std::string>{{"A", "1"}};
  a.Extra = Value("x");
  a.Ratio = 2.5;
  EXPECT_EQ(
      DecodeText(R"({"item":{"name":null,"status":"down"},"items":null,"env":null,"extra":null,"ratio":null})", a),
      "");
  EXPECT_EQ(a.Item.Name, "kept");
  EXPECT_EQ(a.Item.Status, "down");
  EXPECT_FALSE(a.Items.has_value());
  EXPECT_FALSE(a.Env.has_value());
  EXPECT_TRUE(a.Extra.is_null());
  EXPECT_EQ(a.Ratio, 2.5);

  // Lists and maps that are not optional are emptied, as a nil slice or map would be.
  std::vector<std::string> list{"x"};
  EXPECT_EQ(DecodeText("null", list), "");
  EXPECT_TRUE(list.empty());
  std::map<std::string, std::string> map{{"k", "v"}};
  EXPECT_EQ(DecodeText("null", map), "");
  EXPECT_TRUE(map.empty());
  Project kept{"1", "n", "s"};
  EXPECT_EQ(DecodeText("null", kept), "");
  EXPECT_EQ(kept.Name, "n");

  Answer missing;
  EXPECT_EQ(DecodeText("{}", missing), "");
  EXPECT_FALSE(missing.Items.has_value());
  Answer empty;
  EXPECT_EQ(DecodeText(R"({"items":[],"env":{}})", empty), "");
  ASSERT_TRUE(empty.Items.has_value());
  EXPECT_TRUE(empty.Items->empty());
  ASSERT_TRUE(empty.Env.has_value());
}

TEST(BindDecode, FillsListsMapsAndNestedRecords) {
  Answer a;
  EXPECT_EQ(DecodeText(R"({"items":[{"id":"1"},{"id":"2","name":"b"}],
                           "env":{"B":"2","A":"1","A":"3","N":null},
                           "extra":{"plan":"pro","n":[1.5,true]},"ratio":-0.25})",
                       a),
            "");
  ASSERT_TRUE(a.Items.has_value());
  ASSERT_EQ(a.Items->size(), 2u);
  EXPECT_EQ((*a.Items)[1].Name, "b");
  EXPECT_EQ(*a.Env, (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}, {"N", ""}}));
  EXPECT_EQ(Serialize(a.Extra), R"({"n":[1.5,true],"plan":"pro"})");
  EXPECT_EQ(a.Ratio, -0.25);
}

TEST(BindDecode, ReportsTheFirstWrongTypeAndStillFillsTheRest) {
  Project p;
  EXPECT_EQ(DecodeText(R"({"id":5,"name":"web","status":true})", p),
            "json: cannot unmarshal number into field Project.id of type string");
  EXPECT_EQ(p.ID, "");
  EXPECT_EQ(p.Name, "web");

  struct Case {
    const char* in;
    const char* error;
  };
  const Case cases[] = {
      {R"({"item":{"status":[]}})",
       "json: cannot unmarshal array into field Project.item.status of type string"},
      {R"({"item":"x"})", "json: cannot unmarshal string into field Answer.item of type Project"},
      {R"({"items":[{"id":"1"},{"name":{}}]})",
       "json: cannot unmarshal object into field Project.items.name of type string"},
      {R"({"items":{}})", "json: cannot unmarshal object into field Answer.items of type []Project"},
      {R"({"env":{"A":"1","B":2}})",
       "json: cannot unmarshal number into field Answer.env of type string"},
      {R"({"env":["A"]})",
       "json: cannot unmarshal array into field Answer.env of type map[string]string"},
      {R"({"ratio":"1"})", "json: cannot unmarshal string into field Answer.ratio of type float64"},
      {R"({"ratio":1e999})",
       "json: cannot unmarshal out-of-range number into field Answer.ratio of type float64"},
      {R"({"extra":{"a":[-1e999]}})",
       "json: cannot unmarshal out-of-range number into field Answer.extra of type float64"},
  };
  for (const Case& c : cases) {
    Answer a;
    EXPECT_EQ(DecodeText(c.in, a), c.error) << c.in;
  }

  // A wrong member does not stop the others, and only the first error is returned.
  Answer a;
  EXPECT_EQ(DecodeText(R"({"ratio":"x","item":{"id":"9"},"env":{"A":1,"B":"b"},"items":7})", a),
            "json: cannot unmarshal string into field Answer.ratio of type float64");
  EXPECT_EQ(a.Item.ID, "9");
  EXPECT_EQ(a.Env->at("B"), "b");
  EXPECT_EQ(a.Env->at("A"), "");
  EXPECT_FALSE(a.Items.has_value());
}

TEST(BindDecode, TopLevelMismatchNamesTheWholeType) {
  Project p;
  EXPECT_EQ(DecodeText("[1]", p), "json: cannot unmarshal array into value of type Project");
  std::map<std::string, std::string> env;
  EXPECT_EQ(DecodeText(R"(["x"])", env),
            "json: cannot unmarshal array into value of type map[string]string");
  std::optional<std::map<std::string, Value>> whoami;
  EXPECT_EQ(DecodeText("[]", whoami),
            "json: cannot unmarshal array into value of type map[string]any");
  EXPECT_FALSE(whoami.has_value());
  EXPECT_EQ(DecodeText("null", whoami), "");
  EXPECT_FALSE(whoami.has_value());
  std::vector<std::string> list;
  EXPECT_EQ(DecodeText(R"(["a",1])", list),
            "json: cannot unmarshal number into value of type string");
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
}

TEST(BindDecode, IntegersMustBeWholeAndInRange) {
  struct Case {
    const char* in;
    int64_t want;
    const char* error;
  };
  const Case cases[] = {
      {R"({"offset":42})", 42, ""},
      {R"({"offset":-1.0e3})", -1000, ""},
      {R"({"offset":9007199254740993})", 9007199254740992, ""},  // read as a double first
      {R"({"offset":-9223372036854775808})", INT64_MIN, ""},
      {R"({"offset":1.5})", 0, "json: cannot unmarshal number 1.5 into field Logs.offset of type int64"},
      {R"({"offset":9223372036854775807})", 0,
       "json: cannot unmarshal number 9223372036854776000 into field Logs.offset of type int64"},
      {R"({"offset":1e19})", 0,
       "json: cannot unmarshal number 10000000000000000000 into field Logs.offset of type int64"},
      {R"({"offset":1e999})", 0,
       "json: cannot unmarshal out-of-range number into field Logs.offset of type int64"},
      {R"({"offset":"1"})", 0, "json: cannot unmarshal string into field Logs.offset of type int64"},
  };
  for (const Case& c : cases) {
    Logs l;
    EXPECT_EQ(DecodeText(c.in, l), c.error) << c.in;
    EXPECT_EQ(l.Offset, c.want) << c.in;
  }
}

TEST(BindEncode, WritesEveryFieldInDeclarationOrder) {
  Logs l;
  l.Offset = -7;
  l.Complete = true;
  l.Status = "building <1>";
  EXPECT_EQ(ToJson(l), R"({"offset":-7,"complete":true,"status":"building \u003c1\u003e","lines":null})");
  l.Lines = std::vector<std::string>{};
  EXPECT_EQ(ToJson(l), R"({"offset":-7,"complete":true,"status":"building \u003c1\u003e","lines":[]})");

  Answer a;
  a.Items = std::vector<Project>{{"1", "a", ""}};
  a.Env = std::map<std::string, std::string>{{"b", "2"}, {"B", "1"}, {"a", ""}};
  a.Extra = Value(Object{{"z", 1}, {"y", Array{}}});
  a.Ratio = 1e21;
  EXPECT_EQ(ToJson(a, Layout::kIndented),
            "{\n"
            "  \"item\": {\n"
            "    \"id\": \"\",\n"
            "    \"name\": \"\",\n"
            "    \"status\": \"\"\n"
            "  },\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"1\",\n"
            "      \"name\": \"a\",\n"
            "      \"status\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"env\": {\n"
            "    \"B\": \"1\",\n"
            "    \"a\": \"\",\n"
            "    \"b\": \"2\"\n"
            "  },\n"
            "  \"extra\": {\n"
            "    \"y\": [],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"ratio\": 1e+21\n"
            "}");
}

TEST(BindEncode, RoundTripsThroughDecode) {
  Answer a;
  a.Item = {"42", "caf\xC3\xA9 & bar", "running"};
  a.Items = std::vector<Project>{{"1", "x", "building"}, {"2", "y\n", "starting"}};
  a.Env = std::map<std::string, std::string>{{"K", "v\"q"}};
  a.Extra = Value(Array{1, "two", Object{{"three", true}}});
  a.Ratio = 0.1;
  Answer back;
  EXPECT_EQ(DecodeText(ToJson(a), back), "");
  EXPECT_EQ(ToJson(back), ToJson(a));
  EXPECT_EQ(back.Item.Name, a.Item.Name);
  EXPECT_EQ(back.Extra, a.Extra);
}

TEST(EqualFold, FoldsAsciiLettersAndTheTwoSpecialSigns) {
  EXPECT_TRUE(EqualFold("Message", "MESSAGE"));
  EXPECT_TRUE(EqualFold("dashboard_url", "Dashboard_URL"));
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA", "k"));
  EXPECT_TRUE(EqualFold("s", "\xC5\xBF"));
  EXPECT_TRUE(EqualFold("\xC3\xA9", "\xC3\xA9"));
  EXPECT_FALSE(EqualFold("\xC3\xA9", "\xC3\x89"));  // é and É: only ASCII letters fold
  EXPECT_FALSE(EqualFold("id", "i d"));
  EXPECT_FALSE(EqualFold("id", "idx"));
  EXPECT_FALSE(EqualFold("[", "{"));  // 0x5B and 0x7B differ by the case bit but are no letters
  EXPECT_FALSE(EqualFold("\xE2\x84", "k"));
}

}  // namespace
}  // namespace kelvara::json
