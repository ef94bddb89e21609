// Which origins reach the bridge, and what it remembers about them.
#include "host/bridge/bridge_origins.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/settings.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// allowed as nullopt means no allowedOrigins setting at all; an empty list is a setting that
// allows nothing.
struct OriginCase {
  const char* name;
  const char* origin;
  bool allow_localhost;
  std::optional<std::vector<std::string>> allowed;
  bool expected;
};

TEST(OriginAllowed, HttpsOnlyLocalhostWhenSetAndTheListWhenGiven) {
  using List = std::vector<std::string>;
  const OriginCase cases[] = {
      {"https", "https://bank.example", false, std::nullopt, true},
      {"https with a port", "https://bank.example:8443", false, std::nullopt, true},
      {"https address", "https://192.0.2.7", false, std::nullopt, true},
      {"https IPv6", "https://[2001:db8::1]:444", false, std::nullopt, true},
      {"plain http", "http://bank.example", true, std::nullopt, false},
      {"localhost without the setting", "http://localhost:8000", false, std::nullopt, false},
      {"localhost", "http://localhost:8000", true, std::nullopt, true},
      {"localhost without a port", "http://localhost", true, std::nullopt, true},
      {"127.0.0.1", "http://127.0.0.1:8000", true, std::nullopt, true},
      {"another loopback address", "http://127.0.0.2:8000", true, std::nullopt, false},
      {"a name ending in localhost", "http://evil-localhost:8000", true, std::nullopt, false},
      {"localhost as a subdomain", "http://localhost.evil.example", true, std::nullopt, false},
      {"user info", "https://user@bank.example", false, std::nullopt, false},
      {"a path", "https://bank.example/pay", false, std::nullopt, false},
      {"a trailing slash", "https://bank.example/", false, std::nullopt, false},
      {"upper case", "https://Bank.example", false, std::nullopt, false},
      {"port zero", "https://bank.example:0", false, std::nullopt, false},
      {"port too large", "https://bank.example:65536", false, std::nullopt, false},
      {"empty port", "https://bank.example:", false, std::nullopt, false},
      {"empty host", "https://", false, std::nullopt, false},
      {"empty label", "https://bank..example", false, std::nullopt, false},
      {"opaque origin", "null", true, std::nullopt, false},
      {"extension origin", "chrome-extension://abc", false, std::nullopt, false},
      {"file", "file://", true, std::nullopt, false},
      {"in the list", "https://bank.example", false,
       List{"https://a.example", "https://bank.example"}, true},
      {"not in the list", "https://other.example", false, List{"https://bank.example"}, false},
      {"list with another port", "https://bank.example:444", false, List{"https://bank.example"},
       false},
      {"localhost not in the list", "http://127.0.0.1:8000", true, List{"https://bank.example"},
       false},
      {"localhost in the list", "http://127.0.0.1:8000", true, List{"http://127.0.0.1:8000"}, true},
      {"listed http without the setting", "http://127.0.0.1:8000", false,
       List{"http://127.0.0.1:8000"}, false},
      {"listed plain http", "http://bank.example", true, List{"http://bank.example"}, false},
      {"an empty list allows none", "https://bank.example", false, List{}, false},
  };
  for (const OriginCase& c : cases) {
    // Fresh settings for each case, so no case sees another's list.
    BridgeSettings settings;
    settings.allow_localhost = c.allow_localhost;
    settings.allowed_origins = c.allowed;
    EXPECT_EQ(OriginAllowed(c.origin, settings), c.expected) << c.name << ": " << c.origin;
  }
}

class BridgeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallowmark-bridge-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(BridgeFilesTest, SettingsGiveTheListAndTheLocalhostSwitch) {
  fs::create_directories(dir_);
  // allowedOrigins holds origins separated by whitespace, here two blanks; allowLocalhost as dword
  // 1 turns localhost on, with a section header line before the values.
  std::ofstream(dir_ / "a.reg")
      << "[HKEY_CURRENT_USER\\x]\n"
         "\"allowedOrigins\"=\"https://a.example  https://b.example:444\"\n"
         "\"allowLocalhost\"=dword:00000001\n";
  std::ofstream(dir_ / "b.reg") << "\"allowLocalhost\"=\"1\"\n";  // a string counts as missing
  const BridgeSettings a = BridgeSettings::From(platform::SettingsFile::Open(dir_ / "a.reg"));
  ASSERT_TRUE(a.allowed_origins.has_value());
  EXPECT_EQ(*a.allowed_origins,
            (std::vector<std::string>{"https://a.example", "https://b.example:444"}));
  EXPECT_TRUE(a.allow_localhost);
  const BridgeSettings b = BridgeSettings::From(platform::SettingsFile::Open(dir_ / "b.reg"));
  EXPECT_FALSE(b.allowed_origins.has_value());
  EXPECT_FALSE(b.allow_localhost);
  // A missing file gives the defaults: no list and localhost off.
  const BridgeSettings none = BridgeSettings::From(platform::SettingsFile::Open(dir_ / "missing"));
  EXPECT_FALSE(none.allowed_origins.has_value());
  EXPECT_FALSE(none.allow_localhost);
}

TEST_F(BridgeFilesTest, AlwaysIsRememberedOncePrivatelyWithItsDateAndSeenByTheNextHost) {
  // A fixed instant in seconds since the epoch; the file stores the seconds as written.
  const auto t0 = BridgeMemory::Clock::time_point(seconds(1'800'000'000));
  {
    // The first memory's scope ends before the next is built, so the second reads only what the
    // first wrote to disk.
    BridgeMemory memory(dir_);
    EXPECT_FALSE(memory.AlwaysAllowed("https://a.example", t0));
    ASSERT_TRUE(memory.RememberAlways("https://a.example", t0));
    ASSERT_TRUE(memory.RememberAlways("https://b.example", t0 + seconds(5)));
    // Renewing a moves its line behind b's with the new time; the file check below shows one line
    // per origin and kind.
    ASSERT_TRUE(memory.RememberAlways("https://a.example", t0 + seconds(9)));  // renewed
  }
  BridgeMemory next(dir_);  // a later connection's host
  EXPECT_TRUE(next.AlwaysAllowed("https://a.example", t0 + seconds(10)));
  EXPECT_TRUE(next.AlwaysAllowed("https://b.example", t0 + seconds(10)));
  EXPECT_FALSE(next.AlwaysAllowed("https://a.example:444", t0 + seconds(10)));
  // A grant has a kind: RememberAlways without one records "connect", so asking for "certificates"
  // finds nothing.
  EXPECT_FALSE(next.AlwaysAllowed("https://a.example", t0 + seconds(10), "certificates"))
      << "a grant covers only what it was given for";
  // Each line holds origin, kind and seconds.
  std::ifstream in(dir_ / "bridge-origins");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "https://b.example connect 1800000005\n"
            "https://a.example connect 1800000009\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "bridge-origins").c_str(), &st), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BridgeFilesTest, AlwaysLastsNinetyDaysAndEarlierUndatedEntriesNoLongerCount) {
  const auto t0 = BridgeMemory::Clock::time_point(seconds(1'800'000'000));
  fs::create_directories(dir_);
  // Seeds an undated line, a dated one, one with an unreadable time and one with four words.
  std::ofstream(dir_ / "bridge-origins") << "https://old.example\n"
                                            "https://a.example connect 1800000000\n"
                                            "https://b.example connect x\n"
                                            "garbage line with four parts\n";
  BridgeMemory memory(dir_);
  const auto day = std::chrono::hours(24);
  EXPECT_FALSE(memory.AlwaysAllowed("https://old.example", t0)) << "no date: not granted";
  // A grant lasts 90 days from its time: one second before t0 + 90 days still counts, that instant
  // itself no longer does.
  EXPECT_TRUE(memory.AlwaysAllowed("https://a.example", t0 + 90 * day - seconds(1)));
  EXPECT_FALSE(memory.AlwaysAllowed("https://a.example", t0 + 90 * day));
  EXPECT_FALSE(memory.AlwaysAllowed("https://a.example", t0 - seconds(1)))
      << "a grant dated in the future is no grant";
  // Grants lists the readable lines, the undated one included but with no given time and marked
  // expired; the two unreadable lines are dropped.
  const std::vector<BridgeMemory::Grant> grants = memory.Grants(t0 + seconds(1));
  ASSERT_EQ(grants.size(), 2u) << "lines that cannot be read are left out";
  EXPECT_EQ(grants[0].origin, "https://old.example");
  EXPECT_FALSE(grants[0].given.has_value());
  EXPECT_TRUE(grants[0].expired);
  EXPECT_EQ(grants[1].origin, "https://a.example");
  EXPECT_FALSE(grants[1].expired);
  // Remembering the old origin again gives it a dated grant that counts.
  ASSERT_TRUE(memory.RememberAlways("https://old.example", t0));
  EXPECT_TRUE(memory.AlwaysAllowed("https://old.example", t0 + seconds(1))) << "asked again";
}

TEST_F(BridgeFilesTest, ForgetRemovesOneOriginsGrantsOrAll) {
  const auto t0 = BridgeMemory::Clock::time_point(seconds(1'800'000'000));
  BridgeMemory memory(dir_);
  // a gets two grants of different kinds; Forget of an origin removes all of them and returns how
  // many, 0 for an origin with none.
  ASSERT_TRUE(memory.RememberAlways("https://a.example", t0));
  ASSERT_TRUE(memory.RememberAlways("https://a.example", t0, "certificates"));
  ASSERT_TRUE(memory.RememberAlways("https://b.example", t0));
  EXPECT_EQ(memory.Forget(std::string_view("https://c.example")), 0u);
  EXPECT_EQ(memory.Forget(std::string_view("https://a.example")), 2u);
  EXPECT_FALSE(memory.AlwaysAllowed("https://a.example", t0));
  EXPECT_TRUE(memory.AlwaysAllowed("https://b.example", t0));
  // Forget(nullopt) removes every remaining grant, here b's single one.
  EXPECT_EQ(memory.Forget(std::nullopt), 1u);
  EXPECT_TRUE(memory.Grants(t0).empty());
}

// Hosts under a listed suffix reduce to one label above it; addresses, localhost and text that is
// no origin come back as the host or the input; IPv6 keeps its brackets and ports are dropped.
TEST(RegistrableDomain, ThePublicSuffixListDecides) {
  const struct {
    const char* origin;
    const char* domain;
  } cases[] = {
      {"https://bank.example.com", "example.com"},
      {"https://a.b.bank.example.com:8443", "example.com"},
      {"https://shop.example.co.uk", "example.co.uk"},
      {"https://user.github.io", "user.github.io"},  // a private suffix of the list
      {"https://github.io", "github.io"},            // a suffix itself
      {"https://192.0.2.7", "192.0.2.7"},
      {"https://[2001:db8::1]:444", "[2001:db8::1]"},
      {"http://localhost:8000", "localhost"},
      {"http://127.0.0.1:8000", "127.0.0.1"},
      {"null", "null"},
      {"no origin at all", "no origin at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(RegistrableDomain(c.origin), c.domain) << c.origin;
}

TEST(JudgeOrigin, NamesTheRuleThatRefuses) {
  // listed turns localhost on and lists one origin; cases with listed false use default settings.
  BridgeSettings listed;
  listed.allow_localhost = true;
  listed.allowed_origins = std::vector<std::string>{"https://bank.example"};
  // An upper-case host is refused as kNotHttps, and localhost with the switch on is still refused
  // as kNotListed when a list is set.
  const struct {
    const char* origin;
    bool listed;
    OriginVerdict verdict;
  } cases[] = {
      {"https://bank.example", true, OriginVerdict::kAllowed},
      {"null", false, OriginVerdict::kOpaque},
      {"http://bank.example", false, OriginVerdict::kNotHttps},
      {"https://Bank.example", false, OriginVerdict::kNotHttps},
      {"http://localhost:8000", false, OriginVerdict::kLocalhostOff},
      {"http://localhost:8000", true, OriginVerdict::kNotListed},
      {"https://other.example", true, OriginVerdict::kNotListed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeOrigin(c.origin, c.listed ? listed : BridgeSettings()), c.verdict) << c.origin;
  }
}

TEST_F(BridgeFilesTest, ThreeDenialsWithinAMinuteBlockForAMinuteAcrossHosts) {
  const auto t0 = BridgeMemory::Clock::time_point(seconds(1'800'000'000));
  const std::string o = "https://a.example";
  // Each denial goes through a fresh BridgeMemory, so the count must come from the file, as a
  // later host would read it.
  ASSERT_TRUE(BridgeMemory(dir_).RecordDenial(o, t0));
  ASSERT_TRUE(BridgeMemory(dir_).RecordDenial(o, t0 + seconds(20)));
  EXPECT_FALSE(BridgeMemory(dir_).Blocked(o, t0 + seconds(21))) << "two denials do not block";
  // b's denial in between does not count towards a.
  ASSERT_TRUE(BridgeMemory(dir_).RecordDenial("https://b.example", t0 + seconds(30)));
  ASSERT_TRUE(BridgeMemory(dir_).RecordDenial(o, t0 + seconds(40)));
  BridgeMemory memory(dir_);
  // Denials at 0, 20 and 40 s fall within one minute; the block runs a minute from the third, so
  // from 40 s up to but not including 100 s.
  EXPECT_TRUE(memory.Blocked(o, t0 + seconds(41)));
  EXPECT_TRUE(memory.Blocked(o, t0 + seconds(99)));
  EXPECT_FALSE(memory.Blocked(o, t0 + seconds(100))) << "a minute after the third denial";
  EXPECT_FALSE(memory.Blocked("https://b.example", t0 + seconds(41))) << "other origins go on";
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "bridge-denials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BridgeFilesTest, DenialsCountForTheRegistrableDomain) {
  const auto t0 = BridgeMemory::Clock::time_point(seconds(1'800'000'000));
  BridgeMemory memory(dir_);
  // These three share the registrable domain example.co.uk, so they block c.d.example.co.uk too,
  // while other.co.uk and example.com are other domains.
  ASSERT_TRUE(memory.RecordDenial("https://a.example.co.uk", t0));
  ASSERT_TRUE(memory.RecordDenial("https://b.example.co.uk", t0 + seconds(1)));
  ASSERT_TRUE(memory.RecordDenial("https://example.co.uk:8443", t0 + seconds(2)));
  EXPECT_TRUE(memory.Blocked("https://c.d.example.co.uk", t0 + seconds(3)));
  EXPECT_FALSE(memory.Blocked("https://other.co.uk", t0 + seconds(3)));
  EXPECT_FALSE(memory.Blocked("https://example.com", t0 + seconds(3)));
}

TEST_F(BridgeFilesTest, DenialsSpreadOverMoreThanAMinuteDoNotBlock) {
  const auto t0 = BridgeMemory::Clock::time_point(seconds(1'800'000'000));
  const std::string o = "https://a.example";
  BridgeMemory memory(dir_);
  // Denials at 0, 45 and 61 s span more than a minute and do not block; one more at 70 s puts 45,
  // 61 and 70 within 25 s, which blocks.
  ASSERT_TRUE(memory.RecordDenial(o, t0));
  ASSERT_TRUE(memory.RecordDenial(o, t0 + seconds(45)));
  ASSERT_TRUE(memory.RecordDenial(o, t0 + seconds(61)));
  EXPECT_FALSE(memory.Blocked(o, t0 + seconds(62)));
  ASSERT_TRUE(memory.RecordDenial(o, t0 + seconds(70)));
  EXPECT_TRUE(memory.Blocked(o, t0 + seconds(71)));
}

TEST_F(BridgeFilesTest, DamagedFilesCountAsNothingRemembered) {
  fs::create_directories(dir_);
  // Counts and block time are strings where numbers are expected and the object is not closed; the
  // origins file is empty. Both read as nothing remembered.
  std::ofstream(dir_ / "bridge-denials")
      << "{\"https://a.example\":{\"denials\":\"x\",\"blockedUntil\":\"y\"}";
  std::ofstream(dir_ / "bridge-origins") << "";
  const auto t0 = BridgeMemory::Clock::time_point(seconds(1'800'000'000));
  BridgeMemory memory(dir_);
  EXPECT_FALSE(memory.Blocked("https://a.example", t0));
  // AlwaysAllowed is called here without a time argument.
  EXPECT_FALSE(memory.AlwaysAllowed("https://a.example"));
  // Three denials at the same instant still count as three and block.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(memory.RecordDenial("https://a.example", t0));
  EXPECT_TRUE(memory.Blocked("https://a.example", t0 + seconds(1)));
}

TEST(BridgeMemory, WithoutAProfileNothingIsRememberedOrWritten) {
  // An empty profile path: nothing can be stored, so the writing calls report false.
  BridgeMemory memory{fs::path()};
  EXPECT_FALSE(memory.RememberAlways("https://a.example"));
  EXPECT_FALSE(memory.AlwaysAllowed("https://a.example"));
  EXPECT_FALSE(memory.RecordDenial("https://a.example", BridgeMemory::Clock::now()));
  // No file appears under the working directory either.
  EXPECT_FALSE(fs::exists("bridge-origins"));
}

}  // namespace
}  // namespace tallowmark::host
