/*
 * Tests the store command on a fresh profile for each test: importing certificates, CRLs and PKCS
 * #12 files, listing as text and JSON, exporting, removing, and the file modes of the profile. The
 * PKI and its input files are built once for the whole suite in static members and freed when the
 * suite ends. StdinFrom puts /dev/null on standard input so that no password is asked. One test
 * starts the real binary on a pseudo-terminal to type a PKCS #12 password. The last test installs
 * the standard PKI with the demo-pki command and checks it against the listing.
 */
#include "host/commands/store_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands/demo_pki_command.h"
#include "support/command_call.h"
#include "testing/test_pki.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;

using Outcome = testing::CommandOutcome;

// StdinFrom: standard input read from `path` while it lives.
class StdinFrom {
 public:
  // dup keeps the original standard input, and dup2 puts the file in its place. The file's own
  // descriptor is closed because descriptor 0 now refers to it.
  explicit StdinFrom(const char* path) : saved_(::dup(STDIN_FILENO)) {
    const int file = ::open(path, O_RDONLY);
    ::dup2(file, STDIN_FILENO);
    ::close(file);
  }
  // Puts the saved standard input back and closes the saved copy.
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor twice.
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

template <typename Command>
Outcome Call(Command command, std::vector<std::string> args) {
  return testing::CallCommand(command, args);
}

Outcome Store(std::vector<std::string> args) { return Call(RunStoreCommand, std::move(args)); }

std::string ReadFile(const fs::path& path) { return testing::ReadWholeFile(path); }

// The PKI files are made once; every test gets a fresh, empty profile.
class StoreCommandsTest : public ::testing::Test {
 protected:
  // The suite's state lives in heap-allocated statics, so it is made once for all tests and freed
  // in TearDownTestSuite.
  static void SetUpTestSuite() {
    files_ = new fs::path(fs::temp_directory_path() /
                          ("tallowmark-store-files-" + std::to_string(::getpid())));
    auto built = testing::BuildStandardPki();
    ASSERT_TRUE(built);
    pki_ = new testing::StandardPki(std::move(*built));
    ASSERT_TRUE(testing::WriteStandardPki(*pki_, *files_));
    // A PEM bundle of two certificates, and a PEM file holding a private key.
    std::ofstream(*files_ / "bundle.pem")
        << testing::CertPem(pki_->Find("root")->issued.cert.get())
        << testing::CertPem(pki_->Find("config_issuer")->issued.cert.get());
    ASSERT_TRUE(testing::WriteFileSecret(*files_ / "key.pem",
                                         testing::KeyPem(pki_->Find("bob1024")->issued.key.get())));
    ASSERT_TRUE(testing::WriteFileSecret(*files_ / "wrong-password",
                                         std::string_view("not the password\n")));
    // A good certificate followed by one whose Base64 breaks off.
    std::string pem = testing::CertPem(pki_->Find("ca")->issued.cert.get());
    // The second block is cut after 100 characters and then given an end line, so its Base64 is
    // incomplete.
    std::ofstream(*files_ / "damaged.pem")
        << pem << pem.substr(0, 100) << "\n-----END CERTIFICATE-----\n";
    // The four octets of garbage.der are expected to be refused as "not a certificate".
    ASSERT_TRUE(
        testing::WriteFileSecret(*files_ / "garbage.der", std::string_view("\x30\x03\x02\x01", 4)));
  }
  static void TearDownTestSuite() {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    fs::remove_all(*files_, ignored);
    delete pki_;
    delete files_;
  }
  void SetUp() override {
    // A new profile for every test, so no test sees what another one imported.
    profile_ = testing::ScopedProfile::Create();
    ASSERT_TRUE(profile_);
    home_ = profile_->path();
  }

  static const testing::PkiMember& Member(const char* name) { return *pki_->Find(name); }
  static std::string File(const std::string& name) { return (*files_ / name).string(); }

  // Adds "list" in front and "--json" at the end. If the output is not a JSON object, it records a
  // failure and returns an empty object, so the caller's lookups find nothing instead of throwing.
  static nlohmann::json ListJson(std::vector<std::string> args) {
    args.insert(args.begin(), "list");
    args.push_back("--json");
    Outcome listed = Store(args);
    EXPECT_EQ(listed.status, 0) << listed.err;
    nlohmann::json parsed = nlohmann::json::parse(listed.out, nullptr, false);
    if (!parsed.is_object()) {
      ADD_FAILURE() << "list --json printed no JSON object: " << listed.out;
      return nlohmann::json::object();
    }
    return parsed;
  }

  static testing::StandardPki* pki_;
  static fs::path* files_;
  std::optional<testing::ScopedProfile> profile_;
  fs::path home_;
};

testing::StandardPki* StoreCommandsTest::pki_ = nullptr;
fs::path* StoreCommandsTest::files_ = nullptr;

TEST_F(StoreCommandsTest, ImportsDerPemAndPkcs12AndListsThemInOrder) {
  struct Import {
    const char* label;
    std::vector<std::string> args;
  };
  // Store names are matched without regard to case: "my" goes into the same store as "MY".
  const Import imports[] = {
      {"DER certificate", {"import", "ROOT", File("root.der")}},
      {"PEM certificate", {"import", "CA", File("ca.pem")}},
      {"DER CRL", {"import", "CA", File("ca.crl")}},
      {"PKCS #12 with password file",
       {"import", "MY", File("alice.p12"), "--password-file", File("pkcs12-password")}},
      {"second PKCS #12",
       {"import", "my", File("zhang.p12"), "--password-file", File("pkcs12-password")}},
      {"PEM certificate without key", {"import", "MY", File("bob1024.pem")}},
      {"PEM bundle", {"import", "ROOT", File("bundle.pem")}},
  };
  for (const Import& step : imports) {
    SCOPED_TRACE(step.label);
    Outcome outcome = Store(step.args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The PKCS #12 password must never appear in what the command prints.
    EXPECT_EQ(outcome.out.find(pki_->pkcs12_password), std::string::npos);
  }

  // Stores in the order MY, CA, ROOT, AddressBook; certificates in the order
  // added; the root given twice is listed once.
  struct Expected {
    const char* store;
    const char* member;
    bool has_key;
  };
  // Certificates are listed by store in the order MY, CA, ROOT, AddressBook, and within a store in
  // the order they were added. The root, imported twice, appears once, so there are 6 entries.
  // bob1024 was imported from a PEM certificate alone and has no key.
  const Expected expected[] = {
      {"MY", "alice", true}, {"MY", "zhang", true},   {"MY", "bob1024", false},
      {"CA", "ca", false},   {"ROOT", "root", false}, {"ROOT", "config_issuer", false},
  };
  nlohmann::json listed = ListJson({});
  ASSERT_TRUE(listed.is_object()) << listed;
  const nlohmann::json& certificates = listed["certificates"];
  ASSERT_EQ(certificates.size(), std::size(expected)) << listed.dump(1);
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].member);
    const testing::PkiMember& member = Member(expected[i].member);
    const nlohmann::json& entry = certificates[i];
    EXPECT_EQ(entry["store"], expected[i].store);
    EXPECT_EQ(entry["subject"], member.subject);
    EXPECT_EQ(entry["issuer"], member.issuer);
    EXPECT_EQ(entry["serial"], member.serial_hex);
    EXPECT_EQ(entry["thumbprint"], member.thumbprint);
    EXPECT_EQ(entry["hasKey"], expected[i].has_key);
  }
  ASSERT_EQ(listed["crls"].size(), 1u);
  EXPECT_EQ(listed["crls"][0]["store"], "CA");
  EXPECT_EQ(listed["crls"][0]["issuer"], Member("ca").subject);
  // The CRL lists exactly one revoked serial, that of the "revoked" member.
  EXPECT_EQ(listed["crls"][0]["revoked"], nlohmann::json::array({Member("revoked").serial_hex}));

  // One store only; its name in any case.
  nlohmann::json my = ListJson({"my"});
  ASSERT_EQ(my["certificates"].size(), 3u);
  EXPECT_EQ(my["crls"].size(), 0u);

  // The text listing names the same certificates and never a key.
  Outcome text = Store({"list"});
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("CN=张三"), std::string::npos);
  EXPECT_EQ(text.out.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(StoreCommandsTest, ExportRoundTripsAndRemoveTakesTheCertificateOut) {
  const testing::PkiMember& alice = Member("alice");
  ASSERT_EQ(
      Store({"import", "MY", File("alice.p12"), "--password-file", File("pkcs12-password")}).status,
      0);
  ASSERT_EQ(Store({"import", "MY", File("bob1024.der")}).status, 0);

  Outcome exported = Store({"export", "MY", alice.thumbprint});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // Export writes the certificate as PEM and leaves out the private key that came with the PKCS
  // #12 import.
  EXPECT_EQ(exported.out, testing::CertPem(alice.issued.cert.get()));
  EXPECT_EQ(exported.out.find("PRIVATE KEY"), std::string::npos);

  // The output file is placed beside the profile, not inside it.
  const fs::path out_file = home_.parent_path() / (home_.filename().string() + "-export.pem");
  std::string upper = alice.thumbprint;
  // An upper-case thumbprint finds the same certificate, so thumbprints are matched without regard
  // to case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(Store({"export", "MY", upper, "--out", out_file.string()}).status, 0);
  EXPECT_EQ(ReadFile(out_file), exported.out);
  fs::remove(out_file);

  // The exported file imports back as the same certificate.
  const fs::path reimport = home_.parent_path() / (home_.filename().string() + "-re.pem");
  std::ofstream(reimport) << exported.out;
  ASSERT_EQ(Store({"import", "AddressBook", reimport.string()}).status, 0);
  fs::remove(reimport);
  EXPECT_EQ(ListJson({"AddressBook"})["certificates"][0]["thumbprint"], alice.thumbprint);

  Outcome removed = Store({"remove", "MY", alice.thumbprint});
  EXPECT_EQ(removed.status, 0) << removed.err;
  nlohmann::json my = ListJson({"MY"});
  ASSERT_EQ(my["certificates"].size(), 1u);
  EXPECT_EQ(my["certificates"][0]["thumbprint"], Member("bob1024").thumbprint);

  // After removal, both remove and export of that thumbprint give status 1.
  EXPECT_EQ(Store({"remove", "MY", alice.thumbprint}).status, 1);
  EXPECT_EQ(Store({"export", "MY", alice.thumbprint}).status, 1);
}

TEST_F(StoreCommandsTest, ProfileIsPrivateAndHoldsNoKeyInTheClear) {
  ASSERT_EQ(
      Store({"import", "MY", File("alice.p12"), "--password-file", File("pkcs12-password")}).status,
      0);
  ASSERT_EQ(Store({"import", "CA", File("ca.crl")}).status, 0);

  unsigned char* der = nullptr;
  int length = i2d_PrivateKey(Member("alice").issued.key.get(), &der);
  ASSERT_GT(length, 0);
  const std::string key_der(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);

  int files = 0;
  struct stat info {};
  // The profile directory and every directory under it must be 0700, and every other entry 0600.
  ASSERT_EQ(::stat(home_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    SCOPED_TRACE(entry.path().string());
    // lstat looks at each entry itself, without following a symbolic link.
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    if (S_ISDIR(info.st_mode)) {
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    } else {
      ++files;
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      std::string content = ReadFile(entry.path());
      // No file may hold alice's key in DER or inside a PEM private-key block.
      EXPECT_EQ(content.find(key_der), std::string::npos);
      EXPECT_EQ(content.find("BEGIN PRIVATE KEY"), std::string::npos);
      EXPECT_EQ(content.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    }
  }
  // The PKCS #12 and CRL imports must leave at least two files in the profile.
  EXPECT_GE(files, 2);
}

TEST_F(StoreCommandsTest, RefusesBadInputWithoutChangingTheStore) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* err;  // expected in the error output
  };
  // Status 2 marks wrong use, such as a password file given for a certificate, a store name with a
  // path, a bad thumbprint, or an unknown store, option or verb. Status 1 marks input that could
  // not be read or opened.
  const Case cases[] = {
      {"wrong PKCS #12 password",
       {"import", "MY", File("alice.p12"), "--password-file", File("wrong-password")},
       1,
       "password"},
      {"PKCS #12 without password file, input no terminal",
       {"import", "MY", File("alice.p12")},
       1,
       "standard input is not a terminal, so no password is asked"},
      {"missing password file",
       {"import", "MY", File("alice.p12"), "--password-file", File("none")},
       1,
       "password file"},
      {"password file with a certificate",
       {"import", "MY", File("ca.der"), "--password-file", File("wrong-password")},
       2,
       "PKCS #12"},
      {"not DER", {"import", "MY", File("garbage.der")}, 1, "not a certificate"},
      {"PEM private key", {"import", "MY", File("key.pem")}, 1, "unsupported PEM block"},
      {"damaged second PEM block", {"import", "CA", File("damaged.pem")}, 1, "damaged PEM"},
      {"missing file", {"import", "MY", File("none")}, 1, "cannot read"},
      {"store name with a path", {"import", "../MY", File("ca.der")}, 2, "bad store name"},
      {"bad thumbprint", {"remove", "MY", "1234"}, 2, "thumbprint"},
      {"unknown store listed",
       {"list", "XYZ"},
       2,
       "there is no store \"XYZ\"; the stores are \"MY\", \"CA\", \"ROOT\" and \"AddressBook\""},
      {"unknown option", {"list", "--xml"}, 2, "usage"},
      {"unknown verb", {"purge", "MY"}, 2, "usage"},
      {"no verb", {}, 2, "usage"},
  };
  // No password is asked from a test's input.
  StdinFrom no_terminal("/dev/null");
  // Each error output must contain its expected text. Neither stream may echo the wrong password's
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome outcome = Store(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("not the password"), std::string::npos);
    EXPECT_EQ(outcome.out.find("not the password"), std::string::npos);
  }
  // After all the refusals, the profile holds nothing, and the unknown store name made no
  // directory in either case.
  nlohmann::json listed = ListJson({});
  EXPECT_EQ(listed["certificates"].size(), 0u) << listed.dump(1);
  EXPECT_EQ(listed["crls"].size(), 0u);
  EXPECT_FALSE(fs::exists(home_ / "stores" / "xyz"));
  EXPECT_FALSE(fs::exists(home_ / "stores" / "XYZ"));
}

// On a terminal, `store import` asks the password of a PKCS #12 file
// without echo and imports with it; a wrong one is named as such.
TEST_F(StoreCommandsTest, Pkcs12PasswordIsAskedOnTheTerminalWithoutEcho) {
  struct Case {
    const char* label;
    std::string typed;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"right password", pki_->pkcs12_password, 0, "added its private key"},
      {"wrong password", "not the password", 1, "the password does not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int terminal = -1;
    // The child runs the real binary on a new pseudo-terminal with no password file, so the
    // password is asked on the terminal. If execl fails, the child exits with 127.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl(TALLOWMARK_BINARY, TALLOWMARK_BINARY, "store", "import", "MY",
              File("alice.p12").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Reads what the program shows until `what` appears or the program
    // ends (a helper it started may keep the terminal open), at most 60 s.
    std::string seen;
    // Polls for 100 ms at a time, up to 600 times (60 s). It stops when the text has been seen,
    // when a read gives end-of-file or an error, or when nothing is ready and the child has ended.
    // WNOWAIT leaves the child waitable for the waitpid below.
    auto read_until = [&](std::string_view what) {
      char chunk[256];
      for (int waited = 0; waited < 600 && seen.find(what) == std::string::npos; ++waited) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) == 1) {
          const ssize_t n = ::read(terminal, chunk, sizeof chunk);
          if (n <= 0) break;
          seen.append(chunk, static_cast<size_t>(n));
        } else if (siginfo_t ended{}; ::waitid(P_PID, static_cast<id_t>(child), &ended,
                                               WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                      ended.si_pid == child) {
          break;
        }
      }
    };
    read_until("(not shown): ");
    ASSERT_NE(seen.find("password of " + File("alice.p12") + " (not shown): "), std::string::npos)
        << seen;
    const std::string line = c.typed + "\n";
    ASSERT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // "\x01" never appears in the output, so this reads until the program ends or the 60 s run
    // out.
    read_until("\x01");  // to the end of the output
    int status = 0;
    bool ended = false;
    // Waits up to 100 times 100 ms for the child to end. A child still running after that is
    // killed and reaped, so no process is left behind.
    for (int waited = 0; waited < 100 && !ended; ++waited) {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (!ended) ::usleep(100000);
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the program did not end: " << seen;
    }
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << seen;
    EXPECT_NE(seen.find(c.said), std::string::npos) << seen;
    // Because the typed text does not appear in what the terminal showed, the password was read
    // without echo.
    EXPECT_EQ(seen.find(c.typed), std::string::npos) << "the password was echoed: " << seen;
  }
}

TEST_F(StoreCommandsTest, DemoPkiInstallsTheStandardPkiOnce) {
  // Installs the standard PKI into the fresh profile and reports in JSON each member, its stores,
  // its key and the CRL.
  Outcome made = Call(RunDemoPki, {"--json"});
  ASSERT_EQ(made.status, 0) << made.err;
  nlohmann::json report = nlohmann::json::parse(made.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << made.out;
  EXPECT_EQ(report["profile"], home_.string());

  // Every member is in each of its stores, with its key where it has one.
  nlohmann::json listed = ListJson({});
  size_t placements = 0;
  // Each store of each member must list the member with its subject and key state.
  for (const auto& member : report["certificates"]) {
    for (const auto& store : member["stores"]) {
      SCOPED_TRACE(member["name"].get<std::string>() + " in " + store.get<std::string>());
      ++placements;
      bool found = false;
      for (const auto& entry : listed["certificates"]) {
        if (entry["store"] == store && entry["thumbprint"] == member["thumbprint"]) {
          found = true;
          EXPECT_EQ(entry["subject"], member["subject"]);
          EXPECT_EQ(entry["hasKey"], member["hasKey"]);
        }
      }
      EXPECT_TRUE(found);
    }
  }
  // The count of placements equals the count of listed entries, so the listing holds nothing
  // beyond the report.
  EXPECT_EQ(placements, listed["certificates"].size());
  ASSERT_EQ(listed["crls"].size(), 1u);
  EXPECT_EQ(listed["crls"][0]["revoked"], report["crl"]["revoked"]);

  // A second install into the same profile is refused with status 1, because the profile already
  // holds certificates.
  Outcome again = Call(RunDemoPki, {});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already holds certificates"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace tallowmark::host
