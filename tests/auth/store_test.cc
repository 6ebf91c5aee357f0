/*
 * Tests the file-backed token store against a temporary directory that XDG_CONFIG_HOME points at.
 * Load picks kelvara/credentials.json if anything exists at that path (a malformed file, a
 * directory, a followed symlink), otherwise zandrel/credentials.json, and reports a recognisable
 * "no credentials" error when neither exists. It decodes case-insensitively, ignores extra keys,
 * treats null as empty and lets a later duplicate win. Every Load reads the disk again, and Save
 * and Delete always fail without touching any file.
 */
#include "auth/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "scoped_env.h"

namespace kelvara::auth {
namespace {

using test_env::ScopedEnv;

// std::tie builds a tuple of references, so one EXPECT_EQ compares and prints all three fields
// without needing an operator== on Credential.
auto Fields(const Credential& c) { return std::tie(c.AccessToken, c.Username, c.APIBaseURL); }

// A fresh directory standing in for the user's configuration directory, named by
// XDG_CONFIG_HOME while the test runs, removed afterwards.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvara-auth-XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place, so tmpl holds the created directory's name
    // afterwards. A failed ASSERT here stops the test before it runs.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // Held in an optional because ScopedEnv can be neither default-constructed nor assigned. It
    // keeps XDG_CONFIG_HOME pointing at the directory for the whole test.
    xdg_.emplace("XDG_CONFIG_HOME", base_);
  }
  void TearDown() override {
    // The variable is restored before the ASSERT below, so a failing rm still leaves the
    // environment as it was.
    xdg_.reset();
    std::string cmd = "rm -rf '" + base_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Writes `content` to base/<rel>, creating the parent directory.
  void Write(const std::string& rel, const std::string& content) {
    // Only one directory level is created, so `rel` may hold at most one '/'. A mkdir failure for
    // an existing directory is ignored.
    std::string path = base_ + "/" + rel;
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before Load runs.
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(base_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string base_;
  std::optional<ScopedEnv> xdg_;
};

TEST_F(StoreTest, LoadChoosesTheFileByPresenceAndDecodesItWithTheWireRules) {
  const std::string kCurrent = "kelvara/credentials.json";
  const std::string kLegacy = "zandrel/credentials.json";
  struct Case {
    const char* name;
    std::optional<std::string> current, legacy;
    bool current_is_dir = false;
    Credential want = {};
    // An empty want_error means the case expects success with the fields in `want`.
    std::string want_error = "";  // "{base}" stands for the configuration directory
  } cases[] = {
      {"current only",
       R"({"access_token":"tok-1","username":"ann","api_base_url":"https://h.example"})",
       std::nullopt, false, {"tok-1", "ann", "https://h.example"}},
      {"legacy only", std::nullopt, R"({"access_token":"tok-old","username":"bo"})", false,
       {"tok-old", "bo", ""}},
      {"both: current wins", R"({"access_token":"tok-new"})", R"({"access_token":"tok-old"})",
       false, {"tok-new", "", ""}},
      {"both: malformed current is still the one read", R"({"access_token": x})",
       R"({"access_token":"tok-old"})", false, {},
       "invalid character 'x' looking for beginning of value"},
      {"directory at the current path: chosen, read fails, legacy not tried", std::nullopt,
       R"({"access_token":"tok-old"})", true, {},
       "read {base}/kelvara/credentials.json: is a directory"},
      {"neither file", std::nullopt, std::nullopt, false, {}, "no credentials found"},
      {"empty object", "{}", std::nullopt, false, {}},
      {"top-level null with white space", " null\n", std::nullopt, false, {}},
      {"null member leaves the field empty", R"({"access_token":null,"username":"u"})",
       std::nullopt, false, {"", "u", ""}},
      {"extra keys ignored",
       R"({"access_token":"t","expires":12,"nested":{"a":[1,null]},"username":"u"})",
       std::nullopt, false, {"t", "u", ""}},
      {"keys in another letter case",
       R"({"Access_Token":"t","USERNAME":"u","Api_Base_Url":"https://o"})", std::nullopt,
       false, {"t", "u", "https://o"}},
      {"later duplicate wins, folded or not", R"({"access_token":"a","ACCESS_TOKEN":"b"})",
       std::nullopt, false, {"b", "", ""}},
      {"number token is a decoding error", R"({"access_token":12345})", std::nullopt, false, {},
       "json: cannot unmarshal number into field Credential.access_token of type string"},
      {"empty file", "", std::nullopt, false, {}, "unexpected end of JSON input"},
      {"cut-off file", R"({"access_token":"ab)", std::nullopt, false, {},
       "unexpected end of JSON input"},
      {"text after the value", "{} x", std::nullopt, false, {},
       "invalid character 'x' after top-level value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the contents are removed, because XDG_CONFIG_HOME still names base_ itself.
    ASSERT_EQ(std::system(("rm -rf '" + base_ + "'/*").c_str()), 0);
    if (c.current) Write(kCurrent, *c.current);
    // Makes the current path a directory, so something exists there but cannot be read as a file.
    if (c.current_is_dir) {
      ::mkdir((base_ + "/kelvara").c_str(), 0700);
      ASSERT_EQ(::mkdir((base_ + "/" + kCurrent).c_str(), 0700), 0);
    }
    if (c.legacy) Write(kLegacy, *c.legacy);

    Result<Credential> got = NewFileTokenStore()->Load();
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(Fields(*got), Fields(c.want));
    } else {
      ASSERT_FALSE(got.ok());
      std::string want = c.want_error;
      // Replaces the six characters of "{base}" with the temporary directory.
      if (auto at = want.find("{base}"); at != std::string::npos) want.replace(at, 6, base_);
      EXPECT_EQ(got.error().message(), want);
    }
  }
}

// The error is matched by identity, not text: Is finds it through two levels of Wrap, but a fresh
// Error::New with the same message does not match.
TEST_F(StoreTest, NoCredentialsIsOneErrorRecognisableThroughWraps) {
  Result<Credential> got = NewFileTokenStore()->Load();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(ErrNoCredentials()));
  Error wrapped = Error::Wrap("outer: " + got.error().message(),
                              Error::Wrap("inner: " + got.error().message(), got.error()));
  EXPECT_TRUE(wrapped.Is(ErrNoCredentials()));
  EXPECT_FALSE(Error::New("no credentials found").Is(ErrNoCredentials()));
}

// A symlink to a real file is followed. A dangling one counts as no file, so Load falls back to
// the legacy path.
TEST_F(StoreTest, LoadFollowsSymbolicLinksAndFallsBackPastADanglingOne) {
  Write("elsewhere/real.json", R"({"access_token":"via-link"})");
  Write("zandrel/credentials.json", R"({"access_token":"tok-old"})");
  ::mkdir((base_ + "/kelvara").c_str(), 0700);
  const std::string link = base_ + "/kelvara/credentials.json";

  ASSERT_EQ(::symlink((base_ + "/elsewhere/real.json").c_str(), link.c_str()), 0);
  Result<Credential> got = NewFileTokenStore()->Load();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AccessToken, "via-link");

  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink((base_ + "/missing.json").c_str(), link.c_str()), 0);
  got = NewFileTokenStore()->Load();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AccessToken, "tok-old");
}

TEST_F(StoreTest, AFileThatCannotBeOpenedGivesTheOpenErrorAndNoFallback) {
  Write("zandrel/credentials.json", R"({"access_token":"tok-old"})");
  ::mkdir((base_ + "/kelvara").c_str(), 0700);
  const std::string path = base_ + "/kelvara/credentials.json";

  // A socket has a status but cannot be opened, whoever asks.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zero-filled, so copying the path without its terminator still leaves a NUL-terminated
  // name as long as it is shorter than sun_path.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Result<Credential> got = NewFileTokenStore()->Load();
  ::close(fd);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_FALSE(got.ok());
  // The socket path exists, so it is chosen, and the open failure is returned as "open <path>:
  // <reason>" without trying the legacy file.
  EXPECT_EQ(got.error().message(), "open " + path + ": no such device or address");

  if (::geteuid() != 0) {  // root reads files whatever their mode
    Write("kelvara/credentials.json", R"({"access_token":"secret-token"})");
    // Mode 0 makes the file exist but refuses the open to a non-root user.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    got = NewFileTokenStore()->Load();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "open " + path + ": permission denied");
  }
}

// The same store object sees each rewrite, so nothing is cached between Load calls.
TEST_F(StoreTest, EveryLoadReadsTheFileAgain) {
  std::unique_ptr<TokenStore> store = NewFileTokenStore();
  ASSERT_FALSE(store->Load().ok());
  Write("kelvara/credentials.json", R"({"access_token":"first"})");
  EXPECT_EQ(store->Load()->AccessToken, "first");
  Write("kelvara/credentials.json", R"({"access_token":"second"})");
  EXPECT_EQ(store->Load()->AccessToken, "second");
}

TEST_F(StoreTest, LoadSaveAndDeleteLeaveTheFilesAsTheyWere) {
  const std::string content = R"({"access_token":"tok","username":"ann"})";
  Write("kelvara/credentials.json", content);
  const std::string path = base_ + "/kelvara/credentials.json";
  // The access and modification times are set to a fixed second, so any rewrite of the file shows
  // up as a changed mtime.
  struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);

  std::unique_ptr<TokenStore> store = NewFileTokenStore();
  ASSERT_TRUE(store->Load().ok());
  // Save gets different values, so a partial write would show up in the comparison below.
  Status saved = store->Save(Credential{"other", "x", "https://evil.example"});
  Status deleted = store->Delete();
  ASSERT_FALSE(saved.ok());
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(saved.error().message(), "not supported: this program never writes credentials");
  EXPECT_EQ(deleted.error().message(), "not supported: this program never writes credentials");

  EXPECT_EQ(Read("kelvara/credentials.json"), content);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  std::set<std::string> names;
  DIR* dir = ::opendir((base_ + "/kelvara").c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* e = ::readdir(dir)) names.insert(e->d_name);
  ::closedir(dir);
  // Only the credential file may appear besides "." and "..". A leftover temporary or backup file
  // would fail this check.
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "credentials.json"}));
  struct stat legacy;
  // The failed stat shows that no legacy directory was created.
  EXPECT_NE(::stat((base_ + "/zandrel").c_str(), &legacy), 0);
}

// Without a usable configuration directory the two paths are relative to the working
// directory.
TEST_F(StoreTest, RelativeXdgConfigHomeMeansPathsBelowTheWorkingDirectory) {
  Write("kelvara/credentials.json", R"({"access_token":"cwd-token"})");
  char old_cwd[PATH_MAX];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(base_.c_str()), 0);
  // With a relative XDG_CONFIG_HOME the configuration directory is "", so the joined paths are
  // relative, as in "kelvara/credentials.json", and resolve against base_. This override ends
  // before TearDown restores the fixture's variable.
  ScopedEnv relative("XDG_CONFIG_HOME", "not/absolute");
  Result<Credential> got = NewFileTokenStore()->Load();
  // The working directory is restored before any assertion, so a failed Load does not strand later
  // tests in base_.
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AccessToken, "cwd-token");
}

}  // namespace
}  // namespace kelvara::auth
