#pragma once

#include <memory>

#include "auth/credential.h"
#include "util/result.h"

namespace kelvara::auth {

// Where the login record lives. Implementations are safe to use from several threads at
// once when they hold no mutable state, as the file store does.
class TokenStore {
 public:
  virtual ~TokenStore() = default;

  // Removes the stored record.
  virtual Status Delete() = 0;
  // Reads the record afresh. On error the caller must not look at any record.
  virtual Result<Credential> Load() const = 0;
  // Stores `credential`, replacing any earlier record.
  virtual Status Save(const Credential& credential) = 0;
};

// The error Load returns when there is no record at all: one value for the whole process,
// message "no credentials found". Recognise it with err.Is(ErrNoCredentials()); that holds
// through any number of Error::Wrap.
const Error& ErrNoCredentials();

// A store backed by "kelvara/credentials.json" under the user's configuration directory
// (see UserConfigDir), falling back to "zandrel/credentials.json" there when the current file
// is absent. The directory is looked up now; no file is touched and nothing can fail.
//
// This program only ever reads credentials: the returned store's Save and Delete change
// nothing and return the error "not supported: this program never writes credentials".
std::unique_ptr<TokenStore> NewFileTokenStore();

}  // namespace kelvara::auth
