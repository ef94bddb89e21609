// The certificate stores and the key set under faults: symbolic links,
// abandoned temporary files, a profile others can change, a full disk, a
// file-size limit, big imports and careless exports.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands/demo_pki_command.h"
#include "host/commands/store_commands.h"
#include "platform/crypto.h"
#include "support/child_process.h"
#include "support/command_call.h"
#include "testing/test_pki.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;

using Outcome = testing::CommandOutcome;

// Runs the store command in-process through the test helper and returns its exit status and
// captured streams. Every test here drives the command this way, except where a child process or
// strace must see the real binary.
Outcome Store(std::vector<std::string> args) { return testing::CallCommand(RunStoreCommand, args); }

std::string ReadFile(const fs::path& path) { return testing::ReadWholeFile(path); }

// Returns a folder's entry names sorted, so tests can compare them with a fixed vector whatever
// order the directory yields. A missing or unreadable folder gives an empty list, because the
// error code ends the iteration instead of throwing.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Many small self-signed certificates under one key (P-256), as PEM.
std::string ManyCertificatesPem(int count) {
  // One key signs every certificate, so only one key is generated however large the count. If
  // generation fails, the loop never runs and the result is empty.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::string pem;
  for (int i = 0; i < count && key; ++i) {
    testing::CertSpec spec;
    spec.subject = testing::ParseNameSpec("C=CN, O=Bulk, CN=Bulk " + std::to_string(i));
    // The serial is three bytes built from i, with one added to the high byte so the first byte is
    // never zero for these counts; for example, i = 299 gives {1, 1, 43}.
    spec.serial = {static_cast<uint8_t>(1 + (i >> 16)), static_cast<uint8_t>(i >> 8),
                   static_cast<uint8_t>(i)};
    auto issued = testing::MakeCertificate(spec, key.get(), nullptr);
    // One failed certificate discards the whole PEM, so the caller writes an empty bulk file
    // instead of a partial one.
    if (!issued) return {};
    pem += testing::CertPem(issued->cert.get());
  }
  return pem;
}

class StoreFaultsTest : public ::testing::Test {
 protected:
  // Runs once per suite. A pid-keyed temporary folder holds the standard PKI files and a bulk PEM
  // of 300 certificates, which several tests import and whose count they assert.
  static void SetUpTestSuite() {
    // files_ and pki_ are static heap objects created once here; TearDownTestSuite removes the
    // folder and deletes both.
    files_ = new fs::path(fs::temp_directory_path() /
                          ("tallowmark-store-faults-" + std::to_string(::getpid())));
    auto built = testing::BuildStandardPki();
    ASSERT_TRUE(built);
    pki_ = new testing::StandardPki(std::move(*built));
    ASSERT_TRUE(testing::WriteStandardPki(*pki_, *files_));
    std::ofstream(*files_ / "bulk.pem") << ManyCertificatesPem(300);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*files_, ignored);
    delete pki_;
    delete files_;
  }
  // Each test gets a fresh scoped profile. home_ is its folder, and the tests expect the commands
  // to use this folder as their profile.
  void SetUp() override {
    profile_ = testing::ScopedProfile::Create();
    ASSERT_TRUE(profile_);
    home_ = profile_->path();
  }
  static std::string File(const std::string& name) { return (*files_ / name).string(); }
  static const testing::PkiMember& Member(const char* name) { return *pki_->Find(name); }
  // Imports alice's PKCS#12 file into MY with its password file, giving a certificate together
  // with its private key.
  std::vector<std::string> ImportAlice() const {
    return {"import", "MY", File("alice.p12"), "--password-file", File("pkcs12-password")};
  }
  nlohmann::json List(const std::string& store) const {
    Outcome listed = Store({"list", store, "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The JSON is parsed with exceptions off. Tests use the "certificates" array mainly for its
    // size and the subjects of its entries.
    return nlohmann::json::parse(listed.out, nullptr, false)["certificates"];
  }
  // The key set lives under keys/default in the profile. KeyFiles keeps only names ending in .key,
  // so the secret and any temporary files are not counted.
  fs::path KeyDir() const { return home_ / "keys" / "default"; }
  std::vector<std::string> KeyFiles() const {
    std::vector<std::string> keys;
    for (const std::string& name : Names(KeyDir())) {
      if (name.ends_with(".key")) keys.push_back(name);
    }
    return keys;
  }

  static testing::StandardPki* pki_;
  static fs::path* files_;
  std::optional<testing::ScopedProfile> profile_;
  fs::path home_;
};

testing::StandardPki* StoreFaultsTest::pki_ = nullptr;
fs::path* StoreFaultsTest::files_ = nullptr;

TEST_F(StoreFaultsTest, SymlinkedLockIsNotFollowed) {
  ASSERT_EQ(Store({"list", "ROOT"}).status, 0);  // makes the store's folder
  // The target lies beside the profile, not inside it, and does not exist yet. An open that
  // followed the link would create it, and the final symlink_status check would catch that.
  const fs::path target = home_.parent_path() / (home_.filename().string() + "-planted");
  fs::create_symlink(target, home_ / "stores" / "root" / "lock");
  const Outcome imported = Store({"import", "ROOT", File("root.der")});
  EXPECT_EQ(imported.status, 1);
  // The error value is matched as text in the message. The import must also leave ROOT empty.
  EXPECT_NE(imported.err.find("0x00000005"), std::string::npos) << imported.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the link's target was created";
  EXPECT_EQ(List("ROOT").size(), 0u);
}

TEST_F(StoreFaultsTest, StaleTemporariesGoWhenTheStoreIsNextChanged) {
  ASSERT_EQ(Store({"import", "CA", File("ca.der")}).status, 0);
  const fs::path store = home_ / "stores" / "ca";
  const std::string contents = ReadFile(store / "contents");
  // What killed imports leave: whole copies under the temporary names.
  for (const char* name : {"contents.tmp-4242-0", "contents.tmp-4243-7", "contents.tmp-1-1"}) {
    std::ofstream(store / name) << contents;
  }
  // This file does not match the temporary naming, so its survival shows that cleanup removes the
  // leftovers and not everything in the folder.
  std::ofstream(store / "unrelated") << "kept";
  ASSERT_EQ(Store({"import", "CA", File("root.der")}).status, 0);
  // After the next successful change, only contents, lock and the unrelated file remain. CA then
  // holds ca and root, hence 2 certificates.
  EXPECT_EQ(Names(store), (std::vector<std::string>{"contents", "lock", "unrelated"}));
  EXPECT_EQ(List("CA").size(), 2u);
}

// A profile, a store or a key file that others can change is refused, and
// the message names it.
TEST_F(StoreFaultsTest, ProfileOthersCanChangeIsRefusedByName) {
  ASSERT_EQ(Store(ImportAlice()).status, 0);
  ASSERT_EQ(Store({"import", "ROOT", File("root.der")}).status, 0);
  const struct {
    const char* label;
    fs::path path;
    mode_t mode;
    std::vector<std::string> command;
  } cases[] = {
      {"profile at 0777", home_, 0777, {"list", "ROOT"}},
      {"store folder at 0777", home_ / "stores" / "root", 0777, {"import", "ROOT", File("ca.der")}},
      {"store contents at 0666", home_ / "stores" / "root" / "contents", 0666, {"list"}},
      {"stores folder group-writable", home_ / "stores", 0770, {"list", "ROOT"}},
      {"key secret at 0666", KeyDir() / "secret", 0666, ImportAlice()},
      {"key folder at 0777", KeyDir(), 0777, ImportAlice()},
  };
  // Cases run in order on one profile. Each case loosens one path, expects the message to name
  // that exact path followed by " is writable by", then restores the saved mode. Restoring before
  // the next case means every refusal has a single cause.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    struct stat before {};
    ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    const Outcome refused = Store(c.command);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(c.path.string() + " is writable by"), std::string::npos)
        << refused.err;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits that chmod does not take.
    ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0);
    EXPECT_EQ(Store(c.command).status, 0) << "works again once private";
  }
}

// A store command or demo-pki that cannot go on says why, with the error
// value of the step that failed.
TEST_F(StoreFaultsTest, FailureNamesThePlatformsReason) {
  // Writes text that is not a store into CA's contents, so opening CA finds a damaged file. Two
  // cases share this preparation.
  const auto damage_ca = [](const fs::path& home) {
    fs::create_directories(home / "stores" / "ca");
    std::ofstream(home / "stores" / "ca" / "contents") << "not a store";
  };
  const struct {
    const char* label;
    void (*prepare)(const fs::path& home);
    bool demo_pki;  // else `store list CA`
    const char* what;
    const char* error;
  } cases[] = {
      {"damaged store", damage_ca, false, "cannot open store CA",
       "(error 0x80093000: a store file is damaged; run tallowmark doctor"},
      {"store folder is a file",
       [](const fs::path& home) {
         fs::create_directories(home / "stores");
         std::ofstream(home / "stores" / "ca") << "x";
       },
       false, "cannot open store CA",
       "(error 0x00000002: a profile folder is missing or is not a folder; run tallowmark doctor"},
      {"demo-pki over a damaged store", damage_ca, true, "cannot open the stores of",
       "(error 0x80093000: a store file is damaged"},
      {"demo-pki with a key set others can write",
       [](const fs::path& home) {
         fs::create_directories(home / "keys" / "default");
         fs::permissions(home / "keys" / "default", fs::perms::all);
       },
       true, "cannot install into", "(error 0x00000005: refusing to use the profile, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    profile_.reset();  // ends the last one before the next is made
    profile_ = testing::ScopedProfile::Create();
    ASSERT_TRUE(profile_);
    home_ = profile_->path();
    // Confirms the platform layer resolves its profile to the new folder, because the commands
    // read from there and not from home_.
    ASSERT_EQ(platform::ProfileDir(), home_);
    c.prepare(home_);
    // After prepare, the profile, stores and keys folders are set to owner-only, so the only fault
    // left is the one the case planted. keys/default keeps its open mode in the last case. The
    // error code absorbs a folder that was never created.
    for (const fs::path& dir : {home_, home_ / "stores", home_ / "keys"}) {
      std::error_code absent;
      fs::permissions(dir, fs::perms::owner_all, absent);
    }
    const Outcome failed =
        c.demo_pki ? testing::CallCommand(RunDemoPki, {}) : Store({"list", "CA"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(c.what), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(c.error), std::string::npos) << failed.err;
  }
}

TEST_F(StoreFaultsTest, PrivateKeyIsNotUsedFromAProfileOthersCanWrite) {
  ASSERT_EQ(Store(ImportAlice()).status, 0);
  // Opens MY through the platform API directly, so the refusal must come from SignMessage itself,
  // not from the command layer.
  auto store = platform::CertStore::OpenSystemA("MY", nullptr);
  ASSERT_TRUE(store);
  platform::CertContext alice = store->FindByThumbprint(Member("alice").thumbprint);
  ASSERT_TRUE(alice);
  std::vector<uint8_t> message;
  const uint8_t content[] = {'a', 'b', 'c'};
  ASSERT_TRUE(platform::SignMessage(message, alice, content, true));
  // Signing worked with a private secret. It must fail while the secret is 0666, and again while
  // the profile is 0777. Each mode is restored before the next step, so each failure has one
  // cause.
  ASSERT_EQ(::chmod((KeyDir() / "secret").c_str(), 0666), 0);
  EXPECT_FALSE(platform::SignMessage(message, alice, content, true));
  ASSERT_EQ(::chmod((KeyDir() / "secret").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(home_.c_str(), 0777), 0);
  EXPECT_FALSE(platform::SignMessage(message, alice, content, true));
  ASSERT_EQ(::chmod(home_.c_str(), 0700), 0);
}

TEST_F(StoreFaultsTest, ExportOutRefusesTheProfileAndExistingFiles) {
  ASSERT_EQ(Store(ImportAlice()).status, 0);
  const std::string thumbprint = Member("alice").thumbprint;
  const std::string secret = ReadFile(KeyDir() / "secret");
  const fs::path outside = home_.parent_path() / (home_.filename().string() + "-out.pem");
  const fs::path link_to_profile = home_.parent_path() / (home_.filename().string() + "-link");
  // A directory link outside the profile that points at its keys folder. An export through it
  // reaches the profile by another path, and must still be recognised as inside.
  fs::create_directory_symlink(home_ / "keys", link_to_profile);
  const struct {
    const char* label;
    std::vector<std::string> extra;
    int status;
    const char* message;
  } cases[] = {
      {"the key secret",
       {"--out", (KeyDir() / "secret").string(), "--force"},
       1,
       "inside the profile"},
      {"a new file in the profile",
       {"--out", (home_ / "cert.pem").string()},
       1,
       "inside the profile"},
      {"through a link into the profile",
       {"--out", (link_to_profile / "default" / "x.pem").string()},
       1,
       "inside the profile"},
      {"a new file outside", {"--out", outside.string()}, 0, ""},
      {"the same file again", {"--out", outside.string()}, 1, "the file exists"},
      {"again with --force", {"--out", outside.string(), "--force"}, 0, ""},
      {"--force without --out", {"--force"}, 2, "usage"},
  };
  // The cases depend on their order. The first outside export creates the file, the second is
  // refused because the file now exists, and --force then overwrites it. --force alone exits 2
  // with a usage message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"export", "MY", thumbprint};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome exported = Store(args);
    EXPECT_EQ(exported.status, c.status) << exported.err;
    // For the successful cases the message is empty, and find("") returns 0, so this check always
    // passes for them.
    EXPECT_NE(exported.err.find(c.message), std::string::npos) << exported.err;
  }
  // After all cases, the secret is unchanged, nothing was created in the profile, and the outside
  // file holds alice's certificate as PEM. No temporary file named after the output is left beside
  // it.
  EXPECT_EQ(ReadFile(KeyDir() / "secret"), secret);
  EXPECT_FALSE(fs::exists(home_ / "cert.pem"));
  EXPECT_EQ(ReadFile(outside), testing::CertPem(Member("alice").issued.cert.get()));
  for (const std::string& name : Names(home_.parent_path())) {
    EXPECT_EQ(name.find("-out.pem.tmp-"), std::string::npos) << name;
  }
  fs::remove(outside);
  fs::remove(link_to_profile);
}

// Counts the renames onto a store's contents during `args` (with strace).
int ContentsWrites(const std::vector<std::string>& args, int& status) {
  // The trace file name includes the pid, so test processes running at the same time do not write
  // the same file.
  const fs::path trace =
      fs::temp_directory_path() / ("tallowmark-trace-" + std::to_string(::getpid()));
  // LeakSanitizer cannot run under ptrace; the rest of a sanitized build can.
  std::string command =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
      "strace -f -qq -e trace=rename,renameat,renameat2 -o '" +
      trace.string() + "' '" + TALLOWMARK_BINARY "' store";
  // Each argument is wrapped in single quotes before being passed to the shell.
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " > /dev/null 2>&1";
  // std::system returns the shell's wait status, not a plain exit code. The tests compare it with
  // 0, which a clean exit gives in both forms.
  status = std::system(command.c_str());
  std::istringstream lines(ReadFile(trace));
  fs::remove(trace);
  int writes = 0;
  // A line counts as one write when it names a path ending in /contents" and shows "= 0", a
  // successful rename. With -f, renames made by child processes are traced too.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("/contents\"") != std::string::npos && line.find("= 0") != std::string::npos)
      ++writes;
  }
  return writes;
}

TEST_F(StoreFaultsTest, ImportAddsAFilesCertificatesWithOneWrite) {
  // Skips the test instead of failing it when strace cannot be run.
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  int status = -1;
  // Importing 300 certificates must replace the store's contents exactly once. The listing then
  // runs from Bulk 0 first to Bulk 299 last.
  EXPECT_EQ(ContentsWrites({"import", "CA", File("bulk.pem")}, status), 1);
  EXPECT_EQ(status, 0);
  const nlohmann::json listed = List("CA");
  ASSERT_EQ(listed.size(), 300u);
  EXPECT_EQ(listed[0]["subject"], "C=CN, O=Bulk, CN=Bulk 0");
  EXPECT_EQ(listed[299]["subject"], "C=CN, O=Bulk, CN=Bulk 299");
  // Again: nothing new, nothing written, each certificate is there once.
  EXPECT_EQ(ContentsWrites({"import", "CA", File("bulk.pem")}, status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(List("CA").size(), 300u);
}

// Under a file-size limit a store write fails with EFBIG (the host ignores
// SIGXFSZ): the import fails whole, with the reason, and leaves no
// temporary file, no certificate without its key and no key without its
// certificate.
TEST_F(StoreFaultsTest, ImportUnderFileSizeLimitIsAllOrNothing) {
  ASSERT_EQ(Store({"import", "MY", File("bulk.pem")}).status, 0);  // a store far above the limit
  ASSERT_EQ(Store({"import", "CA", File("ca.der")}).status, 0);
  // A snapshot of MY before the limited runs. Every case must leave it unchanged byte for byte.
  const std::string my_before = ReadFile(home_ / "stores" / "my" / "contents");
  const struct {
    const char* label;
    std::vector<std::string> args;
    rlim_t limit;
    const char* message;
  } cases[] = {
      {"certificates",
       {"store", "import", "MY", File("root.pem")},
       4096,
       "cannot add the certificates"},
      {"key stored, certificate refused",
       {"store", "import", "MY", File("alice.p12"), "--password-file", File("pkcs12-password")},
       4096,
       "cannot add the certificate"},
      {"key refused",
       {"store", "import", "MY", File("alice.p12"), "--password-file", File("pkcs12-password")},
       64,
       "cannot store the private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Runs the host binary as a child with RLIMIT_FSIZE set, so the limit applies to the writing
    // process and not to the test. exited is false when a signal ended the child.
    const testing::ChildOutcome run = testing::RunHost(c.args, {{RLIMIT_FSIZE, c.limit}});
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0x000000DF: the file size limit is reached"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(home_ / "stores" / "my" / "contents"), my_before);
    EXPECT_EQ(Names(home_ / "stores" / "my"), (std::vector<std::string>{"contents", "lock"}));
    // In the second case the key fit under 4096 bytes but the MY rewrite did not, so an empty key
    // list shows the stored key was taken back.
    EXPECT_EQ(KeyFiles(), std::vector<std::string>{});
    for (const std::string& name : Names(KeyDir()))
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
  // Without the limit the same import adds both.
  ASSERT_EQ(Store(ImportAlice()).status, 0);
  EXPECT_EQ(KeyFiles().size(), 1u);
  // 300 bulk certificates plus alice's gives 301.
  EXPECT_EQ(List("MY").size(), 301u);
}

// A full disk (a small tmpfs, where this test may mount one): the import
// is all or nothing and says the disk is full.
TEST_F(StoreFaultsTest, ImportOnAFullDiskIsAllOrNothing) {
  const fs::path mount_point = home_.parent_path() / (home_.filename().string() + "-tmpfs");
  fs::create_directory(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
    fs::remove(mount_point);
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  // The guard's destructor runs even when an ASSERT returns early. It points TALLOWMARK_HOME back
  // at the profile and detaches the mount so its folder can be removed.
  struct Unmount {
    fs::path point, home;
    ~Unmount() {
      ::setenv("TALLOWMARK_HOME", home.c_str(), 1);
      ::umount2(point.c_str(), MNT_DETACH);
      std::error_code ignored;
      fs::remove(point, ignored);
    }
  } unmount{mount_point, home_};
  ::setenv("TALLOWMARK_HOME", mount_point.c_str(), 1);
  // A store of many pages and a key set with its secret, then a disk
  // filled to the last page.
  ASSERT_EQ(Store({"import", "MY", File("bulk.pem")}).status, 0);
  ASSERT_EQ(
      Store({"import", "MY", File("zhang.p12"), "--password-file", File("pkcs12-password")}).status,
      0);
  const fs::path keys = mount_point / "keys" / "default";
  const std::vector<std::string> keys_before = Names(keys);
  const std::string my_before = ReadFile(mount_point / "stores" / "my" / "contents");
  // The store must exceed eight pages, so the two pages freed later cannot hold a rewritten copy
  // of it.
  ASSERT_GT(my_before.size(), 8 * 4096u);
  const fs::path filler = mount_point / "filler";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string page(4096, 'f');
    // Writes 4096-byte pages until a write or flush fails, filling the disk to the last page.
    // filled is how much actually landed.
    while (fill.write(page.data(), page.size()) && fill.flush()) {
    }
  }
  const auto filled = fs::file_size(filler);
  const struct {
    const char* label;
    uintmax_t room;  // bytes freed for the import
    const char* message;
  } cases[] = {
      {"no room for the key", 0,
       "cannot store the private key (error 0x00000070: the disk is full; free some space"},
      {"room for the key, not for the store", 2 * 4096,
       "cannot add the certificate to MY (error 0x00000070: the disk is full; free some space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Shrinking the filler frees exactly room bytes. At 0 even the key cannot be stored; at 2 *
    // 4096 the key fits but a new copy of the store does not.
    fs::resize_file(filler, filled - c.room);
    const Outcome imported = Store(ImportAlice());
    EXPECT_EQ(imported.status, 1);
    EXPECT_NE(imported.err.find(c.message), std::string::npos) << imported.err;
    EXPECT_EQ(ReadFile(mount_point / "stores" / "my" / "contents"), my_before);
    EXPECT_EQ(Names(mount_point / "stores" / "my"), (std::vector<std::string>{"contents", "lock"}));
    EXPECT_EQ(Names(keys), keys_before);
  }
  fs::remove(filler);
  const Outcome imported = Store(ImportAlice());
  EXPECT_EQ(imported.status, 0) << imported.err;
  // 300 bulk certificates plus zhang and alice gives 302. The key folder gains exactly one entry.
  EXPECT_EQ(List("MY").size(), 302u);
  EXPECT_EQ(Names(keys).size(), keys_before.size() + 1);
}

}  // namespace
}  // namespace tallowmark::host
