/*
 * Decides whether a request goes through a proxy. ProxyFor picks the proxy variable for the URL's
 * scheme, turns it into a URL with NormalizeProxy, and sends localhost and loopback hosts direct.
 * It then lets Exempt walk the no_proxy list. Exempt tries each entry in turn as "*", as a CIDR
 * range (ParseCidr, Cidr::Contains), as an IP address with an optional port, or as a domain
 * suffix, using SplitHostPort to peel off ports. Addresses from the request host and from entries
 * both go through ParseIp, so all comparisons happen on one 16-byte form.
 */
#include "http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace kelvara::http {
namespace {

// An IPv4 or IPv6 address in 16 bytes, IPv4 as an IPv4-mapped IPv6 address (::ffff:a.b.c.d),
// so that the two spellings of one IPv4 address compare equal.
struct Ip {
  std::array<uint8_t, 16> bytes{};
  // True for dotted IPv4 text parsed by ParseIp and for IPv6 text that spells an IPv4-mapped
  // address.
  bool IsV4() const {
    static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(kPrefix, kPrefix + 12, bytes.begin());
  }
  bool IsLoopback() const {
    if (IsV4()) return bytes[12] == 127;
    for (int i = 0; i < 15; ++i) {
      if (bytes[i] != 0) return false;
    }
    return bytes[15] == 1;
  }
  bool operator==(const Ip&) const = default;
};

std::optional<Ip> ParseIp(const std::string& s) {
  Ip ip;
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], &v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

struct Cidr {
  Ip net;
  int prefix = 0;  // in bits of the 16-byte form
  bool v4 = false;
  bool Contains(const Ip& ip) const {
    // An IPv4 address never falls in an IPv6 range, and an IPv6 address never falls in an IPv4
    // range.
    if (ip.IsV4() != v4) return false;
    for (int bit = 0; bit < prefix; ++bit) {
      const int mask = 0x80 >> (bit % 8);
      if ((ip.bytes[bit / 8] & mask) != (net.bytes[bit / 8] & mask)) return false;
    }
    return true;
  }
};

std::optional<Cidr> ParseCidr(const std::string& s) {
  const size_t slash = s.find('/');
  // Rejects text without '/', with nothing after it, or with more than three characters after it;
  // the length limit also keeps `bits` small.
  if (slash == std::string::npos || slash + 1 == s.size() || s.size() - slash > 4) {
    return std::nullopt;
  }
  std::optional<Ip> ip = ParseIp(s.substr(0, slash));
  if (!ip) return std::nullopt;
  int bits = 0;
  for (char c : s.substr(slash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  // The family comes from the text: any ':' makes the range IPv6.
  const bool v4 = s.find(':') == std::string::npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  // An IPv4 prefix is shifted past the 96 bits of the ::ffff: prefix, so "/24" becomes 120.
  return Cidr{*ip, v4 ? bits + 96 : bits, v4};
}

// Go's net.SplitHostPort: "host:port" or "[host]:port"; a port is required.
bool SplitHostPort(std::string_view s, std::string* host, std::string* port) {
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return false;
    }
    *host = std::string(s.substr(1, close - 1));
    *port = std::string(s.substr(close + 2));
    // For the bracketed form, "[::1]:443" gives host "::1" and port "443"; the port may not
    // contain brackets or colons.
    return port->find_first_of("[]:") == std::string::npos;
  }
  const size_t colon = s.rfind(':');
  // Unbracketed text must contain exactly one ':', so a bare IPv6 address such as "::1" is not
  // split and stays whole.
  if (colon == std::string_view::npos || s.find(':') != colon) return false;
  *host = std::string(s.substr(0, colon));
  *port = std::string(s.substr(colon + 1));
  return host->find_first_of("[]") == std::string::npos;
}

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\n\r\v\f");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\n\r\v\f") - b + 1);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// True when `no_proxy` exempts `host` (lower case, no brackets) at `port`.
bool Exempt(std::string_view no_proxy, const std::string& host, const std::string& port) {
  const std::optional<Ip> ip = ParseIp(host);
  size_t start = 0;
  // The loop uses <= so that the text after the last comma is read as an entry; an empty list
  // yields a single empty entry, which is skipped.
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    if (comma == std::string_view::npos) comma = no_proxy.size();
    // Entries are lowered here to match `host`, which the caller has already lowered.
    const std::string entry = AsciiLower(Trim(no_proxy.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (std::optional<Cidr> cidr = ParseCidr(entry)) {
      if (ip && cidr->Contains(*ip)) return true;
      continue;
    }
    std::string entry_host = entry;
    std::string entry_port;
    // When the entry carries a port, entry_host and entry_port receive its parts; an entry with a
    // port but no host, such as ":80", is skipped.
    if (SplitHostPort(entry, &entry_host, &entry_port) && entry_host.empty()) continue;
    // An entry without a port applies to every port.
    const bool port_ok = entry_port.empty() || entry_port == port;
    if (std::optional<Ip> entry_ip = ParseIp(entry_host)) {
      if (ip && *entry_ip == *ip && port_ok) return true;
      continue;
    }
    // This check keeps the entry_host[0] read below within bounds.
    if (entry_host.empty()) continue;
    // "*.foo.com" and ".foo.com" both become ".foo.com" and match only sub-domains; "foo.com" also
    // gets a leading dot, but match_host lets it equal foo.com itself.
    if (entry_host.rfind("*.", 0) == 0) entry_host.erase(0, 1);
    const bool match_host = entry_host[0] != '.';
    if (match_host) entry_host.insert(0, ".");
    if ((EndsWith(host, entry_host) || (match_host && host == entry_host.substr(1))) &&
        port_ok) {
      return true;
    }
  }
  return false;
}

// A proxy setting as a URL, "" when it is unusable.
std::string NormalizeProxy(const std::string& value) {
  if (value.empty()) return "";
  Result<Url> parsed = ParseUrl(value);
  if (!parsed.ok() || parsed->scheme.empty() || parsed->host.empty()) {
    std::string with_scheme = "http://" + value;
    if (ParseUrl(with_scheme).ok()) return with_scheme;
  }
  return parsed.ok() ? value : "";
}

}  // namespace

std::string ProxyFor(const Url& url, const Environment& env) {
  std::string proxy;
  if (url.scheme == "https") {
    proxy = NormalizeProxy(env.https_proxy);
  } else if (url.scheme == "http" && !env.cgi) {
    proxy = NormalizeProxy(env.http_proxy);
  }
  if (proxy.empty()) return "";
  const std::string host = AsciiLower(url.hostname);
  // A URL without a host name uses the proxy without consulting no_proxy.
  if (host.empty()) return proxy;
  if (host == "localhost") return "";
  if (std::optional<Ip> ip = ParseIp(host); ip && ip->IsLoopback()) return "";
  std::string port = url.port;
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  return Exempt(env.no_proxy, host, port) ? "" : proxy;
}

}  // namespace kelvara::http
