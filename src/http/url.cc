/*
 * Parses URL text with Go's net/url rules into a Url and provides the quoting and redaction used
 * in its error messages. ParseUrl splits off the fragment and hands the rest to Parse. Parse
 * checks for control characters, then takes the scheme and query, then either an opaque part or an
 * authority, which goes to ParseAuthority and then ParseHost. Unescape validates the escapes of
 * every component and the characters of host names. Failures are wrapped as parse "TEXT": reason,
 * with TEXT passed through Redact and then GoQuote.
 */
#include "http/url.h"

#include <cstdint>

namespace kelvara::http {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes are not
// well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t r, min;
  if (b0 < 0x80) { *rune = b0; return 1; }
  // The lead byte fixes the length and the payload bits. For "é" (C3 A9) it gives len 2 and r = 3;
  // the continuation byte makes r = 3<<6 | 0x29 = 0xE9, which passes the minimum of 0x80.
  if ((b0 & 0xE0) == 0xC0) { len = 2; r = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; r = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; r = b0 & 0x07; min = 0x10000; }
  else return 0;
  // A sequence cut short by the end of the text is rejected.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  // The per-length minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return len;
}

// Runes Go's strconv.IsPrint rejects among those at or above U+0080: C1 controls and the
// common format and separator characters.
bool IsUnprintable(uint32_t r) {
  // Only called for runes at or above 0x80, so the test r < 0xA0 covers exactly the C1 controls.
  return r < 0xA0 || r == 0xAD || (r >= 0x200B && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x2064) || r == 0xFEFF ||
         (r >= 0xFFF9 && r <= 0xFFFB);
}

// Go's url.shouldEscape for host names: the characters that may appear unescaped.
bool HostCharAllowed(char c) {
  // ':' lets IPv6 literals through once ParseHost has stripped their brackets.
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
    case '"': case '-': case '_': case '.': case '~':
      return true;
    default:
      return false;
  }
}

enum class Component { kHost, kUserinfo, kPath };

// Checks the %-escapes of one component (and, for hosts, its characters) and returns the
// decoded text, or Go's reason for refusing it.
Result<std::string> Unescape(std::string_view s, Component mode) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after '%'. The quoted text in the error is cut at the end
      // of the input, so "ab%4" reports "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Error::New("invalid URL escape " + GoQuote(s.substr(i, 3)));
      }
      // Go allows only %25 and escapes of non-ASCII bytes inside a host name.
      if (mode == Component::kHost && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Error::New("invalid URL escape " + GoQuote(s.substr(i, 3)));
      }
      // Decoded bytes are appended as they are; the result is not checked for UTF-8.
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
      continue;
    }
    // In host names, raw bytes at or above 0x80 pass; only ASCII characters are checked against
    // HostCharAllowed.
    if (mode == Component::kHost && static_cast<unsigned char>(c) < 0x80 && !HostCharAllowed(c)) {
      return Error::New("invalid character " + GoQuote(s.substr(i, 1)) + " in host name");
    }
    out.push_back(c);
  }
  return out;
}

// ":digits" or nothing.
bool ValidOptionalPort(std::string_view port) {
  // A lone ":" is valid and leaves an empty port.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

Status ParseHost(std::string_view host, Url* url) {
  std::string_view name = host;
  std::string_view colon_port;
  if (!host.empty() && host[0] == '[') {
    // A bracketed host is split at the last ']': "[::1]:8080" gives name "::1" and ":8080".
    // Whatever follows ']' must be a valid port.
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error::New("missing ']' in host");
    colon_port = host.substr(close + 1);
    name = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Otherwise the last ':' starts the port, so "h:80" gives "h" and ":80".
    colon_port = host.substr(colon);
    name = host.substr(0, colon);
  }
  if (!ValidOptionalPort(colon_port)) {
    return Error::New("invalid port " + GoQuote(colon_port) + " after host");
  }
  Result<std::string> decoded = Unescape(name, Component::kHost);
  if (!decoded.ok()) return decoded.error();
  // `host` keeps the text as written, brackets and port included, while `hostname` holds the
  // decoded name.
  url->host = std::string(host);
  url->hostname = std::move(*decoded);
  url->port = colon_port.empty() ? "" : std::string(colon_port.substr(1));
  return {};
}

// Go's validUserinfo: unreserved and sub-delimiter characters, ':', '@' and escapes.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlpha(c) || IsDigit(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Status ParseAuthority(std::string_view authority, Url* url) {
  // The last '@' ends the user information, so "a@b@h" has user information "a@b" and host "h".
  const size_t at = authority.rfind('@');
  const std::string_view host =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  // The host is checked before the user information, so a bad host is the error reported even when
  // both are bad.
  if (Status s = ParseHost(host, url); !s.ok()) return s;
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error::New("net/url: invalid userinfo");
  url->has_user = true;
  // Only the first ':' separates user from password, so the password may itself contain ':'.
  const size_t colon = userinfo.find(':');
  Result<std::string> user = Unescape(userinfo.substr(0, colon), Component::kUserinfo);
  if (!user.ok()) return user.error();
  url->username = std::move(*user);
  if (colon != std::string_view::npos) {
    Result<std::string> pass = Unescape(userinfo.substr(colon + 1), Component::kUserinfo);
    if (!pass.ok()) return pass.error();
    url->has_password = true;
    url->password = std::move(*pass);
  }
  return {};
}

Status Parse(std::string_view raw, Url* url) {
  for (char c : raw) {
    // Control characters anywhere in the text fail before any splitting.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error::New("net/url: invalid control character in URL");
    }
  }
  // The scheme: a letter, then letters, digits, '+', '-', '.', up to the first ':'.
  std::string_view rest = raw;
  // A digit, '+', '-' or '.' in first place means no scheme. Any other character met before a ':'
  // also means no scheme: "1a:b" and "a b:c" have none, and the whole text stays in `rest`.
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      url->scheme = AsciiLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  // The query is split off before the authority, so a '?' ends the host part.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url->raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!url->scheme.empty()) {
      // For "mailto:a@b", "a@b" becomes the opaque part and parsing stops; the query has already
      // been taken.
      url->opaque = std::string(rest);
      return {};
    }
    // "cache_object:foo/bar" would otherwise read as a relative path.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error::New("first path segment in URL cannot contain colon");
    }
  }
  // An authority follows "//"; without a scheme, "///x" stays a path.
  if ((!url->scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Status s = ParseAuthority(authority, url); !s.ok()) return s;
  }
  Result<std::string> path = Unescape(rest, Component::kPath);
  if (!path.ok()) return path.error();
  // The path's escapes are only validated; the raw text is stored.
  url->path = std::string(rest);
  return {};
}

}  // namespace

Result<Url> ParseUrl(std::string_view raw) {
  // The fragment is never sent; Go checks its escapes too.
  const size_t hash = raw.find('#');
  const std::string_view without_fragment = raw.substr(0, hash);
  Url url;
  Status s = Parse(without_fragment, &url);
  // The fragment is checked only when the rest parsed. Its error quotes the whole text, fragment
  // included, while a parse error quotes only the text before '#'.
  if (s.ok() && hash != std::string_view::npos) {
    if (Result<std::string> f = Unescape(raw.substr(hash + 1), Component::kPath); !f.ok()) {
      return Error::New("parse " + GoQuote(Redact(raw)) + ": " + f.error().message());
    }
  }
  if (!s.ok()) {
    return Error::New("parse " + GoQuote(Redact(without_fragment)) + ": " + s.error().message());
  }
  return url;
}

std::string Redact(std::string_view raw) {
  const size_t scheme_end = raw.find("://");
  if (scheme_end == std::string_view::npos) return std::string(raw);
  const size_t start = scheme_end + 3;
  // When none of "/?#" follows, authority_end is npos and the authority runs to the end of the
  // text.
  const size_t authority_end = raw.find_first_of("/?#", start);
  const std::string_view authority = raw.substr(start, authority_end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  const size_t colon = authority.find(':');
  // A ':' only after the '@', or none at all, means a username without a password, and the text
  // comes back unchanged.
  if (colon == std::string_view::npos || colon > at) return std::string(raw);
  std::string out(raw.substr(0, start + colon + 1));
  out += "***";
  out += raw.substr(start + at);
  return out;
}

std::string GoQuote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    const size_t len = DecodeRune(s, i, &r);
    // A byte that starts no well-formed sequence is written as \x with lowercase hex, and only
    // that byte is consumed, so the next byte is decoded afresh.
    if (len == 0) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
      continue;
    }
    if (r < 0x80) {
      const char c = static_cast<char>(r);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7f) {
            out += "\\x";
            out += kHex[r >> 4];
            out += kHex[r & 15];
          } else {
            out += c;
          }
      }
    } else if (IsUnprintable(r)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
    } else {
      // Printable non-ASCII runes are copied as their original bytes.
      out += s.substr(i, len);
    }
    i += len;
  }
  out += '"';
  return out;
}

bool IsDomainOrSubdomain(std::string_view host, std::string_view parent) {
  if (host == parent) return true;
  // A ':' or '%' means an IPv6 literal, which has no sub-domains.
  if (host.find_first_of(":%") != std::string_view::npos) return false;
  if (host.size() <= parent.size() || host.substr(host.size() - parent.size()) != parent) {
    return false;
  }
  // The byte before the matching suffix must be '.': "a.foo.com" is under "foo.com", while
  // "afoo.com" is not.
  return host[host.size() - parent.size() - 1] == '.';
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A-Z, non-ASCII ones included, are left untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kelvara::http
