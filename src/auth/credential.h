#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "json/bind.h"

namespace kelvara::auth {

// The stored login record, as the platform's command-line tool writes it.
struct Credential {
  std::string AccessToken;  // bearer token; never put into a message or a log
  std::string Username;     // carried, not used by this program
  std::string APIBaseURL;   // API origin; empty means the build's default
};

}  // namespace kelvara::auth

template <>
struct kelvara::json::Binding<kelvara::auth::Credential> {
  static constexpr std::string_view kName = "Credential";
  static constexpr auto kFields = std::make_tuple(
      kelvara::json::Field{"access_token", &kelvara::auth::Credential::AccessToken},
      kelvara::json::Field{"username", &kelvara::auth::Credential::Username},
      kelvara::json::Field{"api_base_url", &kelvara::auth::Credential::APIBaseURL});
};
