#include "platform/key_secret.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"
#include "platform/files_io.h"
#include "platform/secret_module.h"
#include "support/scoped_env.h"
#include "testing/test_pki.h"

namespace tallowmark::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

using tallowmark::testing::ScopedEnv;

// A key and its certificate (context of no store), made once.
struct TestKey {
  testing::KeyPtr key;
  CertContext cert;
};

const TestKey& Key(int slot) {
  static TestKey keys[2];
  TestKey& k = keys[slot];
  if (!k.key) {
    k.key = testing::CachedRsaKey(2048, slot);
    testing::CertSpec spec;
    spec.subject = testing::ParseNameSpec("CN=Key secret " + std::to_string(slot));
    std::optional<testing::Issued> issued = testing::MakeCertificate(spec, k.key.get(), nullptr);
    if (issued) k.cert = CertContext::FromDer(testing::CertDer(issued->cert.get())).value_or({});
  }
  return k;
}

bool KeyLoads(const TestKey& key) {
  const CertEntry* entry = EntryOf(key.cert);
  return entry != nullptr && LoadPrivateKey(*entry) != nullptr;
}

// Each test has a profile of its own. The session bus is pointed nowhere,
// so the key secret lives in the file (and no real keyring is touched).
class KeySecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Key(0).cert.empty());
    ASSERT_FALSE(Key(1).cert.empty());
    char pattern[] = "/tmp/tallowmark-secret-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    home_.emplace("TALLOWMARK_HOME", (dir_ / "home").string());
    if (!UsesSecretService()) {
      bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
    }
    keys_ = dir_ / "home" / "keys" / "default";
  }
  void TearDown() override {
    files_io_testing::CrashAt(0);
    secret_module_testing::SearchOnlyIn(std::nullopt);
    fs::remove_all(dir_);
  }

  // HideModule makes the Secret Service module's loader look only in an
  // empty folder, as where the module is not installed.
  void HideModule() {
    fs::create_directories(dir_ / "no-module");
    secret_module_testing::SearchOnlyIn(std::vector<fs::path>{dir_ / "no-module"});
  }

  virtual bool UsesSecretService() const { return false; }

  // StoreInChildKilledAt stores key 0 in a child that kills itself at `step`.
  void StoreInChildKilledAt(int step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      files_io_testing::CrashAt(step);
      const bool stored = static_cast<bool>(StorePrivateKey(Key(0).cert, *Key(0).key));
      ::_exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed at step " << step;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }

  fs::path dir_;
  fs::path keys_;
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> bus_;
};

TEST_F(KeySecretTest, FileSecretIsMadeOnceAndKept) {
  EXPECT_EQ(KeySecretLocation(), "file");
  EXPECT_FALSE(KeyLoads(Key(0)));
  ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
  const std::string secret = ReadText(keys_ / "secret");
  EXPECT_EQ(secret.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((keys_ / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(StorePrivateKey(Key(1).cert, *Key(1).key));
  EXPECT_EQ(ReadText(keys_ / "secret"), secret);
  EXPECT_TRUE(KeyLoads(Key(0)));
  EXPECT_TRUE(KeyLoads(Key(1)));
  // Nothing but the secret and the keys is left behind.
  for (const auto& entry : fs::directory_iterator(keys_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "secret" || name.ends_with(".key")) << name;
  }
}

// A process killed at any step of writing the secret leaves a profile in
// which the next import works.
TEST_F(KeySecretTest, KillWhileTheSecretIsWrittenLeavesAUsableProfile) {
  for (int step : {1, 2, 3}) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    fs::remove_all(dir_ / "home");
    StoreInChildKilledAt(step);
    if (step < 3) {
      EXPECT_FALSE(fs::exists(keys_ / "secret"));
    }
    ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
    EXPECT_EQ(ReadText(keys_ / "secret").size(), 64u);
    EXPECT_TRUE(KeyLoads(Key(0)));
    for (const auto& entry : fs::directory_iterator(keys_)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("secret.tmp-"))
          << "stale temporary file " << entry.path();
    }
  }
}

// What a crash of an older version left: an empty or short secret file.
TEST_F(KeySecretTest, DamagedSecretCountsAsAbsentOnlyWithoutKeys) {
  for (std::string_view damaged : {std::string_view(""), std::string_view("0123abcd")}) {
    SCOPED_TRACE("secret of " + std::to_string(damaged.size()) + " bytes");
    fs::remove_all(dir_ / "home");
    ASSERT_TRUE(fs::create_directories(keys_));
    WriteText(keys_ / "secret", damaged);
    ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
    EXPECT_EQ(ReadText(keys_ / "secret").size(), 64u);
    EXPECT_TRUE(KeyLoads(Key(0)));
  }
  // With a key beside it, a damaged secret is left as it is: replacing it
  // would not bring the key back, and nothing else is destroyed.
  WriteText(keys_ / "secret", "");
  EXPECT_FALSE(StorePrivateKey(Key(1).cert, *Key(1).key));
  EXPECT_EQ(ReadText(keys_ / "secret"), "");
  EXPECT_FALSE(KeyLoads(Key(0)));
}

// Without a reachable Secret Service the file is used, and finding that out
// does not hang, whatever the bus address says.
TEST_F(KeySecretTest, WithoutASecretServiceTheFileIsUsed) {
  // A bus socket that takes connections and never says a word.
  const fs::path silent = dir_ / "silent-bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  ASSERT_LT(silent.string().size(), sizeof where.sun_path);
  std::strcpy(where.sun_path, silent.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  const std::optional<std::string> addresses[] = {
      std::nullopt, std::string("unix:path=/nonexistent/bus"), std::string("not an address"),
      std::string("tcp:host=127.0.0.1,port=1"), "unix:path=" + silent.string()};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address.value_or("(unset)"));
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
    EXPECT_FALSE(SecretServiceReachable());
    EXPECT_EQ(KeySecretLocation(), "file");
  }
  ::close(listener);
  ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
  EXPECT_TRUE(fs::exists(keys_ / "secret"));
  EXPECT_TRUE(KeyLoads(Key(0)));
}

// MappedMatching: the first line of /proc/self/maps that names one of
// `names`, or empty.
std::string MappedMatching(std::initializer_list<std::string_view> names) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    for (std::string_view name : names) {
      if (line.find(name) != std::string::npos) return line;
    }
  }
  return {};
}

// UseKeySecretAndExit: in a process of its own, with `bus` as the session
// bus address (unset where nullopt) and no XDG_RUNTIME_DIR, asks for the key
// secret every way the control does, then exits 1 if the Secret Service
// module or GLib is mapped into the process, 0 if not.
// The child's own profile folder `dir` is removed first.
[[noreturn]] void UseKeySecretAndExit(const std::optional<std::string>& bus, const fs::path& dir,
                                      const fs::path& keys) {
  if (bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  const bool made = LoadKeySecret(keys, true).has_value();
  (void)KeySecretLocation();
  (void)SecretServiceReachable();
  (void)SecretServiceModuleProblem();
  const bool module = !MappedMatching({kSecretModuleFile}).empty();
  const bool glib = !MappedMatching({"libglib-2.0", "libgio-2.0", "libsecret-1"}).empty();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::fprintf(stderr, "secret made: %d; module mapped: %d; GLib mapped: %d\n", made ? 1 : 0,
               module ? 1 : 0, glib ? 1 : 0);
  std::_Exit(module || glib ? 1 : 0);
}

// A process without a session bus never loads the module, nor GLib with
// it. Each case runs in a freshly started copy of this test program, so
// what other tests loaded does not count.
TEST_F(KeySecretTest, WithoutASessionBusTheModuleIsNeverLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(fs::create_directories(keys_));
  EXPECT_EXIT(UseKeySecretAndExit(std::nullopt, dir_, keys_), ::testing::ExitedWithCode(0),
              "secret made: 1; module mapped: 0; GLib mapped: 0");
#ifdef TALLOWMARK_SECRET_MODULE_BUILT
  // With a bus address (even one nobody listens at), the module is found
  // beside this program and loaded: the check above can see it.
  EXPECT_EXIT(UseKeySecretAndExit("unix:path=" + (dir_ / "no-bus").string(), dir_, keys_),
              ::testing::ExitedWithCode(1), "secret made: 1; module mapped: 1; GLib mapped: 1");
#endif
}

// Where the module is missing, a session bus counts as no Secret Service:
// the secret goes into the file, and the reason is there to report.
TEST_F(KeySecretTest, MissingModuleWithABusFallsBackToTheFile) {
  HideModule();
  EXPECT_FALSE(SecretServiceReachable());
  EXPECT_EQ(KeySecretLocation(), "file");
  const std::string problem = SecretServiceModuleProblem();
  EXPECT_NE(problem.find("not installed"), std::string::npos) << problem;
  EXPECT_NE(problem.find((dir_ / "no-module" / kSecretModuleFile).string()), std::string::npos)
      << problem;
  ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
  EXPECT_EQ(ReadText(keys_ / "secret").size(), 64u);
  EXPECT_TRUE(KeyLoads(Key(0)));
  EXPECT_FALSE(fs::exists(keys_ / "secret-service"));

  // Without a bus the module is not looked for, so nothing is wrong with it.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(SecretServiceModuleProblem(), "");
}

// What sits where the module is looked for but is not a module of this
// build is refused, named in the report, and counts as no service.
TEST_F(KeySecretTest, ForeignModuleIsRefused) {
  struct Case {
    const char* name;
    fs::path source;  // copied to <folder>/libtallowmark-secret.so; empty: a text file
    const char* problem;
  };
  const Case cases[] = {
      {"another build", TALLOWMARK_FAKE_SECRET_MODULE, "is from another build"},
      {"another library", TALLOWMARK_FAKE_PKCS11, "is not the Secret Service module"},
      {"not a library", {}, "cannot be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.name;
    fs::create_directories(folder);
    const fs::path module = folder / kSecretModuleFile;
    if (c.source.empty()) {
      WriteText(module, "not a shared object\n");
    } else {
      fs::copy_file(c.source, module);
    }
    secret_module_testing::SearchOnlyIn(std::vector<fs::path>{folder});
    EXPECT_FALSE(LoadSecretModule());
    EXPECT_FALSE(SecretServiceReachable());
    EXPECT_EQ(KeySecretLocation(), "file");
    const std::string problem = SecretServiceModuleProblem();
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_NE(problem.find(module.string()), std::string::npos) << problem;
  }
  ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
  EXPECT_EQ(ReadText(keys_ / "secret").size(), 64u);
}

// ---------------------------------------------------------------------------
// With a Secret Service (run by secret_service_test.sh inside a throwaway
// keyring; skipped elsewhere).

class SecretServiceTest : public KeySecretTest {
 protected:
  void SetUp() override {
    if (!std::getenv("TALLOWMARK_TEST_SECRET_SERVICE")) {
      GTEST_SKIP() << "needs a throwaway Secret Service (see secret_service_test.sh)";
    }
    KeySecretTest::SetUp();
    ASSERT_TRUE(SecretServiceReachable());
  }
  bool UsesSecretService() const override { return true; }
};

TEST_F(SecretServiceTest, NewSecretIsKeptOutOfTheProfile) {
  EXPECT_EQ(KeySecretLocation(), "secret-service");
  ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
  EXPECT_FALSE(fs::exists(keys_ / "secret"));
  EXPECT_TRUE(fs::exists(keys_ / "secret-service"));
  std::optional<ui::SecretText> secret = LoadKeySecret(keys_, false);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->view().size(), 64u);
  // No file of the profile holds the secret.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "home")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadText(entry.path()).find(secret->view()), std::string::npos) << entry.path();
    }
  }
  ASSERT_TRUE(StorePrivateKey(Key(1).cert, *Key(1).key));
  EXPECT_TRUE(KeyLoads(Key(0)));
  EXPECT_TRUE(KeyLoads(Key(1)));
  std::optional<ui::SecretText> again = LoadKeySecret(keys_, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->view(), secret->view());
}

// A profile made where no service ran moves its secret into the service at
// first use, keys and all.
TEST_F(SecretServiceTest, FileSecretMovesIntoTheServiceWithoutLosingAKey) {
  std::string old_secret;
  {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_EQ(KeySecretLocation(), "file");
    ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
    old_secret = ReadText(keys_ / "secret");
    ASSERT_EQ(old_secret.size(), 64u);
  }
  EXPECT_EQ(KeySecretLocation(), "secret-service");
  EXPECT_TRUE(KeyLoads(Key(0)));  // first use: the move
  EXPECT_FALSE(fs::exists(keys_ / "secret"));
  EXPECT_TRUE(fs::exists(keys_ / "secret-service"));
  std::optional<ui::SecretText> kept = LoadKeySecret(keys_, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->view(), old_secret);
  ASSERT_TRUE(StorePrivateKey(Key(1).cert, *Key(1).key));
  EXPECT_TRUE(KeyLoads(Key(0)));
  EXPECT_TRUE(KeyLoads(Key(1)));

  // Once moved, losing the service does not make a new file secret.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(KeyLoads(Key(0)));
  EXPECT_FALSE(StorePrivateKey(Key(1).cert, *Key(1).key));
  EXPECT_FALSE(fs::exists(keys_ / "secret"));
}

// A move interrupted after the service had the secret (the file still
// there) finishes at the next use.
TEST_F(SecretServiceTest, InterruptedMoveFinishes) {
  ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
  std::optional<ui::SecretText> kept = LoadKeySecret(keys_, false);
  ASSERT_TRUE(kept);
  WriteText(keys_ / "secret", kept->view());
  fs::remove(keys_ / "secret-service");
  EXPECT_TRUE(KeyLoads(Key(0)));
  EXPECT_FALSE(fs::exists(keys_ / "secret"));
  EXPECT_TRUE(fs::exists(keys_ / "secret-service"));
}

// A key set kept in the service, with the module gone: its keys cannot be
// opened, and no file secret is made beside them; a new profile gets one.
// Once the module is back, everything opens again.
TEST_F(SecretServiceTest, MissingModuleKeepsServiceKeysAndMakesNoFileBesideThem) {
  ASSERT_TRUE(StorePrivateKey(Key(0).cert, *Key(0).key));
  ASSERT_TRUE(fs::exists(keys_ / "secret-service"));
  HideModule();
  EXPECT_FALSE(SecretServiceReachable());
  EXPECT_EQ(KeySecretLocation(), "secret-service");
  EXPECT_NE(SecretServiceModuleProblem(), "");
  EXPECT_FALSE(KeyLoads(Key(0)));
  EXPECT_FALSE(StorePrivateKey(Key(1).cert, *Key(1).key));
  EXPECT_FALSE(fs::exists(keys_ / "secret"));
  {
    ScopedEnv home("TALLOWMARK_HOME", (dir_ / "home2").string());
    EXPECT_EQ(KeySecretLocation(), "file");
    ASSERT_TRUE(StorePrivateKey(Key(1).cert, *Key(1).key));
    EXPECT_EQ(ReadText(dir_ / "home2" / "keys" / "default" / "secret").size(), 64u);
  }
  secret_module_testing::SearchOnlyIn(std::nullopt);
  EXPECT_TRUE(SecretServiceReachable());
  EXPECT_EQ(SecretServiceModuleProblem(), "");
  EXPECT_TRUE(KeyLoads(Key(0)));
}

// The module's entries at their edges: a secret that does not fit the
// caller's buffer is refused whole, and the control refuses a kept secret of
// the wrong length without making or storing another.
TEST_F(SecretServiceTest, ModuleEntriesKeepToTheCallersBuffer) {
  const std::optional<SecretModule> module = LoadSecretModule();
  ASSERT_TRUE(module);
  const std::string profile = (dir_ / "home").string();
  const std::string long_secret(100, 'a');
  ASSERT_EQ(module->store(profile.c_str(), "Tallowmark test", long_secret.c_str()), 1);

  std::string buffer(64, '-');
  std::size_t length = 7;
  EXPECT_EQ(module->lookup(profile.c_str(), buffer.data(), buffer.size(), &length), kSecretFailed);
  EXPECT_EQ(buffer, std::string(64, '-'));
  std::string wide(128, '-');
  EXPECT_EQ(module->lookup(profile.c_str(), wide.data(), wide.size(), &length), kSecretFound);
  EXPECT_EQ(std::string_view(wide).substr(0, length), long_secret);
  const std::string other = (dir_ / "nobody").string();
  EXPECT_EQ(module->lookup(other.c_str(), buffer.data(), buffer.size(), &length), kSecretNone);

  // The profile's own key set now finds a 100-character secret kept for it.
  ASSERT_TRUE(fs::create_directories(keys_));
  EXPECT_FALSE(LoadKeySecret(keys_, true));
  EXPECT_FALSE(StorePrivateKey(Key(0).cert, *Key(0).key));
  EXPECT_EQ(module->lookup(profile.c_str(), wide.data(), wide.size(), &length), kSecretFound);
  EXPECT_EQ(std::string_view(wide).substr(0, length), long_secret);
  EXPECT_FALSE(fs::exists(keys_ / "secret"));
}

}  // namespace
}  // namespace tallowmark::platform
