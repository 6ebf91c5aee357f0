/*
 * Finds the user's configuration directory from environment variables and builds paths purely
 * lexically. JoinPath glues the non-empty elements together with the platform separator and hands
 * the result to CleanPath, which rebuilds it in one left-to-right pass. On Windows both "\" and
 * "/" are read as separators, but only "\" is written.
 */
#include "auth/paths.h"

#include <cstdlib>

namespace kelvara::auth {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
#endif

// The variable's value, or "" when it is unset.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

std::string UserConfigDir() {
#if defined(_WIN32)
  return Env("AppData");
#elif defined(__APPLE__)
  std::string home = Env("HOME");
  if (home.empty()) return "";
  return home + "/Library/Application Support";
#else
  std::string dir = Env("XDG_CONFIG_HOME");
  if (dir.empty()) {
    std::string home = Env("HOME");
    if (home.empty()) return "";
    return home + "/.config";
  }
  if (dir[0] != '/') return "";
  return dir;
#endif
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = IsSeparator(path[0]);
  std::string out;
  if (rooted) out.push_back(kSeparator);
  // Elements of `out` at or before this offset are never removed by "..": the root, or
  // leading ".." elements of a relative path.
  size_t floor = out.size();
  // For "a/../../b" with "/": "a" is written, and the first ".." empties out again. The second
  // ".." finds nothing above floor, so in this relative path it appends ".." and raises floor to
  // 2. Finally "b" gives "../b".
  size_t r = 0;
  const size_t n = path.size();
  auto element_end = [&](size_t at) { return at == n || IsSeparator(path[at]); };
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && element_end(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && element_end(r + 2)) {
      r += 2;
      if (out.size() > floor) {
        size_t w = out.size() - 1;
        while (w > floor && out[w] != kSeparator) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(kSeparator);
        out += "..";
        floor = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1u : 0u)) out.push_back(kSeparator);
      while (r < n && !IsSeparator(path[r])) out.push_back(path[r++]);
    }
  }
  // Reached when every element cancels, as in "./" or "a/..".
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined.push_back(kSeparator);
    joined.append(e);
    any = true;
  }
  // Without this check, an all-empty list would reach CleanPath as "" and come back as ".".
  if (!any) return "";
  return CleanPath(joined);
}

}  // namespace kelvara::auth
