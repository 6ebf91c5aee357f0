#include "auth/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "auth/paths.h"
#include "json/bind.h"
#include "json/reader.h"
#include "util/sys_error.h"

namespace kelvara::auth {
namespace {

// Owns one open file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path, errno);
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Error NotSupported() {
  return Error::New("not supported: this program never writes credentials");
}

// Holds only its paths, fixed at construction, so concurrent Loads share nothing mutable.
class fileTokenStore final : public TokenStore {
 public:
  explicit fileTokenStore(const std::string& base)
      : dir_(JoinPath({base, "kelvara"})),
        path_(JoinPath({dir_, "credentials.json"})),
        legacyPath_(JoinPath({base, "zandrel", "credentials.json"})) {}

  Status Delete() override { return NotSupported(); }
  Status Save(const Credential&) override { return NotSupported(); }

  Result<Credential> Load() const override {
    // Only whether the current file can be looked at decides; once chosen, its read or
    // decoding errors are returned and the legacy file is never consulted.
    const std::string* chosen = nullptr;
    if (Exists(path_)) {
      chosen = &path_;
    } else if (Exists(legacyPath_)) {
      chosen = &legacyPath_;
    } else {
      return ErrNoCredentials();
    }
    Result<std::string> data = ReadWholeFile(*chosen);
    if (!data.ok()) return data.error();
    Result<json::Value> value = json::Parse(*data);
    if (!value.ok()) return value.error();
    Credential credential;
    if (Status st = json::Decode(*value, credential); !st.ok()) return st.error();
    return credential;
  }

 private:
  const std::string dir_;  // not read by Load; a writer would create it
  const std::string path_;
  const std::string legacyPath_;
};

}  // namespace

const Error& ErrNoCredentials() {
  static const Error kErr = Error::New("no credentials found");
  return kErr;
}

std::unique_ptr<TokenStore> NewFileTokenStore() {
  return std::make_unique<fileTokenStore>(UserConfigDir());
}

}  // namespace kelvara::auth
