#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvara::auth {

// The user's configuration directory, read from the environment on every call:
//   Windows: %AppData%;
//   macOS:   $HOME/Library/Application Support;
//   others:  $XDG_CONFIG_HOME when it is set and non-empty, else $HOME/.config.
// Returns "" when the directory cannot be determined: the variable the platform needs is
// unset or empty, or $XDG_CONFIG_HOME holds a relative path (which is refused rather than
// resolved against whatever the working directory happens to be; $HOME is not tried then).
// Callers joining onto "" get relative paths, resolved against the working directory.
std::string UserConfigDir();

// Lexical clean-up of a path: doubled separators become one, "." elements go, ".." removes
// the element before it (or stays when nothing precedes it in a relative path; at the root
// it is dropped), no trailing separator. "" becomes ".". Touches no file.
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with the platform's separator and cleans the result.
// Returns "" when every element is empty.
std::string JoinPath(std::initializer_list<std::string_view> elements);

}  // namespace kelvara::auth
