/*
 * Checks the doctor command's findings against a sound user profile built in DoctorTest, then
 * spoiled one part at a time. SetUp runs the demo PKI, exports and removes its expired
 * certificate, writes a bridge manifest for each browser folder, records the extension in each
 * browser profile, and writes a settings file. Members set HOME, TALLOWMARK_SETTINGS, DISPLAY and
 * SOFTHSM2_CONF for the fixture's lifetime. Each test reads DoctorFindings for a finding's area,
 * subject and status, and runs RunDoctor for its exit code. The expected codes are 0 with no
 * problem, 1 with a problem and 2 for a bad flag.
 */
#include "host/commands/doctor_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/commands/demo_pki_command.h"
#include "host/commands/store_commands.h"
#include "platform/crypto.h"
#include "platform/key_secret.h"
#include "platform/secret_module.h"
#include "support/cert_store_fixture.h"
#include "support/scoped_env.h"
#include "testing/test_pki.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using Status = DoctorFinding::Status;

using tallowmark::testing::ScopedEnv;

// Runs a command with stdout and stderr both sent to /dev/null and returns its status; the vector
// gives the span something to point at.
int Quiet(int (*command)(std::span<const std::string>, std::FILE*, std::FILE*),
          std::vector<std::string> args) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  const int status = command(args, sink, sink);
  std::fclose(sink);
  return status;
}

// Creates the parent folders, then replaces the file's whole contents.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A user with a sound profile: the test PKI without its expired member, the
// bridge registered with every browser, a settings file that is all right.
class DoctorTest : public ::testing::Test {
 public:
  void SetUp() override {
    // RunDemoPki fills the MY store; the loop then finds the thumbprint of the member named
    // "Expired".
    ASSERT_EQ(Quiet(RunDemoPki, {}), 0);
    platform::Outcome<platform::CertStore> my = platform::CertStore::OpenSystemA("MY", nullptr);
    ASSERT_TRUE(my);
    // Enumeration starts from an empty context and continues from the previous one until an empty
    // context comes back.
    for (platform::CertContext cert = my->Enumerate({}); !cert.empty();
         cert = my->Enumerate(cert)) {
      if (platform::GetSimpleDisplayName(cert, false) == "Expired") expired_ = cert.thumbprint();
    }
    ASSERT_FALSE(expired_.empty());
    fs::create_directories(user_home_);
    // The expired certificate is exported before it is removed, so the expiry test can import it
    // again later.
    ASSERT_EQ(Quiet(RunStoreCommand, {"export", "MY", expired_, "--out", expired_file_.string()}),
              0);
    ASSERT_EQ(Quiet(RunStoreCommand, {"remove", "MY", expired_}), 0);

    // The manifests point at this running test binary, an executable that exists, so the path
    // check passes.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string manifest =
        R"({"name":"org.tallowmark.bridge","path":")" + self.string() + R"("})";
    for (const char* folder :
         {".config/chromium/NativeMessagingHosts", ".config/google-chrome/NativeMessagingHosts",
          ".mozilla/native-messaging-hosts"}) {
      WriteText(user_home_ / folder / "org.tallowmark.bridge.json", manifest);
    }
    WriteExtensions();
    fs::create_directories(stub_);
    WriteSoundSettings();
  }

  // The extension as each browser's profile records it.
  void WriteExtensions() {
    WriteText(user_home_ / ".config/chromium/Default/Preferences",
              R"({"extensions":{"settings":{"bokliogocgfiphfgnjjaocgnjdijpemc":{}}}})");
    WriteText(user_home_ / ".config/google-chrome/Default/Secure Preferences",
              R"({"extensions":{"settings":{"bokliogocgfiphfgnjjaocgnjdijpemc":{}}}})");
    WriteText(user_home_ / ".mozilla/firefox/test.default-esr/extensions.json",
              R"({"addons":[{"id":"bridge@tallowmark.org"}]})");
  }

  void WriteSoundSettings() {
    // These are the values the settings cases below spoil. stubPath ends in a slash and names
    // stub_, which SetUp creates.
    WriteText(settings_, "[settings]\n\"maxsize\"=dword:00000064\n\"stubPath\"=\"" +
                             stub_.string() + "/\"\n\"allowLocalhost\"=dword:00000001\n" +
                             "\"signDigest\"=\"sha256\"\n\"envelopeCipher\"=\"aes-256-cbc\"\n");
  }

  // Run: the findings, and whether any is a problem.
  std::vector<DoctorFinding> Run() { return DoctorFindings(); }

  // Keeps only kProblem findings; warnings are left out.
  static std::vector<DoctorFinding> Problems(const std::vector<DoctorFinding>& all) {
    std::vector<DoctorFinding> out;
    for (const DoctorFinding& f : all) {
      if (f.status == Status::kProblem) out.push_back(f);
    }
    return out;
  }

  testing::TempProfile profile_;
  // A sibling of the profile's home, named with a "-home" suffix. profile_ is declared first so
  // that home() is ready when this initialiser runs.
  fs::path user_home_ =
      profile_.home().parent_path() / (profile_.home().filename().string() + "-home");
  fs::path stub_ = user_home_ / "incoming";
  fs::path settings_ = user_home_ / "CtlSettings.reg";
  fs::path expired_file_ = user_home_ / "expired.cer";
  // These members come after the paths they use, because members initialise in declaration order.
  ScopedEnv home_{"HOME", user_home_.string()};
  ScopedEnv settings_env_{"TALLOWMARK_SETTINGS", settings_.string()};
  // DISPLAY is set to nullopt and SOFTHSM2_CONF to a missing file for the whole fixture.
  ScopedEnv display_{"DISPLAY", std::nullopt};
  ScopedEnv pkcs11_{"SOFTHSM2_CONF", "/nonexistent/softhsm2.conf"};
  std::string expired_;

  void TearDown() override {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(user_home_, error);
  }
};

TEST_F(DoctorTest, SoundProfilePasses) {
  const std::vector<DoctorFinding> findings = Run();
  for (const DoctorFinding& f : Problems(findings)) {
    ADD_FAILURE() << f.area << ": " << f.message << " (" << f.subject << ")";
  }
  EXPECT_EQ(Quiet(RunDoctor, {}), 0);
  EXPECT_EQ(Quiet(RunDoctor, {"--json"}), 0);
  // An unknown flag gives 2, distinct from 1 for a problem.
  EXPECT_EQ(Quiet(RunDoctor, {"--bogus"}), 2);
}

// Each fault names its area and the file or folder it concerns, and makes
// the doctor fail.
TEST_F(DoctorTest, EachFaultIsNamedWithItsPath) {
  // `spoil` breaks one thing and `mend` restores it. `subject` is computed from the fixture
  // because the paths depend on its temp folders.
  struct Case {
    const char* name;
    std::function<void(DoctorTest&)> spoil;
    std::function<void(DoctorTest&)> mend;
    std::string area;
    std::function<std::string(DoctorTest&)> subject;
  };
  const Case cases[] = {
      {"profile writable by others",
       [](DoctorTest& t) { ::chmod(t.profile_.home().c_str(), 0777); },
       [](DoctorTest& t) { ::chmod(t.profile_.home().c_str(), 0700); }, "profile",
       [](DoctorTest& t) { return t.profile_.home().string(); }},
      {"store file writable by its group",
       [](DoctorTest& t) { ::chmod((t.profile_.StoreDir("my") / "contents").c_str(), 0660); },
       [](DoctorTest& t) { ::chmod((t.profile_.StoreDir("my") / "contents").c_str(), 0600); },
       "profile", [](DoctorTest& t) { return (t.profile_.StoreDir("my") / "contents").string(); }},
      {"Firefox without the extension",
       [](DoctorTest& t) { fs::remove_all(t.user_home_ / ".mozilla/firefox"); },
       [](DoctorTest& t) { t.WriteExtensions(); }, "browser",
       [](DoctorTest&) { return std::string("Firefox"); }},
      {"settings file unreadable (a folder)",
       [](DoctorTest& t) {
         fs::remove(t.settings_);
         fs::create_directory(t.settings_);
       },
       [](DoctorTest& t) {
         fs::remove(t.settings_);
         t.WriteSoundSettings();
       },
       "settings", [](DoctorTest& t) { return t.settings_.string(); }},
      {"stubPath without its folder", [](DoctorTest& t) { fs::remove_all(t.stub_); },
       [](DoctorTest& t) { fs::create_directories(t.stub_); }, "settings",
       [](DoctorTest& t) { return t.stub_.string() + "/"; }},
      {"stubPath without its slash",
       [](DoctorTest& t) { WriteText(t.settings_, "\"stubPath\"=\"" + t.stub_.string() + "\"\n"); },
       [](DoctorTest& t) { t.WriteSoundSettings(); }, "settings",
       [](DoctorTest& t) { return t.stub_.string(); }},
      {"value of the wrong type",
       [](DoctorTest& t) { WriteText(t.settings_, "\"allowLocalhost\"=\"1\"\n"); },
       [](DoctorTest& t) { t.WriteSoundSettings(); }, "settings",
       [](DoctorTest& t) { return t.settings_.string(); }},
      {"unknown signDigest",
       [](DoctorTest& t) { WriteText(t.settings_, "\"signDigest\"=\"SHA-256\"\n"); },
       [](DoctorTest& t) { t.WriteSoundSettings(); }, "settings",
       [](DoctorTest& t) { return t.settings_.string(); }},
      {"unknown envelopeCipher",
       [](DoctorTest& t) { WriteText(t.settings_, "\"envelopeCipher\"=\"aes-192-gcm\"\n"); },
       [](DoctorTest& t) { t.WriteSoundSettings(); }, "settings",
       [](DoctorTest& t) { return t.settings_.string(); }},
      {"signDigest as a dword",
       [](DoctorTest& t) { WriteText(t.settings_, "\"signDigest\"=dword:00000100\n"); },
       [](DoctorTest& t) { t.WriteSoundSettings(); }, "settings",
       [](DoctorTest& t) { return t.settings_.string(); }},
      {"missing browser manifest",
       [](DoctorTest& t) {
         fs::remove(t.user_home_ / ".mozilla/native-messaging-hosts/org.tallowmark.bridge.json");
       },
       [](DoctorTest& t) {
         WriteText(t.user_home_ / ".mozilla/native-messaging-hosts/org.tallowmark.bridge.json",
                   R"({"path":")" + fs::read_symlink("/proc/self/exe").string() + R"("})");
       },
       "browser",
       [](DoctorTest& t) {
         return (t.user_home_ / ".mozilla/native-messaging-hosts/org.tallowmark.bridge.json")
             .string();
       }},
      {"manifest pointing nowhere",
       [](DoctorTest& t) {
         WriteText(
             t.user_home_ / ".config/chromium/NativeMessagingHosts/org.tallowmark.bridge.json",
             R"({"path":"/nonexistent/tallowmark"})");
       },
       [](DoctorTest& t) {
         WriteText(
             t.user_home_ / ".config/chromium/NativeMessagingHosts/org.tallowmark.bridge.json",
             R"({"path":")" + fs::read_symlink("/proc/self/exe").string() + R"("})");
       },
       "browser",
       [](DoctorTest& t) {
         return (t.user_home_ / ".config/chromium/NativeMessagingHosts/org.tallowmark.bridge.json")
             .string();
       }},
  };
  // All cases share one fixture in sequence, so each mend must leave no problem at all. The
  // empty-problems check after each mend guards the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(*this);
    const std::vector<DoctorFinding> problems = Problems(Run());
    bool named = false;
    for (const DoctorFinding& f : problems)
      named = named || (f.area == c.area && f.subject == c.subject(*this));
    EXPECT_TRUE(named) << "no problem in " << c.area << " naming " << c.subject(*this);
    EXPECT_EQ(Quiet(RunDoctor, {}), 1);
    c.mend(*this);
    EXPECT_TRUE(Problems(Run()).empty());
  }
}

// An expired certificate is a problem, but the one the test PKI expires on
// purpose is only a warning, so a demo profile's first doctor passes.
TEST_F(DoctorTest, ExpiredCertificateIsAProblemUnlessTheTestPkiMadeIt) {
  // A certificate of someone else's, expired yesterday.
  testing::CertSpec spec;
  // The validity runs from 400 days ago to one day ago, so the certificate is expired now.
  spec.subject = testing::ParseNameSpec("C=CN, O=Elsewhere, CN=Old Signer");
  spec.not_before = std::time(nullptr) - 400 * 24 * 3600;
  spec.not_after = std::time(nullptr) - 24 * 3600;
  testing::KeyPtr key = testing::CachedRsaKey(1024, 0);
  std::optional<testing::Issued> old = testing::MakeCertificate(spec, key.get(), nullptr);
  ASSERT_TRUE(old);
  const fs::path old_file = user_home_ / "old.cer";
  const testing::Bytes der = testing::CertDer(old->cert.get());
  // The DER bytes are written as raw binary so the store import can read them.
  std::ofstream(old_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));

  // Certificate findings that are not OK, whether warnings or problems.
  auto expired_findings = [this] {
    std::vector<DoctorFinding> out;
    for (const DoctorFinding& f : Run()) {
      if (f.area == "certificates" && f.status != Status::kOk) out.push_back(f);
    }
    return out;
  };
  // Bring the expired member of the test PKI back.
  ASSERT_EQ(Quiet(RunStoreCommand, {"import", "MY", expired_file_.string()}), 0);
  std::vector<DoctorFinding> found = expired_findings();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].status, Status::kWarning);
  EXPECT_EQ(found[0].subject.find("Expired"), 0U) << found[0].subject;
  EXPECT_NE(found[0].message.find("demo-pki"), std::string::npos) << found[0].message;
  EXPECT_EQ(Quiet(RunDoctor, {}), 0);

  // A foreign expired certificate is a problem. Its mend text carries the certificate's
  // thumbprint, and doctor exits with 1.
  ASSERT_EQ(Quiet(RunStoreCommand, {"import", "MY", old_file.string()}), 0);
  bool named = false;
  for (const DoctorFinding& f : Problems(Run())) {
    named = named || (f.area == "certificates" && f.subject.find("Old Signer") == 0 &&
                      f.mend.find(testing::Thumbprint(old->cert.get())) != std::string::npos);
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(Quiet(RunDoctor, {}), 1);
}

// doctor and the control apply one rule to the profile: what the control
// refuses (writable by others) is a problem, what it uses (readable by
// others) is a warning, not a failure.
TEST_F(DoctorTest, ProfileModesFollowTheControlsRule) {
  struct Case {
    const char* name;
    mode_t mode;
    bool control_opens;
    Status status;
  };
  // For each mode on the store folder: whether the control opens the store, and the worst status
  // doctor gives that folder.
  const Case cases[] = {
      {"private", 0700, true, Status::kOk},
      {"readable by others", 0755, true, Status::kWarning},
      {"writable by its group", 0770, false, Status::kProblem},
      {"writable by others", 0777, false, Status::kProblem},
  };
  const fs::path folder = profile_.StoreDir("my");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    // Opening the store directly shows the control's own rule for that mode.
    EXPECT_EQ(static_cast<bool>(platform::CertStore::OpenSystemA("MY", nullptr)), c.control_opens);
    Status worst = Status::kOk;
    for (const DoctorFinding& f : Run()) {
      // The comparison relies on Status ordering kOk below kWarning below kProblem. Example: 0755
      // yields a warning and no problem, so worst is kWarning and the exit code is 0.
      if (f.area == "profile" && f.subject == folder.string() && f.status > worst) worst = f.status;
    }
    EXPECT_EQ(worst, c.status);
    EXPECT_EQ(Quiet(RunDoctor, {}), c.status == Status::kProblem ? 1 : 0);
  }
  // Puts the folder back to 0700 so later code finds a private store.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

// Where the secret that opens the keys is kept is reported once the profile
// has keys: a file beside them is a warning, never a problem.
TEST_F(DoctorTest, KeySecretLocationIsReportedWhenThereAreKeys) {
  // A bus address that leads nowhere, so no Secret Service answers.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  auto secret_findings = [this] {
    std::vector<DoctorFinding> out;
    for (const DoctorFinding& f : Run()) {
      if (f.message.find("key secret") != std::string::npos) out.push_back(f);
    }
    return out;
  };
  // The expected status depends on where the secret actually lives: a warning for a file, OK
  // otherwise.
  const bool in_file = platform::KeySecretLocation() == "file";
  std::vector<DoctorFinding> found = secret_findings();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].area, "profile");
  EXPECT_EQ(found[0].subject, platform::KeySetDir().string());
  EXPECT_EQ(found[0].status, in_file ? Status::kWarning : Status::kOk);
  if (in_file) {
    EXPECT_NE(found[0].mend.find("Secret Service"), std::string::npos);
  }

  // Deleting every .key file leaves the profile without keys. The ASSERT makes sure at least one
  // was there, so an empty result after it is meaningful.
  std::size_t removed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(platform::KeySetDir())) {
    if (entry.path().extension() == ".key") removed += fs::remove(entry.path()) ? 1 : 0;
  }
  ASSERT_GT(removed, 0U);
  EXPECT_TRUE(secret_findings().empty());
}

// With a session bus but without the module that reaches the Secret
// Service, the report says so in place of the usual advice; a key set kept
// in the service then cannot be opened, which is a problem.
TEST_F(DoctorTest, MissingSecretServiceModuleIsNamed) {
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  const fs::path nowhere = user_home_ / "no-module";
  fs::create_directories(nowhere);
  // The module is searched for only in an empty folder. SearchAsUsual's destructor restores the
  // usual search even when an ASSERT ends the test early.
  platform::secret_module_testing::SearchOnlyIn(std::vector<fs::path>{nowhere});
  struct SearchAsUsual {
    ~SearchAsUsual() { platform::secret_module_testing::SearchOnlyIn(std::nullopt); }
  } search_as_usual;
  auto secret_finding = [this] {
    std::vector<DoctorFinding> out;
    for (const DoctorFinding& f : Run()) {
      if (f.message.find("key secret") != std::string::npos) out.push_back(f);
    }
    return out;
  };
  std::vector<DoctorFinding> found = secret_finding();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].status, Status::kWarning);
  EXPECT_NE(found[0].message.find("the Secret Service module is not installed"), std::string::npos)
      << found[0].message;
  // The message names the exact path where the module was looked for.
  EXPECT_NE(found[0].message.find((nowhere / platform::kSecretModuleFile).string()),
            std::string::npos)
      << found[0].message;
  EXPECT_NE(found[0].mend.find("install libtallowmark-secret.so"), std::string::npos);

  // A file named secret-service in the key set folder turns the same single finding from a warning
  // into a problem.
  WriteText(platform::KeySetDir() / "secret-service", "noted\n");
  found = secret_finding();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].status, Status::kProblem);
  EXPECT_NE(found[0].message.find("cannot be opened"), std::string::npos) << found[0].message;
}

// A DISPLAY that nobody serves is no display: doctor opens it before saying
// the dialogs can be shown.
TEST_F(DoctorTest, AnUnopenableDisplayIsNoDisplay) {
  // A display number that nothing serves. WAYLAND_DISPLAY and QT_QPA_PLATFORM are cleared so only
  // DISPLAY decides.
  ScopedEnv display{"DISPLAY", ":9997"};
  ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv qpa{"QT_QPA_PLATFORM", std::nullopt};
  bool named = false;
  for (const DoctorFinding& f : Run()) {
    // Only ui-area findings that mention the display are checked. Each must be a warning quoting
    // DISPLAY=:9997, and at least one must exist.
    if (f.area != "ui" || f.message.find("display") == std::string::npos) continue;
    EXPECT_EQ(f.status, Status::kWarning) << f.message;
    EXPECT_NE(f.message.find("DISPLAY=:9997"), std::string::npos) << f.message;
    named = true;
  }
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace tallowmark::host
