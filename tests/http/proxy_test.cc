#include "http/proxy.h"

#include <gtest/gtest.h>

namespace kelvara::http {
namespace {

struct Case {
  std::string url;
  Environment env;
  std::string want;
};

void Check(const Case& c) {
  Result<Url> url = ParseUrl(c.url);
  ASSERT_TRUE(url.ok()) << c.url;
  EXPECT_EQ(ProxyFor(*url, c.env), c.want)
      << c.url << " http_proxy=" << c.env.http_proxy << " https_proxy=" << c.env.https_proxy
      << " no_proxy=" << c.env.no_proxy;
}

Environment Https(std::string proxy, std::string no_proxy = "") {
  return Environment{.https_proxy = std::move(proxy), .no_proxy = std::move(no_proxy)};
}
Environment Http(std::string proxy, std::string no_proxy = "") {
  return Environment{.http_proxy = std::move(proxy), .no_proxy = std::move(no_proxy)};
}

TEST(ProxyFor, EachSchemeUsesItsOwnVariableOnly) {
  const Case cases[] = {
      {"https://api.kelvara.com/x", Https("http://proxy:3128"), "http://proxy:3128"},
      {"https://api.kelvara.com/x", Http("http://proxy:3128"), ""},
      {"http://api.kelvara.com/x", Http("http://proxy:3128"), "http://proxy:3128"},
      {"http://api.kelvara.com/x", Https("http://proxy:3128"), ""},
      {"http://api.kelvara.com/x", Environment{.http_proxy = "http://proxy:3128", .cgi = true}, ""},
      // Values without a scheme are taken as http; values that never parse are ignored.
      {"https://api.kelvara.com/x", Https("proxy.corp:3128"), "http://proxy.corp:3128"},
      {"https://api.kelvara.com/x", Https("10.0.0.1:3128"), "http://10.0.0.1:3128"},
      {"https://api.kelvara.com/x", Https("https://u:p@proxy"), "https://u:p@proxy"},
      {"https://api.kelvara.com/x", Https("socks5://proxy:1080"), "socks5://proxy:1080"},
      {"https://api.kelvara.com/x", Https("%zz"), ""},
      {"https://api.kelvara.com/x", Https(""), ""},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ProxyFor, LocalhostAndLoopbackAlwaysGoDirect) {
  const Case cases[] = {
      {"http://localhost:8080/x", Http("http://proxy:3128"), ""},
      {"http://LocalHost/x", Http("http://proxy:3128"), ""},
      {"http://127.0.0.1/x", Http("http://proxy:3128"), ""},
      {"http://127.200.0.9:1/x", Http("http://proxy:3128"), ""},
      {"http://[::1]:80/x", Http("http://proxy:3128"), ""},
      {"http://api.localhost/x", Http("http://proxy:3128"), "http://proxy:3128"},
      {"http://128.0.0.1/x", Http("http://proxy:3128"), "http://proxy:3128"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ProxyFor, NoProxyEntriesExemptHostsDomainsAddressesAndPorts) {
  const std::string p = "http://proxy:3128";
  const Case cases[] = {
      {"https://api.kelvara.com/", Https(p, "*"), ""},
      // "foo.com" covers the domain and its sub-domains, ".foo.com" and "*.foo.com" only
      // the sub-domains.
      {"https://kelvara.com/", Https(p, "kelvara.com"), ""},
      {"https://api.kelvara.com/", Https(p, "kelvara.com"), ""},
      {"https://notkelvara.com/", Https(p, "kelvara.com"), p},
      {"https://kelvara.com/", Https(p, ".kelvara.com"), p},
      {"https://api.kelvara.com/", Https(p, ".kelvara.com"), ""},
      {"https://kelvara.com/", Https(p, "*.kelvara.com"), p},
      {"https://api.kelvara.com/", Https(p, "*.kelvara.com"), ""},
      // Entries are trimmed, compared without case, and empty ones skipped.
      {"https://API.Kelvara.com/", Https(p, " other.net ,, Api.KELVARA.com "), ""},
      // Ports: an entry with a port applies to that port only; URLs have default ports.
      {"https://api.kelvara.com/", Https(p, "api.kelvara.com:443"), ""},
      {"https://api.kelvara.com:8443/", Https(p, "api.kelvara.com:443"), p},
      {"http://api.kelvara.com/", Http(p, "api.kelvara.com:80"), ""},
      // Addresses and ranges.
      {"http://10.1.2.3/", Http(p, "10.1.2.3"), ""},
      {"http://10.1.2.3:8080/", Http(p, "10.1.2.3:8080"), ""},
      {"http://10.1.2.3/", Http(p, "10.1.2.3:8080"), p},
      {"http://10.200.0.1/", Http(p, "10.0.0.0/8"), ""},
      {"http://11.0.0.1/", Http(p, "10.0.0.0/8"), p},
      {"http://[2001:db8::5]/", Http(p, "2001:db8::/32"), ""},
      {"http://[2001:db9::5]/", Http(p, "2001:db8::/32"), p},
      {"https://[2001:db8::1]/", Https(p, "[2001:db8::1]:443"), ""},
      {"http://10.0.0.1/", Http(p, "[::ffff:10.0.0.1]:80"), ""},
      // A range does not match names.
      {"http://ten.example/", Http(p, "10.0.0.0/8"), p},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
}  // namespace kelvara::http
