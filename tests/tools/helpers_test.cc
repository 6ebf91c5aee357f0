#include <gtest/gtest.h>

#include "tools/helpers.h"

namespace kelvara::tools {
namespace {

TEST(TrimSpace, RemovesEveryUnicodeWhiteSpaceCharacterAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  my-app\n", "my-app"},
      {"\t\v\f\r my app \u0085", "my app"},
      {"\u00a0\u1680\u2000\u2005\u200a web \u2028\u2029\u202f\u205f\u3000", "web"},
      {" \t\u3000", ""},
      {"", ""},
      {"a b", "a b"},
      {"\u200bweb", "\u200bweb"},        // zero width space is not White_Space
      {"\xc0\xa0web", "\xc0\xa0web"},    // an overlong blank is not a blank
      {"web\xe3\x80", "web\xe3\x80"},    // a cut-off U+3000 stays
      {"\xe3\x80\x80\xe3\x80\x80x", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

}  // namespace
}  // namespace kelvara::tools
