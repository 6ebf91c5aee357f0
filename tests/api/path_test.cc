/*
 * Tests for EscapePathSegment and PathSegment. EscapePathSegment works byte by byte: ASCII
 * letters, digits and the ten punctuation marks listed below pass through, and every other byte
 * becomes '%' followed by two upper-case hex digits. PathSegment refuses exactly "." and "..",
 * with a message that names the kind of argument, and otherwise returns the escaped segment.
 */
#include "api/path.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvara::api {
namespace {

// '%' is itself escaped to "%25", so already-encoded input is encoded again ("%2E%2E" becomes
// "%252E%252E"). The NUL case is built with an explicit length of 5, because the literal alone
// would stop at the zero byte.
TEST(EscapePathSegment, CopiesUnreservedBytesAndPercentEncodesEveryOtherByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"my app/1", "my%20app%2F1"},
      {"API_TOKEN", "API_TOKEN"},
      {"d-1", "d-1"},
      {"\xC3\xA9", "%C3%A9"},                           // é
      {"-._~$&+:=@", "-._~$&+:=@"},                     // the ten kept punctuation marks
      {"?#%;,", "%3F%23%25%3B%2C"},
      {"!\"'()*<>[]\\^`{|}", "%21%22%27%28%29%2A%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
      {"a\tb\nc", "a%09b%0Ac"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"\xFF\x80", "%FF%80"},                            // bytes, not characters
      {"AZaz09", "AZaz09"},
      {"", ""},
      {"...", "..."},
      {"%2E%2E", "%252E%252E"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.want) << "in: " << c.in;
}

// The refusal compares the raw input against "." and ".." only. Look-alikes such as "...", ". ",
// ".a", "%2E" and the empty string are accepted and come back exactly as EscapePathSegment would
// return them.
TEST(PathSegment, RefusesDotSegmentsNamingTheArgument) {
  struct Case {
    std::string in;
    SegmentKind kind;
    std::string want_error;
  } cases[] = {
      {".", SegmentKind::kProject, "invalid project reference \".\""},
      {"..", SegmentKind::kProject, "invalid project reference \"..\""},
      {".", SegmentKind::kDeployment, "invalid deployment id \".\""},
      {"..", SegmentKind::kVariableKey, "invalid variable key \"..\""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = PathSegment(c.in, c.kind);
    ASSERT_FALSE(got.ok()) << c.in;
    // The message has the form: invalid <kind label> "<input>". The label is "project reference"
    // for kProject, "deployment id" for kDeployment and "variable key" for kVariableKey.
    EXPECT_EQ(got.error().message(), c.want_error);
  }
  for (const char* fine : {"", "...", ". ", ".a", "a..", "%2E"}) {
    Result<std::string> got = PathSegment(fine, SegmentKind::kProject);
    ASSERT_TRUE(got.ok()) << fine;
    EXPECT_EQ(*got, EscapePathSegment(fine));
  }
}

}  // namespace
}  // namespace kelvara::api
