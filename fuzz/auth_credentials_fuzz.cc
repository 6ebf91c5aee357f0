// Any bytes as the credentials file, read by the real file store. The outcome must match a
// small independent decoder of the login record (member names matched regardless of case,
// the last of duplicates winning, null leaving a field empty, any other non-string value an
// error), and a failure must never carry file content beyond one quoted character: the
// token must not reach a message. Any breach aborts, which libFuzzer reports as a crash.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "auth/store.h"
#include "json/reader.h"

namespace {

using kelvara::auth::Credential;
using kelvara::json::Value;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "auth_credentials_fuzz: %s\n", what);
    std::abort();
  }
}

std::string file_path;

// The record the store must return for a document that reads as `v`, or nullopt when it
// must fail.
std::optional<Credential> Expected(const Value& v) {
  Credential c;
  if (v.is_null()) return c;
  if (!v.is_object()) return std::nullopt;
  bool failed = false;
  for (const auto& [key, value] : v.as_object()) {
    std::string* field = nullptr;
    if (kelvara::json::EqualFold(key, "access_token")) field = &c.AccessToken;
    if (kelvara::json::EqualFold(key, "username")) field = &c.Username;
    if (kelvara::json::EqualFold(key, "api_base_url")) field = &c.APIBaseURL;
    if (field == nullptr || value.is_null()) continue;
    if (value.is_string()) {
      *field = value.as_string();
    } else {
      failed = true;
    }
  }
  if (failed) return std::nullopt;
  return c;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void WriteFile(const uint8_t* data, size_t size) {
  int fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "cannot write the credentials file");
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    Check(n > 0, "cannot write the credentials file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the system has it: every input is one write and one read of a file.
  static char dir[] = "/dev/shm/kelvara-fuzz-config-XXXXXX";
  static char fallback[] = "/tmp/kelvara-fuzz-config-XXXXXX";
  static const char* base = mkdtemp(dir) != nullptr ? dir : mkdtemp(fallback);
  Check(base != nullptr, "cannot make a temporary directory");
  setenv("XDG_CONFIG_HOME", base, 1);
  static const std::string kelvara_dir = std::string(base) + "/kelvara";
  Check(::mkdir(kelvara_dir.c_str(), 0700) == 0, "cannot make the credentials directory");
  file_path = kelvara_dir + "/credentials.json";
  std::atexit([] {
    ::unlink(file_path.c_str());
    ::rmdir(kelvara_dir.c_str());
    ::rmdir(base);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(data, size);
  kelvara::Result<Credential> loaded = kelvara::auth::NewFileTokenStore()->Load();

  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvara::Result<Value> parsed = kelvara::json::Parse(text);
  if (!parsed.ok()) {
    Check(!loaded.ok(), "a file that is not JSON was accepted");
    Check(loaded.error().message() == parsed.error().message(),
          "the syntax error is not the reader's");
  } else if (std::optional<Credential> want = Expected(*parsed)) {
    Check(loaded.ok(), "a valid record was refused");
    Check(loaded->AccessToken == want->AccessToken && loaded->Username == want->Username &&
              loaded->APIBaseURL == want->APIBaseURL,
          "the record differs from the reference decoding");
  } else {
    Check(!loaded.ok(), "a record with a value of the wrong type was accepted");
    Check(StartsWith(loaded.error().message(), "json: cannot unmarshal "),
          "a type mismatch gave an unexpected message");
  }
  if (!loaded.ok()) {
    // Syntax errors quote one character at most and type errors name kinds and fields, so
    // every message stays short whatever the file holds.
    Check(loaded.error().message().size() < 120, "an error message carries file content");
    Check(loaded.error().message().find('\n') == std::string::npos,
          "an error message spans lines");
  }
  return 0;
}
