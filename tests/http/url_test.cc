#include "http/url.h"

#include <gtest/gtest.h>

namespace kelvara::http {
namespace {

TEST(ParseUrl, SplitsAnAbsoluteUrlIntoItsParts) {
  Result<Url> u = ParseUrl("HTTPS://ada:p%40ss@API.kelvara.com:8443/api/cli/projects/my%20app?offset=0#top");
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->username, "ada");
  EXPECT_TRUE(u->has_password);
  EXPECT_EQ(u->password, "p@ss");
  EXPECT_EQ(u->host, "API.kelvara.com:8443");
  EXPECT_EQ(u->hostname, "API.kelvara.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/api/cli/projects/my%20app");
  EXPECT_EQ(u->raw_query, "offset=0");

  Result<Url> v6 = ParseUrl("http://[::1]:8080//x");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->hostname, "::1");
  EXPECT_EQ(v6->port, "8080");
  EXPECT_EQ(v6->path, "//x");
}

TEST(ParseUrl, TextWithoutHttpSchemeParsesAsGoParsesIt) {
  struct Case {
    std::string raw, scheme, host, path;
  };
  const Case cases[] = {
      {"api.kelvara.com/api/cli/whoami", "", "", "api.kelvara.com/api/cli/whoami"},
      {"localhost:8080/api", "localhost", "", ""},  // "8080/api" is opaque
      {"ftp://files.example/x", "ftp", "files.example", "/x"},
      {"http:///api", "http", "", "/api"},
  };
  for (const Case& c : cases) {
    Result<Url> u = ParseUrl(c.raw);
    ASSERT_TRUE(u.ok()) << c.raw << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.raw;
    EXPECT_EQ(u->host, c.host) << c.raw;
    EXPECT_EQ(u->path, c.path) << c.raw;
  }
}

TEST(ParseUrl, RefusesWhatGoRefusesWithItsReasons) {
  struct Case {
    std::string raw, error;
  };
  const Case cases[] = {
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/a%2", R"(parse "http://h/a%2": invalid URL escape "%2")"},
      {"http://h/x#%zz", R"(parse "http://h/x#%zz": invalid URL escape "%zz")"},
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"1http:x", R"(parse "1http:x": first path segment in URL cannot contain colon)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://a b@h/", R"(parse "http://a b@h/": net/url: invalid userinfo)"},
      {std::string("http://h/\x01\n", 11), R"(parse "http://h/\x01\n": net/url: invalid control character in URL)"},
      // The password of a URL that does not parse is masked all the same.
      {"http://ada:s3cret@h:x/", R"(parse "http://ada:***@h:x/": invalid port ":x" after host)"},
  };
  for (const Case& c : cases) {
    Result<Url> u = ParseUrl(c.raw);
    ASSERT_FALSE(u.ok()) << c.raw;
    EXPECT_EQ(u.error().message(), c.error);
  }
}

TEST(Redact, MasksOnlyThePasswordOfTheUserInformation) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://ada:secret@h/x", "https://ada:***@h/x"},
      {"https://ada:@h/x", "https://ada:***@h/x"},
      {"http://u:p@ss@h:1/", "http://u:***@h:1/"},
      {"https://ada@h/x", "https://ada@h/x"},
      {"https://h/x?u=a:b@c", "https://h/x?u=a:b@c"},
      {"h/x:y@z", "h/x:y@z"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(Redact(raw), want) << raw;
}

TEST(GoQuote, EscapesAsGoPercentQDoes) {
  EXPECT_EQ(GoQuote("a\"b\\c\n\t\x01\x7f é \xff \u2028"),
            R"("a\"b\\c\n\t\x01\x7f é \xff \u2028")");
  EXPECT_EQ(GoQuote(""), R"("")");
}

TEST(IsDomainOrSubdomain, MatchesWholeLabelsOnly) {
  struct Case {
    std::string host, parent;
    bool want;
  };
  const Case cases[] = {
      {"api.kelvara.com", "api.kelvara.com", true},
      {"eu.api.kelvara.com", "api.kelvara.com", true},
      {"kelvara.com", "api.kelvara.com", false},
      {"evilapi.kelvara.com", "api.kelvara.com", false},
      {"api.kelvara.com.evil.net", "api.kelvara.com", false},
      {"::1", "::1", true},
      {"a::1", "::1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDomainOrSubdomain(c.host, c.parent), c.want) << c.host << " under " << c.parent;
  }
}

}  // namespace
}  // namespace kelvara::http
