/*
 * Carries out the `store` verbs import, list, remove and export over the platform certificate
 * stores. RunStoreCommand picks the verb, lets ParseArguments fill an Arguments record with only
 * the options that verb allows, and hands it to the verb's function. Each verb opens its store
 * through OpenStore, which words a failure with PlatformReason. Import reads a bounded file,
 * splits it into a PKCS #12 file or certificates and CRLs and adds them; list builds JSON entries
 * and prints them as JSON or text; remove and export share FindForCommand to find one certificate
 * by thumbprint. Status is 0 on success, 1 when a step fails and 2 for a usage error.
 */
#include "host/commands/store_commands.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "host/commands/platform_reason.h"
#include "platform/cert_import.h"
#include "platform/crypto.h"
#include "platform/error_values.h"
#include "platform/files_io.h"
#include "platform/openssl_ptr.h"
#include "platform/profile_checks.h"
#include "platform/token_report.h"
#include "text/byte_view.h"
#include "text/cp936.h"
#include "text/hex.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using platform::CertContext;
using platform::CertStore;

// Certificates, CRLs and PKCS #12 files are small; anything larger than
// this is not one of them and is refused before it is read.
constexpr std::uintmax_t kMaxInputFile = 16u << 20;
// Caps a password file, and AskPassword also keeps a typed password to kMaxPasswordFile - 1
// characters with it.
constexpr std::uintmax_t kMaxPasswordFile = 4096;

// Printed on err whenever a verb's arguments do not fit; every such usage error returns 2.
constexpr std::string_view kUsage =
    "usage: tallowmark store import STORE FILE [--password-file F]\n"
    "       tallowmark store list [STORE] [--json]\n"
    "       tallowmark store remove STORE THUMBPRINT\n"
    "       tallowmark store export STORE THUMBPRINT [--out FILE [--force]]\n";

// The four stores list shows when no STORE is given, and the only names list accepts.
constexpr const char* kSystemStores[] = {"MY", "CA", "ROOT", "AddressBook"};

// SystemStoreNamed: the store of kSystemStores that `name` names (in any
// case, as the profile's folders do), or null.
const char* SystemStoreNamed(std::string_view name) {
  // Matching ignores case and returns the canonical spelling from the table, e.g. "my" gives "MY".
  for (const char* store : kSystemStores) {
    const std::string_view known = store;
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return store;
    }
  }
  return nullptr;
}

using platform::OpenSslBytes;
using CertPtr = platform::UniqueX509;
using CrlPtr = platform::UniqueCrl;

// Secret holds a password and wipes it when it goes.
class Secret {
 public:
  // Copying is deleted so the password is never duplicated into a string this class does not wipe.
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // OPENSSL_cleanse reaches only the current buffer of text_; a buffer left behind by an earlier
  // growth is not wiped, which is why AskPassword reserves before reading.
  ~Secret() { OPENSSL_cleanse(text_.data(), text_.size()); }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Arguments: positional words and --options with one value each, or flags.
struct Arguments {
  // Positional arguments in the order given.
  std::vector<std::string> words;
  // std::less<> lets Option look up a string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> options;
  // A flag may appear more than once; Has only asks whether it is present.
  std::vector<std::string> flags;

  bool Has(std::string_view flag) const {
    for (const std::string& f : flags) {
      if (f == flag) return true;
    }
    return false;
  }
  const std::string* Option(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

// ParseArguments: false on an option that is not allowed or lacks its value.
bool ParseArguments(std::span<const std::string> args,
                    std::initializer_list<std::string_view> with_value,
                    std::initializer_list<std::string_view> flags, Arguments& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An argument shorter than three characters or not starting with "--" is a word, so "-" and
    // "--" themselves are positional.
    if (arg.size() < 3 || !arg.starts_with("--")) {
      out.words.push_back(arg);
      continue;
    }
    bool known = false;
    for (std::string_view name : with_value) {
      if (arg == name) {
        // A missing value or a repeated option fails the whole parse.
        if (i + 1 >= args.size() || out.options.contains(arg)) return false;
        out.options[arg] = args[++i];
        known = true;
      }
    }
    for (std::string_view name : flags) {
      if (arg == name) {
        out.flags.push_back(arg);
        known = true;
      }
    }
    // An option named in neither list fails the parse, so each verb accepts only its own options.
    if (!known) return false;
  }
  return true;
}

// A store name becomes a folder name in the profile, so it is kept to
// plain characters.
bool ValidStoreName(std::string_view name) {
  // 1 to 64 letters, digits, '_', '-' or '.', with no leading dot, so a name holds no path
  // separator and cannot be "." or "..".
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool ValidThumbprint(std::string_view text) {
  // Exactly 40 hexadecimal digits in either case, i.e. 20 octets; whether such a certificate
  // exists is left to FindByThumbprint.
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<CertStore> OpenStore(std::string_view name, std::FILE* err) {
  // A failure is written on err with PlatformReason's text, and the caller only has to return 1.
  platform::Outcome<CertStore> store = CertStore::OpenSystemA(name, nullptr);
  if (!store) {
    std::fprintf(err, "tallowmark store: cannot open store %.*s (%s)\n",
                 static_cast<int>(name.size()), name.data(), PlatformReason(store.error()).c_str());
    return std::nullopt;
  }
  return std::move(store).value();
}

// ReadSmallFile: the whole file, refused when larger than `limit`.
std::optional<Bytes> ReadSmallFile(const fs::path& path, std::uintmax_t limit, std::string& error) {
  platform::ReadOptions options;
  options.max_bytes = limit;
  // ReadFileWhole enforces the limit itself; the switch turns each failing status into a short
  // reason, with open and read failures both using the saved errno text.
  platform::ReadResult read = platform::ReadFileWhole(path, options);
  switch (read.status) {
    case platform::ReadStatus::kOk: return std::move(read.bytes);
    case platform::ReadStatus::kNotRegular: error = "not a regular file"; break;
    case platform::ReadStatus::kTooLarge: error = "too large"; break;
    case platform::ReadStatus::kOpenFailed:
    case platform::ReadStatus::kReadFailed: error = std::strerror(read.error); break;
  }
  return std::nullopt;
}

// Utf8Name: the X.500 name text of an encoded Name, for the terminal.
std::string Utf8Name(std::span<const uint8_t> name_der) {
  auto text = platform::NameToStr(name_der);
  // NameToStr's text goes through Utf8FromGbk for the terminal; a name it cannot render shows as
  // "?".
  return text ? Utf8FromGbk(*text) : std::string("?");
}

std::string NameDerText(const X509_NAME* name) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509_NAME allocates the DER; OpenSslBytes then owns it so it is
  // freed on every return.
  int length = i2d_X509_NAME(name, &der);
  if (length <= 0) return "?";
  OpenSslBytes<unsigned char> owner(der);
  return Utf8Name(std::span(der, static_cast<size_t>(length)));
}

std::string IsoTime(uint64_t file_time) {
  platform::SystemTime t;
  // A file time FileTimeToSystemTime cannot break down shows as "?".
  if (!platform::FileTimeToSystemTime(file_time, t)) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string AsnTimeText(const ASN1_TIME* time) {
  struct tm fields {};
  // An absent or unparsable time gives the empty string, e.g. a CRL without nextUpdate.
  if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

// ---------------------------------------------------------------------------
// import

// AskPassword: the password of `file` typed on the terminal (standard
// input) without echo. Where standard input is no terminal nothing is asked
// and the empty password (an unprotected file's) is tried; the user is told.
void AskPassword(const std::string& file, Secret& out, std::FILE* err) {
  termios saved{};
  // When either test fails there are no terminal settings to restore, so the function returns with
  // the password left empty and only the notice written.
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::fprintf(err,
                 "tallowmark store import: standard input is not a terminal, so no password is "
                 "asked; %s is tried without one (give it with --password-file F)\n",
                 file.c_str());
    return;
  }
  // Echo goes off before the prompt shows, so nothing typed after it is
  // shown (and nothing typed before it is taken).
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::fprintf(err, "password of %s (not shown): ", file.c_str());
  std::fflush(err);
  std::string& text = out.text();
  text.reserve(kMaxPasswordFile);  // never moved to a second buffer
  // Reads up to a newline or end of file; characters past kMaxPasswordFile - 1 are consumed but
  // dropped, so the string never outgrows its reserved buffer.
  for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
    if (text.size() < kMaxPasswordFile - 1) text.push_back(static_cast<char>(c));
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fputc('\n', err);
  // A carriage return from a CRLF line ending is dropped.
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

bool ReadPassword(const std::string* path, Secret& out, std::FILE* err) {
  if (path == nullptr) return true;  // an unprotected PKCS #12 file has the empty password
  std::string error;
  // The password file goes through the same bounded reader, capped at 4096 octets, and its copy is
  // wiped once moved into the Secret.
  auto data = ReadSmallFile(*path, kMaxPasswordFile, error);
  if (!data) {
    std::fprintf(err, "tallowmark store import: cannot read the password file %s: %s\n",
                 path->c_str(), error.c_str());
    return false;
  }
  out.text().assign(data->begin(), data->end());
  OPENSSL_cleanse(data->data(), data->size());
  // One line ending closes the password; it is not part of it.
  std::string& text = out.text();
  // Only one ending is removed, e.g. "pw\r\n" gives "pw" while "pw\n\n" keeps one newline.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return true;
}

int ImportPkcs12(CertStore& store, PKCS12* p12, Secret& password, const std::string& file,
                 std::FILE* out, std::FILE* err) {
  platform::Pkcs12Contents contents;
  // Each way OpenPkcs12 can fail gets its own message and status 1; only kOk goes on.
  switch (platform::OpenPkcs12(p12, password.text(), contents)) {
    case platform::Pkcs12Open::kOk: break;
    case platform::Pkcs12Open::kWrongPassword:
      std::fprintf(err,
                   "tallowmark store import: the password does not open %s (type it again, or "
                   "give it with --password-file F)\n",
                   file.c_str());
      return 1;
    case platform::Pkcs12Open::kUnreadable:
      std::fprintf(err,
                   "tallowmark store import: cannot open %s (wrong password or damaged file)\n",
                   file.c_str());
      return 1;
    case platform::Pkcs12Open::kNoKeyPair:
      std::fprintf(err, "tallowmark store import: %s holds no private key with its certificate\n",
                   file.c_str());
      return 1;
  }
  const platform::UniquePkey& key = contents.key;
  const CertPtr& cert = contents.cert;
  const platform::UniqueX509Stack& extra = contents.extra;
  unsigned char* der = nullptr;
  // The certificate is encoded to DER so it can be read as a CertContext and added to the store by
  // its encoding.
  int length = i2d_X509(cert.get(), &der);
  if (length <= 0) {
    std::fprintf(err, "tallowmark store import: cannot encode the certificate of %s\n",
                 file.c_str());
    return 1;
  }
  // Owning the DER here frees it on every early return below.
  OpenSslBytes<unsigned char> der_owner(der);
  // All or nothing: the key goes in first and is taken out again when the
  // certificate cannot follow, so that no certificate is ever listed
  // without the key it came with (and a key alone is never shown).
  const platform::Outcome<CertContext> parsed =
      CertContext::FromDer(std::span(der, static_cast<size_t>(length)));
  if (!parsed) {
    std::fprintf(err, "tallowmark store import: cannot read the certificate of %s\n", file.c_str());
    return 1;
  }
  const CertContext& loose = *parsed;
  // had_key tells whether a key was already there for this certificate, so a failed add removes
  // only a key this import stored.
  const bool had_key = loose.HasPrivateKey();
  if (platform::Outcome<> stored = platform::StorePrivateKey(loose, *key); !stored) {
    std::fprintf(err, "tallowmark store import: cannot store the private key (%s)\n",
                 PlatformReason(stored.error()).c_str());
    return 1;
  }
  // The reason is taken before the key is removed, and the removal's own outcome is ignored.
  platform::Outcome<CertContext> added = store.AddCertificate(loose.der());
  if (!added) {
    const std::string reason = PlatformReason(added.error());
    if (!had_key) (void)platform::RemovePrivateKey(loose);
    std::fprintf(err, "tallowmark store import: cannot add the certificate to %s (%s)\n",
                 store.name().c_str(), reason.c_str());
    return 1;
  }
  std::fprintf(out, "added certificate %s to %s: %s\n", added->thumbprint().c_str(),
               store.name().c_str(), Utf8Name(added->subject_der()).c_str());
  std::fprintf(out, "added its private key to the default key set\n");
  // extra may be null; its certificates are only counted and reported, never stored.
  int skipped = extra ? sk_X509_num(extra.get()) : 0;
  if (skipped > 0) std::fprintf(out, "left out %d further certificate(s) of the file\n", skipped);
  return 0;
}

int Import(const Arguments& args, std::FILE* out, std::FILE* err) {
  // import takes exactly STORE and FILE; ParseArguments gives it no flags to accept.
  if (args.words.size() != 2 || !args.flags.empty()) {
    std::fputs(kUsage.data(), err);
    return 2;
  }
  const std::string& store_name = args.words[0];
  const std::string& file = args.words[1];
  if (!ValidStoreName(store_name)) {
    std::fprintf(err, "tallowmark store import: bad store name\n");
    return 2;
  }
  std::string error;
  // kMaxInputFile is 16u << 20, i.e. 16,777,216 octets; a larger file is refused before parsing.
  auto data = ReadSmallFile(file, kMaxInputFile, error);
  if (!data) {
    std::fprintf(err, "tallowmark store import: cannot read %s: %s\n", file.c_str(), error.c_str());
    return 1;
  }
  platform::ImportItems items;
  if (!platform::ReadImportItems(*data, items, error)) {
    std::fprintf(err, "tallowmark store import: %s: %s\n", file.c_str(), error.c_str());
    return 1;
  }
  // The parser accepts --password-file for any import, so it is refused here once the file turns
  // out not to be PKCS #12.
  if (!items.pkcs12 && args.Option("--password-file") != nullptr) {
    std::fprintf(err, "tallowmark store import: --password-file is for PKCS #12 files only\n");
    return 2;
  }
  // The store is opened only after the file has parsed, so a file that fails to parse never
  // reaches it.
  auto store = OpenStore(store_name, err);
  if (!store) return 1;

  // A PKCS #12 file is imported alone: the certificates and CRLs lists are not looked at on this
  // path.
  if (items.pkcs12) {
    Secret password;
    // Without --password-file the password is asked on the terminal; a password file that cannot
    // be read stops the import with 1.
    if (args.Option("--password-file") == nullptr) {
      AskPassword(file, password, err);
    } else if (!ReadPassword(args.Option("--password-file"), password, err)) {
      return 1;
    }
    return ImportPkcs12(*store, items.pkcs12.get(), password, file, out, err);
  }
  // The file's certificates go in with one write of the store.
  std::vector<CertContext> added;
  if (!items.certificates.empty()) {
    if (platform::Outcome<> stored = store->AddCertificates(items.certificates, &added); !stored) {
      std::fprintf(err, "tallowmark store import: cannot add the certificates to %s (%s)\n",
                   store->name().c_str(), PlatformReason(stored.error()).c_str());
      return 1;
    }
  }
  // Only the certificates AddCertificates reported in `added` are printed.
  for (const CertContext& cert : added) {
    std::fprintf(out, "added certificate %s to %s: %s\n", cert.thumbprint().c_str(),
                 store->name().c_str(), Utf8Name(cert.subject_der()).c_str());
  }
  // CRLs go in one at a time after the certificates; a failing CRL returns 1 with the certificates
  // and earlier CRLs already added.
  for (const Bytes& der : items.crls) {
    if (platform::Outcome<> stored = store->AddCrl(der); !stored) {
      std::fprintf(err, "tallowmark store import: cannot add a CRL to %s (%s)\n",
                   store->name().c_str(), PlatformReason(stored.error()).c_str());
      return 1;
    }
    // The CRL is parsed again only to name its issuer; one that does not parse still counts as
    // added and prints "?".
    const unsigned char* cursor = der.data();
    CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
    std::fprintf(out, "added CRL to %s: issuer %s\n", store->name().c_str(),
                 crl ? NameDerText(X509_CRL_get_issuer(crl.get())).c_str() : "?");
  }
  return 0;
}

// ---------------------------------------------------------------------------
// list

nlohmann::json CertificateJson(const std::string& store, const CertContext& cert) {
  // List prints its text form from these same fields, so this entry decides what both outputs
  // show.
  nlohmann::json entry = {
      {"store", store},
      {"subject", Utf8Name(cert.subject_der())},
      {"issuer", Utf8Name(cert.issuer_der())},
      {"serial", HexText(cert.serial_be(), HexLetters::kUpper)},
      {"notBefore", IsoTime(cert.not_before())},
      {"notAfter", IsoTime(cert.not_after())},
      {"thumbprint", cert.thumbprint()},
      {"hasKey", cert.HasPrivateKey()},
  };
  // A certificate read from a token names the token (its label, UTF-8).
  if (cert.OnToken()) entry["token"] = cert.TokenLabel();
  return entry;
}

nlohmann::json CrlJson(const std::string& store, std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  // A CRL that does not parse is still listed, as an entry marked damaged with only its store.
  CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
  nlohmann::json entry = {{"store", store}};
  if (!crl) {
    entry["damaged"] = true;
    return entry;
  }
  entry["issuer"] = NameDerText(X509_CRL_get_issuer(crl.get()));
  entry["thisUpdate"] = AsnTimeText(X509_CRL_get0_lastUpdate(crl.get()));
  entry["nextUpdate"] = AsnTimeText(X509_CRL_get0_nextUpdate(crl.get()));
  nlohmann::json revoked = nlohmann::json::array();
  STACK_OF(X509_REVOKED)* list = X509_CRL_get_REVOKED(crl.get());
  for (int i = 0; i < sk_X509_REVOKED_num(list); ++i) {
    // Each revoked serial is written as uppercase hex of its content octets.
    const ASN1_INTEGER* serial = X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(list, i));
    revoked.push_back(HexText(
        std::span(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial))),
        HexLetters::kUpper));
  }
  entry["revoked"] = std::move(revoked);
  return entry;
}

int List(const Arguments& args, std::FILE* out, std::FILE* err) {
  // list takes at most one STORE word and no valued options; --json is its only flag.
  if (args.words.size() > 1 || !args.options.empty()) {
    std::fputs(kUsage.data(), err);
    return 2;
  }
  std::vector<std::string> names;
  if (args.words.empty()) {
    // With no STORE the four system stores are listed in kSystemStores order.
    names.assign(std::begin(kSystemStores), std::end(kSystemStores));
  } else if (const char* known = SystemStoreNamed(args.words[0])) {
    // The canonical spelling is used, so "ca" opens CA.
    names.emplace_back(known);
  } else {
    // Opening an unknown store would make it; listing makes nothing.
    std::fprintf(err,
                 "tallowmark store list: there is no store \"%s\"; the stores are \"MY\", "
                 "\"CA\", \"ROOT\" and \"AddressBook\"\n",
                 args.words[0].c_str());
    return 2;
  }

  nlohmann::json certificates = nlohmann::json::array();
  nlohmann::json crls = nlohmann::json::array();
  for (const std::string& name : names) {
    auto store = OpenStore(name, err);
    // Output is only written after the loop, so a store that cannot be opened ends with 1 before
    // anything reaches out.
    if (!store) return 1;
    // Enumerate starts from an empty context and continues from the previous one until it gives a
    // false context.
    for (CertContext cert = store->Enumerate({}); cert; cert = store->Enumerate(cert)) {
      certificates.push_back(CertificateJson(store->name(), cert));
    }
    for (const Bytes& der : store->Crls()) crls.push_back(CrlJson(store->name(), der));
    // Skipped token certificates are reported only for MY, and only on err, so they never enter
    // the JSON.
    if (store->name() == "MY") {
      for (const platform::SkippedTokenCertificate& skipped : store->SkippedTokenCertificates()) {
        // An empty label drops the quotes around it as well.
        std::fprintf(err,
                     "tallowmark store list: left out a certificate%s%s%s on the token \"%s\": "
                     "no key object for it is visible before login, so it cannot sign or open "
                     "here (ask the token's issuer for a token whose public keys are public)\n",
                     skipped.label.empty() ? "" : " \"", skipped.label.c_str(),
                     skipped.label.empty() ? "" : "\"", skipped.token.c_str());
      }
    }
  }

  if (args.Has("--json")) {
    nlohmann::json all = {{"certificates", std::move(certificates)}, {"crls", std::move(crls)}};
    // An indent of -1 gives one line, and error_handler_t::replace puts a replacement character
    // for invalid UTF-8 instead of throwing.
    std::string text = all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
    return 0;
  }
  // The text form reads the JSON fields back, with a token line only for certificates that have
  // one.
  for (const auto& c : certificates) {
    std::fprintf(
        out, "%s\t%s\n\tissuer: %s\n\tserial: %s\tvalid: %s to %s\n\tthumbprint: %s\tkey: %s\n",
        c["store"].get<std::string>().c_str(), c["subject"].get<std::string>().c_str(),
        c["issuer"].get<std::string>().c_str(), c["serial"].get<std::string>().c_str(),
        c["notBefore"].get<std::string>().c_str(), c["notAfter"].get<std::string>().c_str(),
        c["thumbprint"].get<std::string>().c_str(), c["hasKey"].get<bool>() ? "yes" : "no");
    if (c.contains("token"))
      std::fprintf(out, "\ttoken: %s\n", c["token"].get<std::string>().c_str());
  }
  for (const auto& c : crls) {
    if (c.contains("damaged")) {
      std::fprintf(out, "%s\tCRL (damaged)\n", c["store"].get<std::string>().c_str());
      continue;
    }
    // Only the count of revoked serials is shown in text.
    std::fprintf(out, "%s\tCRL of %s\n\tnext update: %s\trevoked: %zu\n",
                 c["store"].get<std::string>().c_str(), c["issuer"].get<std::string>().c_str(),
                 c["nextUpdate"].get<std::string>().c_str(), c["revoked"].size());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// remove and export

int FindForCommand(const char* command, const Arguments& args, std::optional<CertStore>& store,
                   CertContext& cert, std::FILE* err) {
  // remove and export both need exactly STORE and THUMBPRINT; store and cert are filled through
  // the out parameters and hold a match only when 0 is returned.
  if (args.words.size() != 2) {
    std::fputs(kUsage.data(), err);
    return 2;
  }
  // A bad name or thumbprint is refused before any store is opened.
  if (!ValidStoreName(args.words[0]) || !ValidThumbprint(args.words[1])) {
    std::fprintf(err, "tallowmark store %s: bad store name or thumbprint (40 hexadecimal digits)\n",
                 command);
    return 2;
  }
  store = OpenStore(args.words[0], err);
  if (!store) return 1;
  cert = store->FindByThumbprint(args.words[1]);
  if (!cert) {
    std::fprintf(err, "tallowmark store %s: no certificate %s in %s\n", command,
                 args.words[1].c_str(), store->name().c_str());
    return 1;
  }
  return 0;
}

int Remove(const Arguments& args, std::FILE* out, std::FILE* err) {
  // remove takes no options.
  if (!args.options.empty()) {
    std::fputs(kUsage.data(), err);
    return 2;
  }
  std::optional<CertStore> store;
  CertContext cert;
  // A nonzero status from the lookup is returned as it is.
  if (int status = FindForCommand("remove", args, store, cert, err); status != 0) return status;
  // A certificate on a token is refused before any store write.
  if (cert.OnToken()) {
    std::fprintf(err,
                 "tallowmark store remove: certificate %s is on the token \"%s\"; it cannot be "
                 "removed here (remove it with the token's own tools)\n",
                 cert.thumbprint().c_str(), cert.TokenLabel().c_str());
    return 1;
  }
  if (platform::Outcome<> removed = store->RemoveCertificate(cert); !removed) {
    std::fprintf(err, "tallowmark store remove: cannot remove it (%s)\n",
                 PlatformReason(removed.error()).c_str());
    return 1;
  }
  std::fprintf(out, "removed certificate %s from %s: %s\n", cert.thumbprint().c_str(),
               store->name().c_str(), Utf8Name(cert.subject_der()).c_str());
  return 0;
}

// WriteFileAtomically: a temporary file beside `path`, renamed over it;
// without `replace` an existing `path` is left alone (EEXIST).
bool WriteFileAtomically(const fs::path& path, std::string_view text, bool replace,
                         std::string& error) {
  platform::WriteOptions options;
  // A certificate is public: readable like any file the user makes.
  options.mode = platform::NewFileMode::kFromUmask;
  options.replace = replace;
  if (platform::WriteFileAtomic(path, AsBytes(text), options)) return true;
  // errno is read straight after the failed write; EEXIST gets a hint about --force.
  error = errno == EEXIST ? "the file exists (--force replaces it)" : std::strerror(errno);
  return false;
}

// InsideProfile: whether `path` would land in the profile folder (where
// the key secret, the keys and the stores live), symbolic links followed.
bool InsideProfile(const fs::path& path) {
  // With no profile path there is nothing to compare against, so the path is allowed.
  const fs::path profile = platform::ProfileDir();
  if (profile.empty()) return false;
  std::error_code ec;
  const fs::path home = fs::weakly_canonical(profile, ec);
  if (ec) return false;
  const fs::path absolute = fs::absolute(path, ec);
  // A path whose place cannot be worked out counts as inside, so the export is refused.
  if (ec) return true;  // cannot tell: refuse
  // Only the parent folder is resolved, since the file may not exist yet; weakly_canonical follows
  // symbolic links in the part that exists.
  const fs::path target = fs::weakly_canonical(absolute.parent_path(), ec) / absolute.filename();
  if (ec) return true;
  const fs::path below = target.lexically_relative(home);
  // Inside means a non-empty relative path not starting with "..", e.g. profile /p and target
  // /p/a/b.pem give a/b.pem, and the profile itself gives ".", which also counts.
  return !below.empty() && *below.begin() != "..";
}

int Export(const Arguments& args, std::FILE* out, std::FILE* err) {
  // --force only has meaning with --out, so alone it is a usage error.
  if (args.Has("--force") && args.Option("--out") == nullptr) {
    std::fputs(kUsage.data(), err);
    return 2;
  }
  std::optional<CertStore> store;
  CertContext cert;
  if (int status = FindForCommand("export", args, store, cert, err); status != 0) return status;
  platform::UniqueBio bio(BIO_new(BIO_s_mem()));
  // The certificate is written as PEM into a memory BIO; the const_cast fits the non-const
  // parameter of PEM_write_bio_X509.
  if (!bio || PEM_write_bio_X509(bio.get(), const_cast<X509*>(cert.x509())) != 1) {
    std::fprintf(err, "tallowmark store export: cannot encode the certificate\n");
    return 1;
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  // The view points into the BIO's buffer and stays valid only while bio lives, which covers both
  // uses below.
  std::string_view pem(data, length > 0 ? static_cast<size_t>(length) : 0);
  if (const std::string* path = args.Option("--out")) {
    // A target that resolves into the profile is refused before anything is written.
    if (InsideProfile(*path)) {
      std::fprintf(err, "tallowmark store export: refusing to write %s inside the profile %s\n",
                   path->c_str(), platform::ProfileDir().c_str());
      return 1;
    }
    std::string error;
    // Without --force an existing file is kept and the write fails with EEXIST.
    if (!WriteFileAtomically(*path, pem, args.Has("--force"), error)) {
      std::fprintf(err, "tallowmark store export: cannot write %s: %s\n", path->c_str(),
                   error.c_str());
      return 1;
    }
    return 0;
  }
  // Without --out the PEM goes to out.
  std::fwrite(pem.data(), 1, pem.size(), out);
  return 0;
}

}  // namespace

// The verb decides what ParseArguments allows: --password-file for import, --json for list, --out
// and --force for export, nothing for remove.
int RunStoreCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (args.empty()) {
    std::fputs(kUsage.data(), err);
    return 2;
  }
  const std::string& verb = args[0];
  auto rest = args.subspan(1);
  Arguments parsed;
  // Any std::exception from a verb, such as a nlohmann::json error or a failed allocation, is
  // reported with the verb and status 1.
  try {
    if (verb == "import") {
      if (!ParseArguments(rest, {"--password-file"}, {}, parsed))
        return std::fputs(kUsage.data(), err), 2;
      return Import(parsed, out, err);
    }
    if (verb == "list") {
      if (!ParseArguments(rest, {}, {"--json"}, parsed)) return std::fputs(kUsage.data(), err), 2;
      return List(parsed, out, err);
    }
    if (verb == "remove") {
      if (!ParseArguments(rest, {}, {}, parsed)) return std::fputs(kUsage.data(), err), 2;
      if (!parsed.flags.empty()) return std::fputs(kUsage.data(), err), 2;
      return Remove(parsed, out, err);
    }
    if (verb == "export") {
      if (!ParseArguments(rest, {"--out"}, {"--force"}, parsed))
        return std::fputs(kUsage.data(), err), 2;
      return Export(parsed, out, err);
    }
  } catch (const std::exception& e) {
    std::fprintf(err, "tallowmark store %s: %s\n", verb.c_str(), e.what());
    return 1;
  }
  // An unknown verb falls through to the usage text and status 2.
  std::fputs(kUsage.data(), err);
  return 2;
}

}  // namespace tallowmark::host
