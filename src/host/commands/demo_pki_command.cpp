/*
 * Implements the demo-pki command. It parses --files and --json, refuses a profile in which any of
 * the four system stores already holds a certificate, and builds the standard test PKI. With
 * --files it writes the PKI into a folder under a fresh random PKCS #12 password. It then installs
 * the PKI into the profile and reports each member, either as aligned text or as a single JSON
 * line. Every step after argument parsing runs inside one try block, so any std::exception from
 * them prints with the command prefix and gives status 1.
 */
#include "host/commands/demo_pki_command.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/commands/platform_reason.h"
#include "host/terminal_text.h"
#include "platform/crypto.h"
#include "platform/error_values.h"
#include "testing/test_pki.h"
#include "text/hex.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage = "usage: tallowmark demo-pki [--files DIR] [--json]\n";

// Draws 16 bytes from OpenSSL's generator and returns them as hex text. An empty string means the
// generator failed, and the caller treats that as a failure to write the files. The raw bytes are
// wiped so they do not stay on the stack.
std::string RandomPassword() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string text = HexText(bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return text;
}

// OccupiedStore: the first system store that already holds a certificate,
// or empty; fails as the store that cannot be opened.
platform::Outcome<std::string> OccupiedStore() {
  // Stops at the first store that holds anything, because one occupied store is enough to refuse
  // the run.
  for (const char* name : {"MY", "CA", "ROOT", "AddressBook"}) {
    platform::Outcome<platform::CertStore> store = platform::CertStore::OpenSystemA(name, nullptr);
    // A store that cannot be opened ends the scan at once, so the stores after it are not looked
    // at.
    if (!store) return platform::Failure{store.error()};
    if (store->size() > 0) return std::string(name);
  }
  return std::string();
}

}  // namespace

int RunDemoPki(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  std::optional<fs::path> files;
  bool json = false;
  // --files takes the next word and is accepted only once. A second --files, a --files with no
  // value, or any unknown word prints the usage and returns 2. --json may repeat.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--files" && i + 1 < args.size() && !files) {
      files = args[++i];
    } else if (args[i] == "--json") {
      json = true;
    } else {
      std::fputs(kUsage.data(), err);
      return 2;
    }
  }
  try {
    const fs::path profile = platform::ProfileDir();
    platform::Outcome<std::string> occupied = OccupiedStore();
    if (!occupied) {
      std::fprintf(err, "tallowmark demo-pki: cannot open the stores of %s (%s)\n", profile.c_str(),
                   PlatformReason(occupied.error()).c_str());
      return 1;
    }
    // A non-empty name is the first occupied store. Installing again would add every subject a
    // second time.
    if (!occupied->empty()) {
      std::fprintf(err,
                   "tallowmark demo-pki: store %s of %s already holds certificates; "
                   "point TALLOWMARK_HOME at an empty profile\n",
                   occupied->c_str(), profile.c_str());
      return 1;
    }
    auto pki = testing::BuildStandardPki();
    if (!pki) {
      std::fprintf(err, "tallowmark demo-pki: cannot build the test PKI\n");
      return 1;
    }
    if (files) {
      // The password must exist before WriteStandardPki runs, so that the PKCS #12 files it writes
      // are sealed with it.
      pki->pkcs12_password = RandomPassword();
      if (pki->pkcs12_password.empty() || !testing::WriteStandardPki(*pki, *files)) {
        std::fprintf(err, "tallowmark demo-pki: cannot write the files into %s\n", files->c_str());
        return 1;
      }
    }
    // Installation comes after the files are written, so a failed install can leave the files in
    // DIR.
    if (platform::Outcome<> installed = testing::InstallStandardPki(*pki); !installed) {
      std::fprintf(err, "tallowmark demo-pki: cannot install into %s (%s)\n", profile.c_str(),
                   PlatformReason(installed.error()).c_str());
      return 1;
    }

    if (json) {
      nlohmann::json report = {{"profile", profile.string()}};
      nlohmann::json members = nlohmann::json::array();
      for (const testing::PkiMember& m : pki->members) {
        nlohmann::json entry = {{"name", m.name},         {"stores", m.stores},
                                {"subject", m.subject},   {"issuer", m.issuer},
                                {"serial", m.serial_hex}, {"thumbprint", m.thumbprint},
                                {"hasKey", m.has_key}};
        if (files) {
          entry["pem"] = m.cert_pem.string();
          if (!m.pkcs12.empty()) entry["pkcs12"] = m.pkcs12.string();
        }
        members.push_back(std::move(entry));
      }
      report["certificates"] = std::move(members);
      // The CRL is reported as kept in "CA", issued by the member named "ca" and revoking the
      // serial of the member named "revoked".
      report["crl"] = {{"store", "CA"},
                       {"issuer", pki->Find("ca")->subject},
                       {"revoked", {pki->Find("revoked")->serial_hex}}};
      if (files) {
        report["crl"]["file"] = pki->crl_der.string();
        report["pkcs12PasswordFile"] = pki->pkcs12_password_file.string();
      }
      // An indent of -1 gives one line, and the replace handler substitutes invalid UTF-8 in
      // subjects instead of throwing.
      std::fprintf(out, "%s\n",
                   report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
      std::fprintf(out, "test PKI installed in %s\n", profile.c_str());
      for (const testing::PkiMember& m : pki->members) {
        std::string stores;
        // Joins the store names with commas, so {"MY","CA"} gives "MY,CA".
        for (const std::string& s : m.stores) stores += (stores.empty() ? "" : ",") + s;
        std::fprintf(out, "  %-16s %s serial %-10s %s%s\n", stores.c_str(),
                     PadRight(m.subject, 38).c_str(), m.serial_hex.c_str(), m.thumbprint.c_str(),
                     m.has_key ? "  with key" : "");
      }
      std::fprintf(out, "  %-16s CRL of %s revoking serial %s\n", "CA",
                   pki->Find("ca")->subject.c_str(), pki->Find("revoked")->serial_hex.c_str());
      if (files) {
        std::fprintf(out, "files in %s (PKCS #12 password in %s)\n", files->c_str(),
                     pki->pkcs12_password_file.c_str());
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(err, "tallowmark demo-pki: %s\n", e.what());
    return 1;
  }
}

}  // namespace tallowmark::host
