/*
 * Runs the doctor command. Five checks (the settings file, the profile with its certificates and
 * keys, the token module, browser registration, and the user interface) run in that order. Each
 * appends findings of status ok, warning or problem to one shared Findings collector, which
 * DoctorFindings hands back. A check adds its ok finding only when a local sound flag, passed by
 * reference through its helpers, stayed true. RunDoctor prints the findings as aligned text or as
 * one JSON line. It returns 1 when any finding is a problem and 2 for a bad argument; warnings
 * never change the status.
 */
#include "host/commands/doctor_command.h"

#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/bridge/browsers.h"
#include "platform/crypto.h"
#include "platform/error_values.h"
#include "platform/key_secret.h"
#include "platform/message_algorithms.h"
#include "platform/profile_checks.h"
#include "platform/settings.h"
#include "platform/token_report.h"
#include "testing/test_pki.h"
#include "text/cp936.h"
#include "text/hex.h"
#include "ui/gui_module.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using Status = DoctorFinding::Status;

constexpr std::string_view kUsage = "usage: tallowmark doctor [--json]\n";
// CheckProfileAndCertificates relies on "MY" being first here, since it reads that store as
// stores[0].
constexpr const char* kStores[] = {"MY", "CA", "ROOT", "AddressBook"};

// Keeps findings in the order they are added. Take moves the list out, so it is meant to be called
// once, after every check has run.
class Findings {
 public:
  void Add(std::string_view area, Status status, std::string subject, std::string message,
           std::string mend = {}) {
    list_.push_back(
        {std::string(area), status, std::move(subject), std::move(message), std::move(mend)});
  }
  std::vector<DoctorFinding> Take() { return std::move(list_); }

 private:
  std::vector<DoctorFinding> list_;
};

// Masks off the file-type bits before printing four octal digits. For example, a folder mode of
// 040755 prints as "0755". Callers use substr(1) to drop the leading zero for chmod.
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// ---------------------------------------------------------------------------
// The settings file

// CheckAlgorithmSetting: a string setting that names one algorithm of
// `names`; any other text counts as missing, so the default is used.
bool CheckAlgorithmSetting(Findings& report, const fs::path& path,
                           const platform::SettingsFile& settings, std::string_view name,
                           std::span<const std::string_view> names, std::string_view fallback) {
  // Returns true when the value is absent or matches a known name exactly. The match is
  // case-sensitive, so "SHA1" is not "sha1".
  const std::optional<std::string> value = settings.String(name);
  if (!value || std::find(names.begin(), names.end(), *value) != names.end()) return true;
  // Builds the list shown in the mend; names {"sha1","sha256"} give "sha1, sha256".
  std::string choices;
  for (std::string_view known : names) {
    if (!choices.empty()) choices += ", ";
    choices += known;
  }
  report.Add("settings", Status::kProblem, path,
             "\"" + std::string(name) + "\" is \"" + *value +
                 "\", which the control does not know, so it counts as missing and " +
                 std::string(fallback) + " is used",
             "write one of " + choices + " (lower case), or remove the value");
  return false;
}

void CheckSettings(Findings& report) {
  constexpr std::string_view kArea = "settings";
  const fs::path path = platform::SettingsFile::DefaultPath();
  struct stat st {};
  // A failed stat is read as a missing file. When TALLOWMARK_SETTINGS is set, the user named a
  // file, so its absence is a problem; otherwise every default simply applies.
  if (::stat(path.c_str(), &st) != 0) {
    if (std::getenv("TALLOWMARK_SETTINGS") != nullptr) {
      report.Add(kArea, Status::kProblem, path,
                 "TALLOWMARK_SETTINGS names a file that does not exist",
                 "create the file or unset TALLOWMARK_SETTINGS");
    } else {
      report.Add(kArea, Status::kOk, path, "no settings file: every value takes its default");
    }
    return;
  }
  // Checked before Open so that a folder or an unreadable file gets a specific chmod mend.
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) {
    report.Add(kArea, Status::kProblem, path,
               "the settings file cannot be read, so every value is missing",
               "make it a readable file: chmod 644 " + Quoted(path));
    return;
  }
  // Open can still fail after the checks above, for example on size, which the message covers.
  const std::optional<platform::SettingsFile> settings = platform::SettingsFile::Open(path);
  if (!settings) {
    report.Add(kArea, Status::kProblem, path,
               "the settings file cannot be read (too large or unreadable)",
               "keep it a small text file in the registry export syntax");
    return;
  }
  bool sound = true;
  // Each ignored line gets its own warning, with "path:line" as the subject.
  for (int line : settings->IgnoredLines()) {
    sound = false;
    report.Add(
        kArea, Status::kWarning, path.string() + ":" + std::to_string(line),
        "line " + std::to_string(line) + " is not a value the control understands and is ignored",
        "write values as \"name\"=dword:0000000a or \"name\"=\"text\"");
  }
  using Type = platform::SettingsFile::Type;
  struct Known {
    std::string_view name;
    Type type;
  };
  // Gives the type each known value must have. A value written with the other type counts as
  // missing, while a value that is absent is fine.
  constexpr Known kKnown[] = {{"maxsize", Type::kDword},
                              {"stubPath", Type::kString},
                              {"allowedOrigins", Type::kString},
                              {"allowLocalhost", Type::kDword},
                              {"pkcs11Module", Type::kString},
                              {platform::kSignDigestSetting, Type::kString},
                              {platform::kEnvelopeCipherSetting, Type::kString}};
  for (const Known& known : kKnown) {
    const Type type = settings->TypeOf(known.name);
    if (type == Type::kMissing || type == known.type) continue;
    sound = false;
    const bool want_dword = known.type == Type::kDword;
    report.Add(kArea, Status::kProblem, path,
               "\"" + std::string(known.name) + "\" is written as a " +
                   (want_dword ? "string" : "dword") + " and so counts as missing",
               want_dword
                   ? "write it as \"" + std::string(known.name) + "\"=dword:XXXXXXXX"
                   : "write it in double quotes: \"" + std::string(known.name) + "\"=\"...\"");
  }
  if (std::optional<std::string> stub = settings->String("stubPath")) {
    // An empty stubPath gets only this trailing-slash finding, because the folder test below skips
    // it.
    if (stub->empty() || stub->back() != '/') {
      sound = false;
      report.Add(kArea, Status::kProblem, *stub,
                 "\"stubPath\" must end with '/': file names are appended to it",
                 "add the trailing '/' to \"stubPath\"");
    }
    std::error_code error;
    // The error_code overload does not throw, and an error also counts as "not a folder".
    if (!stub->empty() && !fs::is_directory(*stub, error)) {
      sound = false;
      report.Add(kArea, Status::kProblem, *stub,
                 "the \"stubPath\" folder does not exist, so files cannot be saved",
                 "create it: mkdir -p " + Quoted(*stub));
    }
  }
  if (std::optional<std::string> origins = settings->String("allowedOrigins")) {
    std::string_view rest = *origins;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      const std::string_view origin = rest.substr(0, space);
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      if (origin.empty()) continue;
      if (!origin.starts_with("https://") || origin.back() == '/' || origin.size() <= 8) {
        sound = false;
        report.Add(
            kArea, Status::kWarning, std::string(origin),
            "\"allowedOrigins\" holds an entry that is no https origin; no page can match it",
            "write origins as https://host or https://host:port, space separated");
      }
    }
  }
  // The call sits left of && so that it always runs and reports, even when sound is already false.
  sound = CheckAlgorithmSetting(report, path, *settings, platform::kSignDigestSetting,
                                platform::SignDigestNames(), "sha1") &&
          sound;
  sound = CheckAlgorithmSetting(report, path, *settings, platform::kEnvelopeCipherSetting,
                                platform::EnvelopeCipherNames(), "rc4") &&
          sound;
  if (sound)
    report.Add(kArea, Status::kOk, path,
               "the settings file is readable and every value is understood");
}

// ---------------------------------------------------------------------------
// The profile

// CheckTree: owner and modes of every folder and file below `root`.
void CheckTree(Findings& report, const fs::path& root, bool& sound) {
  constexpr std::string_view kArea = "profile";
  std::error_code error;
  // The root is judged along with everything beneath it.
  std::vector<fs::path> paths{root};
  // Folders that cannot be entered are skipped silently. Any other error stops the walk, and the
  // paths gathered so far are still judged.
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    paths.push_back(it->path());
  }
  if (error) {
    sound = false;
    report.Add(kArea, Status::kProblem, root,
               "the profile cannot be read whole: " + error.message(),
               "give it back to your user: chown -R \"$USER\" " + Quoted(root));
  }
  // The control's own rule (platform::JudgeProfileEntry) decides what is
  // a problem; beyond it, what others can read is a warning.
  for (const fs::path& path : paths) {
    // Ownership is judged against the effective user id, so running the command as another user
    // judges the profile against that user.
    const platform::ProfileEntryVerdict verdict = platform::JudgeProfileEntry(path, ::geteuid());
    // Skips entries that vanished between the walk and this check.
    if (!verdict.exists) continue;
    // A sound link works, but a folder moved or a target changed breaks the
    // profile behind the user's back.
    if (verdict.link && verdict.fault == platform::ProfileEntryFault::kNone) {
      sound = false;
      report.Add(kArea, Status::kWarning, path, "a symbolic link inside the profile",
                 "replace it with the file or folder itself");
      continue;
    }
    const bool folder = S_ISDIR(verdict.mode);
    // Octal(0700).substr(1) gives "700" for the chmod mend.
    const mode_t want = folder ? 0700 : 0600;
    if (verdict.fault != platform::ProfileEntryFault::kNone) {
      sound = false;
      const bool foreign = verdict.fault == platform::ProfileEntryFault::kForeignOwner;
      report.Add(kArea, Status::kProblem, path,
                 path.filename().string() + verdict.reason +
                     (foreign ? ", so its keys and trust anchors cannot be trusted"
                              : ": others could plant certificates or swap keys, so the control "
                                "refuses it"),
                 foreign ? "chown \"$USER\" " + Quoted(path)
                         : "chmod " + Octal(want).substr(1) + " " + Quoted(path));
      continue;
    }
    // Any permission bit beyond the wanted mode is a warning. For example, a file at 0644 gives
    // 0644 & ~0600 = 0044, so group and others can read it. Masking with 0777 leaves special bits
    // out of the test.
    if ((verdict.mode & 0777 & ~want) != 0) {
      sound = false;
      report.Add(kArea, Status::kWarning, path,
                 std::string(folder ? "folder" : "file") + " has mode " + Octal(verdict.mode) +
                     ": others can read it",
                 "chmod " + Octal(want).substr(1) + " " + Quoted(path));
    }
  }
}

// KeyIdOf: the name the key set gives the key of `cert` (the SHA-1 of its
// public key bits).
std::string KeyIdOf(const platform::CertContext& cert) {
  // Hashes only the raw subject public key bits, without the algorithm identifier. Key files are
  // named by this hex digest, and an empty string comes back when there are no bits.
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert.x509());
  if (bits == nullptr) return {};
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(ASN1_STRING_get0_data(bits), static_cast<size_t>(ASN1_STRING_length(bits)), digest);
  return HexText(digest);
}

// IssuedByTestPki: whether the standard test PKI's CA issued `cert`.
bool IssuedByTestPki(const platform::CertContext& cert) {
  X509_NAME* issuer = X509_get_issuer_name(cert.x509());
  if (issuer == nullptr) return false;
  // Only the organization of the issuer name is compared, exactly, with the test PKI's
  // organization. Any certificate whose issuer carries that organization counts.
  char organization[64] = {};
  const int length =
      X509_NAME_get_text_by_NID(issuer, NID_organizationName, organization, sizeof organization);
  return length > 0 && std::string_view(organization, static_cast<std::size_t>(length)) ==
                           testing::kTestPkiOrganization;
}

std::string CommonName(const platform::CertContext& cert) {
  // The display name arrives in GBK and is converted to UTF-8 for output.
  return Utf8FromGbk(platform::GetSimpleDisplayName(cert, false));
}

// Opens a store that exists; nullopt (reported) when it cannot be read, and
// also when it does not exist yet, which is no fault.
std::optional<platform::CertStore> OpenExistingStore(Findings& report, const fs::path& profile,
                                                     std::string_view name, bool& sound) {
  // Store folders use lower-case names, so "AddressBook" lives in stores/addressbook. A missing
  // folder returns nullopt without a finding and without clearing sound.
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const fs::path dir = profile / "stores" / lower;
  std::error_code error;
  if (!fs::exists(dir, error)) return std::nullopt;
  platform::Outcome<platform::CertStore> store = platform::CertStore::OpenSystemA(name, nullptr);
  if (!store) {
    sound = false;
    report.Add("profile", Status::kProblem, dir,
               "the \"" + std::string(name) + "\" store cannot be read",
               "check the folder's owner and mode, or move the damaged store aside");
    return std::nullopt;
  }
  return std::move(store).value();
}

void CheckProfileAndCertificates(Findings& report) {
  constexpr std::string_view kArea = "profile";
  const fs::path profile = platform::ProfileDir();
  if (profile.empty()) {
    report.Add(kArea, Status::kProblem, "",
               "no profile: none of TALLOWMARK_HOME, XDG_DATA_HOME, HOME is set",
               "set HOME or TALLOWMARK_HOME");
    return;
  }
  std::error_code error;
  // A missing profile is only a warning, and all further profile, certificate and key checks are
  // skipped.
  if (!fs::exists(profile, error)) {
    report.Add(kArea, Status::kWarning, profile,
               "the profile does not exist yet: no certificates, no keys",
               "import your certificate: tallowmark store import MY FILE.p12 --password-file F");
    return;
  }
  bool sound = true;
  CheckTree(report, profile, sound);

  // Indexed like kStores. An empty slot means the store is absent or could not be read.
  std::optional<platform::CertStore> stores[std::size(kStores)];
  for (std::size_t i = 0; i < std::size(kStores); ++i) {
    stores[i] = OpenExistingStore(report, profile, kStores[i], sound);
  }

  if (stores[0]) {
    for (const platform::SkippedTokenCertificate& skipped : stores[0]->SkippedTokenCertificates()) {
      report.Add("tokens", Status::kWarning,
                 skipped.token + (skipped.label.empty() ? "" : ": " + skipped.label),
                 "a certificate on the token has no key object visible before login, so it is "
                 "left out of \"MY\" and cannot sign or open here",
                 "ask the token's issuer for a token whose public keys can be read without the "
                 "PIN, or use the certificate with its key from a PKCS #12 file");
    }
  }

  // Holds the key ids of every certificate in "MY". The key folder scan below uses them to find
  // keys without a certificate.
  std::set<std::string> linked;
  // Kept apart from sound, so certificate findings do not withhold the profile's ok finding.
  bool certificates_sound = true;
  // Now as a file time: 100 ns units since 1601-01-01 (the epoch is 11644473600 s later).
  using FileTicks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const uint64_t now_file_time =
      static_cast<uint64_t>(
          std::chrono::duration_cast<FileTicks>(std::chrono::system_clock::now().time_since_epoch())
              .count()) +
      116444736000000000ULL;
  // Thirty days in 100 ns ticks: 2,592,000 s × 10^7 = 25,920,000,000,000.
  constexpr uint64_t kThirtyDays = 30ULL * 24 * 3600 * 10000000ULL;
  if (stores[0]) {
    for (platform::CertContext cert = stores[0]->Enumerate({}); !cert.empty();
         cert = stores[0]->Enumerate(cert)) {
      linked.insert(KeyIdOf(cert));
      // The subject is the common name plus the first 16 characters of the thumbprint.
      const std::string name = CommonName(cert) + " (" + cert.thumbprint().substr(0, 16) + ")";
      // The three expiry branches are exclusive. An expired test-PKI certificate is only a warning
      // and another expired certificate is a problem. Only unexpired certificates reach the 30-day
      // test, so its subtraction cannot wrap below zero.
      if (cert.not_after() < now_file_time && IssuedByTestPki(cert)) {
        certificates_sound = false;
        report.Add("certificates", Status::kWarning, name,
                   "a certificate of the test PKI (made by tallowmark demo-pki) that has expired "
                   "on purpose, to show how an expired signer is refused",
                   "nothing to do in a demo profile; for real work use a profile of your own "
                   "(TALLOWMARK_HOME) with your certificates");
      } else if (cert.not_after() < now_file_time) {
        certificates_sound = false;
        report.Add(
            "certificates", Status::kProblem, name, "the certificate in \"MY\" has expired",
            "renew it with your issuer, then: tallowmark store remove MY " + cert.thumbprint());
      } else if (cert.not_after() - now_file_time < kThirtyDays) {
        certificates_sound = false;
        report.Add("certificates", Status::kWarning, name,
                   "the certificate in \"MY\" expires within 30 days",
                   "ask your issuer for a new one in time");
      }
      platform::Outcome<platform::CertChain> chain = platform::CertChain::Build(cert);
      // A chain that cannot be built at all counts as no error here. Only a missing issuer or an
      // untrusted root is reported.
      const uint32_t chain_error = chain ? chain->BasePolicyError() : 0;
      if (chain_error == platform::error::kChaining ||
          chain_error == platform::error::kUntrustedRoot) {
        certificates_sound = false;
        report.Add(
            "certificates", Status::kWarning, name,
            chain_error == platform::error::kChaining
                ? "its issuer is in neither \"CA\" nor \"ROOT\", so others cannot check it here"
                : "its chain ends in a root that is not in \"ROOT\"",
            "import the issuer: tallowmark store import CA ISSUER.cer (or ROOT for a root)");
      }
    }
  }
  if (certificates_sound) {
    report.Add("certificates", Status::kOk, "MY",
               stores[0] ? std::to_string(stores[0]->size()) +
                               " certificate(s), none expired or expiring, issuers present"
                         : "no certificates yet");
  }

  const fs::path keys = platform::KeySetDir();
  bool has_keys = false;
  // A key named <hex>.key is linked when some certificate in "MY" has that KeyIdOf. Files with any
  // other extension are ignored.
  if (fs::is_directory(keys, error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(keys, error)) {
      const fs::path& path = entry.path();
      if (path.extension() != ".key") continue;
      has_keys = true;
      if (linked.count(path.stem().string()) == 0) {
        sound = false;
        report.Add(
            kArea, Status::kWarning, path,
            "a private key with no certificate in \"MY\": it cannot be used",
            "import its certificate into \"MY\", or remove the key if it is no longer needed");
      }
    }
  }
  // Here sound covers the tree, the opening of the stores and orphaned keys, but not the
  // certificate checks.
  if (sound)
    report.Add(kArea, Status::kOk, profile,
               "private to you (folders 0700, files 0600), stores readable, every key has its "
               "certificate");
  // The keys are only as private as the secret that opens them.
  if (has_keys) {
    // Set where a session bus is there but the module that reaches the
    // Secret Service is not.
    const std::string module_problem = platform::SecretServiceModuleProblem();
    // The secret is either in a file, which is always a warning that names the missing module when
    // there is one, or in the Secret Service. The latter is a problem only when the module that
    // reaches it is missing.
    if (platform::KeySecretLocation() == "file") {
      if (module_problem.empty()) {
        report.Add(kArea, Status::kWarning, keys,
                   "the key secret is kept in a file beside the keys: anyone who can read the "
                   "profile can use them",
                   "run a Secret Service (GNOME Keyring, KWallet) in your session; the secret "
                   "moves there at the next use");
      } else {
        report.Add(kArea, Status::kWarning, keys,
                   "the key secret is kept in a file beside the keys (anyone who can read the "
                   "profile can use them): " +
                       module_problem,
                   "install libtallowmark-secret.so (it comes with the tallowmark package); the "
                   "secret moves into the Secret Service at the next use");
      }
    } else if (!module_problem.empty()) {
      report.Add(kArea, Status::kProblem, keys,
                 "the key secret is kept by the Secret Service, but " + module_problem +
                     ", so the keys cannot be opened",
                 "install libtallowmark-secret.so (it comes with the tallowmark package)");
    } else {
      report.Add(kArea, Status::kOk, keys, "the key secret is kept by the Secret Service");
    }
  }
}

// ---------------------------------------------------------------------------
// Tokens

void CheckTokens(Findings& report) {
  constexpr std::string_view kArea = "tokens";
  // Names where the module came from, for the cannot-be-loaded message.
  std::string origin = "p11-kit's proxy module";
  if (auto settings = platform::SettingsFile::Open(platform::SettingsFile::DefaultPath())) {
    if (std::optional<std::string> configured = settings->String("pkcs11Module")) {
      origin = "the \"pkcs11Module\" setting";
      // Only a relative path is rejected here. An empty value passes on to TokenModulePath.
      if (!configured->empty() && configured->front() != '/') {
        report.Add(
            kArea, Status::kProblem, *configured,
            "\"pkcs11Module\" is not an absolute path, so no tokens are used",
            "write the module's full path, for example /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
        return;
      }
    }
  }
  // An empty path means no module is configured or found, which is fine.
  const std::string path = platform::TokenModulePath();
  const std::optional<fs::path> module =
      path.empty() ? std::nullopt : std::optional<fs::path>(path);
  if (!module) {
    report.Add(kArea, Status::kOk, "",
               "no token module: certificates on smart cards and USB keys are not used");
    return;
  }
  // Loaded and started as the stores load it, so what is reported here is
  // what signing with a token meets.
  const platform::TokenModuleProbe probe = platform::ProbeTokenModule(path);
  // Each state other than kStarted reports and returns, so only a started module reaches the token
  // count.
  switch (probe.state) {
    case platform::TokenModuleState::kNotLoaded:
      report.Add(kArea, Status::kProblem, *module,
                 "the token module named by " + origin + " cannot be loaded",
                 "install the token's PKCS #11 module or correct \"pkcs11Module\"");
      return;
    case platform::TokenModuleState::kNotPkcs11:
      report.Add(kArea, Status::kProblem, *module, "the file is not a PKCS #11 module",
                 "point \"pkcs11Module\" at the token's PKCS #11 library");
      return;
    case platform::TokenModuleState::kNotStarted:
      report.Add(kArea, Status::kWarning, *module,
                 "the token module does not start, so no tokens are seen",
                 "check the token software's configuration");
      return;
    case platform::TokenModuleState::kStarted: break;
  }
  if (probe.tokens == 0) {
    report.Add(kArea, Status::kOk, *module, "the token module loads; no token is plugged in");
  } else {
    report.Add(kArea, Status::kOk, *module,
               "the token module loads; " + std::to_string(probe.tokens) + " token(s) present");
  }
}

// ---------------------------------------------------------------------------
// Browser registration

fs::path ThisBinary() {
  std::error_code error;
  // The real path of the running binary, used to tell whether a registration points at this copy.
  // It is empty when /proc cannot be read.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self;
}

// HowToAddExtension: the mend for a browser that lacks the extension.
std::string HowToAddExtension(const Browser& browser) {
  if (browser.id == "firefox") {
    return "install the add-on: run tallowmark browser-setup --browser firefox and follow what it "
           "prints";
  }
  if (browser.id == "chromium") {
    return "install the tallowmark package (it puts the extension into "
           "/usr/share/chromium/extensions), or run tallowmark browser-setup --browser chromium "
           "and follow what it prints";
  }
  return "run tallowmark browser-setup --browser chrome and follow what it prints";
}

void CheckBrowsers(Findings& report) {
  constexpr std::string_view kArea = "browser";
  const fs::path self = ThisBinary();
  bool any = false;
  for (const Browser& browser : KnownBrowsers(UserHome())) {
    if (!browser.installed) continue;
    any = true;
    std::error_code error;
    std::optional<fs::path> found;
    // The user manifest is tried first, then the system ones, and the first that exists is used.
    std::vector<fs::path> manifests{browser.user_manifest};
    manifests.insert(manifests.end(), browser.system_manifests.begin(),
                     browser.system_manifests.end());
    for (const fs::path& p : manifests) {
      if (fs::exists(p, error)) {
        found = p;
        break;
      }
    }
    const std::string& name = browser.name;
    const std::string setup = "run: tallowmark browser-setup --browser " + browser.id;
    if (!found) {
      report.Add(kArea, Status::kProblem, browser.user_manifest,
                 name +
                     " is installed but the bridge is not registered with it, so web pages cannot "
                     "reach the control",
                 setup);
      continue;
    }
    std::ifstream in(*found);
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("path") ||
        !manifest["path"].is_string()) {
      report.Add(kArea, Status::kProblem, *found,
                 "the bridge's registration for " + name + " is damaged", setup);
      continue;
    }
    const fs::path target = manifest["path"].get<std::string>();
    std::error_code same_error;
    if (!fs::exists(target, same_error)) {
      report.Add(kArea, Status::kProblem, *found,
                 "the registration for " + name + " points at " + target.string() +
                     ", which does not exist",
                 setup);
      continue;
    }
    // Another copy is reported only when the file names match and the files are not equivalent. If
    // the equivalence test fails it returns false, so a same-named target is then reported as
    // another copy. A differently named target, or an unknown self, passes.
    if (!self.empty() && !fs::equivalent(target, self, same_error) &&
        target.filename() == self.filename()) {
      report.Add(kArea, Status::kWarning, *found,
                 "the registration for " + name +
                     " points at another copy of tallowmark: " + target.string(),
                 "run browser-setup with the copy you use");
    } else {
      report.Add(kArea, Status::kOk, *found, "the bridge is registered with " + name);
    }
    // The extension is checked whatever the registration outcome above was.
    if (browser.extension) {
      report.Add(kArea, Status::kOk, *browser.extension,
                 "the Tallowmark extension is installed for " + name);
    } else {
      report.Add(kArea, Status::kProblem, name,
                 "the Tallowmark extension is not installed in " + name +
                     ", so web pages cannot reach the control",
                 HowToAddExtension(browser));
    }
  }
  if (!any)
    report.Add(kArea, Status::kOk, "", "no Chromium, Chrome or Firefox found for this user");
}

// ---------------------------------------------------------------------------
// The user interface

bool HasCjkFont() {
  // Any line that fc-list prints for Chinese means a font exists. With stderr dropped, a missing
  // fc-list prints nothing and so counts as no font.
  std::FILE* pipe = ::popen("fc-list :lang=zh family 2>/dev/null", "r");
  if (pipe == nullptr) return false;
  char line[512];
  bool found = false;
  while (std::fgets(line, sizeof line, pipe) != nullptr) found = true;
  ::pclose(pipe);
  return found;
}

void CheckUserInterface(Findings& report) {
  constexpr std::string_view kArea = "ui";
  // The display is opened, not just named: a DISPLAY left over from an ended
  // session must not pass.
  std::string why;
  if (ui::HasDisplay(&why)) {
    report.Add(kArea, Status::kOk, "", "a display is available for the desktop dialogs");
  } else {
    report.Add(kArea, Status::kWarning, "",
               "no display (" + why + "): dialogs cannot be shown, web pages' requests are denied",
               "run from a desktop session, or answer with --ui ANSWERS / TALLOWMARK_UI");
  }
  if (HasCjkFont()) {
    report.Add(kArea, Status::kOk, "", "a Chinese font is installed");
  } else {
    report.Add(kArea, Status::kWarning, "",
               "no Chinese font found: the control's texts would show as boxes",
               "install one: apt-get install fonts-noto-cjk");
  }
}

const char* StatusName(Status status) {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kWarning: return "warning";
    case Status::kProblem: return "problem";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

}  // namespace

// Findings keep this order of checks, which the text output follows.
std::vector<DoctorFinding> DoctorFindings() {
  Findings report;
  CheckSettings(report);
  CheckProfileAndCertificates(report);
  CheckTokens(report);
  CheckBrowsers(report);
  CheckUserInterface(report);
  return report.Take();
}

int RunDoctor(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  bool json = false;
  // Every argument must be --json; anything else prints the usage and returns 2.
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else {
      std::fputs(kUsage.data(), err);
      return 2;
    }
  }
  const std::vector<DoctorFinding> findings = DoctorFindings();
  bool problem = false;
  // Only kProblem findings decide the status and the "ok" field; warnings do not.
  for (const DoctorFinding& f : findings) problem = problem || f.status == Status::kProblem;

  if (json) {
    nlohmann::json checks = nlohmann::json::array();
    for (const DoctorFinding& f : findings) {
      nlohmann::json item = {{"area", f.area},
                             {"status", StatusName(f.status)},
                             {"subject", f.subject},
                             {"message", f.message}};
      if (!f.mend.empty()) item["mend"] = f.mend;
      checks.push_back(std::move(item));
    }
    const nlohmann::json report = {{"ok", !problem}, {"checks", std::move(checks)}};
    std::fprintf(out, "%s\n",
                 report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return problem ? 1 : 0;
  }
  for (const DoctorFinding& f : findings) {
    // Status is padded to 8 and area to 12, so the message starts at column 22. The subject and
    // mend lines are indented by 21 spaces plus one, which puts them under it.
    std::fprintf(out, "%-8s %-12s %s", StatusName(f.status), f.area.c_str(), f.message.c_str());
    if (!f.subject.empty()) std::fprintf(out, "\n%-21s %s", "", f.subject.c_str());
    std::fputc('\n', out);
    if (!f.mend.empty()) std::fprintf(out, "%-21s mend: %s\n", "", f.mend.c_str());
  }
  std::fputs(problem ? "\nSome checks found a problem; mend it as shown above.\n"
                     : "\nNo problems found.\n",
             out);
  return problem ? 1 : 0;
}

}  // namespace tallowmark::host
