/*
 * Tests for path helpers. UserConfigDir takes XDG_CONFIG_HOME when it is set and absolute. When
 * that variable is unset or empty, it takes HOME with "/.config" appended. A relative
 * XDG_CONFIG_HOME gives "" without consulting HOME. CleanPath normalises a path lexically, and
 * JoinPath drops empty elements, joins the rest with '/', then cleans the result.
 */
#include "auth/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.h"

namespace kelvara::auth {
namespace {

using kelvara::test_env::ScopedEnv;

// An empty XDG_CONFIG_HOME behaves like an unset one. HOME is concatenated without cleaning, so
// HOME "/" yields "//.config". When both variables are empty or unset, the directory is
// undetermined and the result is "".
TEST(UserConfigDir, FollowsXdgConfigHomeThenHomeAndRefusesRelativeXdg) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg"},
      {"/x/cfg", std::nullopt, "/x/cfg"},
      {"", "/home/u", "/home/u/.config"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      {std::nullopt, "/", "//.config"},  // cleaned by the joins that use it
      {"rel/cfg", "/home/u", ""},        // relative: undetermined, HOME not tried
      {"./cfg", "/home/u", ""},
      {std::nullopt, std::nullopt, ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Both ScopedEnv objects are destroyed at the end of each loop pass, so every case starts from
    // the process's original environment.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserConfigDir(), c.want)
        << "XDG_CONFIG_HOME=" << c.xdg.value_or("<unset>") << " HOME=" << c.home.value_or("<unset>");
  }
}

// Empty input becomes ".". A ".." at the root is dropped ("/../a" gives "/a"), but in a relative
// path it is kept when nothing is left to cancel ("a/../.." gives ".."). Names that only start
// with dots, such as "..a" or "...", are ordinary names.
TEST(CleanPath, RemovesDoubledSeparatorsDotsAndResolvesDotDotLexically) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"/", "/"},           {"//.config/kelvara", "/.config/kelvara"},
      {"a//b/", "a/b"},   {"./a/./b/.", "a/b"}, {"/a/../b", "/b"},
      {"/../a", "/a"},    {"a/../..", ".."},    {"../../a/..", "../.."},
      {"a/b/../../..", ".."}, {"a/..", "."},    {"/a/b/c/../../d", "/a/d"},
      {"..a/.b/...", "..a/.b/..."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << "in: " << c.in;
}

// When every element is empty the result is "", unlike CleanPath("") which gives ".". A leading
// empty element does not make the path absolute, while repeated separators across elements are
// collapsed.
TEST(JoinPath, SkipsEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPath({"", "kelvara", "credentials.json"}), "kelvara/credentials.json");
  EXPECT_EQ(JoinPath({"/home/u/", "/.config", "kelvara"}), "/home/u/.config/kelvara");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"/", ""}), "/");
}

}  // namespace
}  // namespace kelvara::auth
