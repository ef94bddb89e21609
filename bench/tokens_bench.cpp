// Keys on a PKCS #11 token (SoftHSM 2) against the same key in the
// profile's key set: a small signature, a first use with its login, and the
// cost the token source adds to every opening of "MY".
//
// The token lives in a temporary folder with its own SOFTHSM2_CONF; the run
// is skipped (every benchmark reports an error) when SoftHSM 2 or OpenSC's
// pkcs11-tool is missing.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/key_use.h"
#include "testing/test_pki.h"

namespace tallowmark::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
constexpr char kPin[] = "246810";
constexpr char16_t kSubjectKey[] = u"Bench Token";

// PinAnswer: a user interface that only answers the PIN.
class PinAnswer : public ui::UserInterface {
 public:
  ui::BoxAnswer Box(const ui::BoxRequest&) override { return ui::kAnswerOk; }
  int RunDialog(int, ui::DialogHandler&) override { return -1; }
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest&) override { return {}; }
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest&) override { return {}; }
  std::optional<ui::SecretText> Pin(const ui::PinRequest&) override {
    return ui::SecretText(std::string(kPin));
  }
};

struct BenchToken {
  std::optional<testing::ScopedProfile> profile;
  fs::path dir;
  bool ready = false;

  BenchToken() {
    if (::access(kModule, R_OK) != 0 || std::system("command -v pkcs11-tool >/dev/null") != 0)
      return;
    profile = testing::ScopedProfile::Create();
    if (!profile) return;
    std::string pattern = (fs::temp_directory_path() / "tallowmark-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    fs::create_directories(dir / "tokens");
    std::ofstream(dir / "softhsm2.conf") << "directories.tokendir = " << (dir / "tokens").string()
                                         << "/\nobjectstore.backend = file\nlog.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);
    Configure(kModule);

    testing::KeyPtr key = testing::CachedRsaKey(2048, 0);
    testing::CertSpec spec;
    spec.subject = testing::ParseNameSpec("C=CN, O=Bench, CN=Bench Token");
    std::optional<testing::Issued> issued = testing::MakeCertificate(spec, key.get(), nullptr);
    if (!issued || !testing::InstallCertificate("MY", *issued, true)) return;
    const fs::path key_pem = dir / "key.pem", cert_der = dir / "cert.der";
    if (!testing::WriteFileSecret(key_pem, testing::KeyPem(issued->key.get())) ||
        !testing::WriteFileSecret(cert_der, testing::CertDer(issued->cert.get()))) {
      return;
    }
    const std::string pin = kPin;
    const std::string commands[] = {
        "softhsm2-util --init-token --free --label bench --so-pin 13572468 --pin " + pin,
        "softhsm2-util --import " + key_pem.string() + " --token bench --label k --id 01 --pin " +
            pin,
        std::string("pkcs11-tool --module ") + kModule + " --token-label bench --login --pin " +
            pin + " --write-object " + cert_der.string() + " --type cert --id 01",
    };
    for (const std::string& command : commands) {
      if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return;
    }
    fs::remove(key_pem);
    ready = true;
  }
  ~BenchToken() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  // Configure: the settings file with "pkcs11Module" (empty: no tokens).
  void Configure(const std::string& module) const {
    std::ofstream(dir / "settings.reg") << "\"pkcs11Module\"=\"" << module << "\"\n";
    ::setenv("TALLOWMARK_SETTINGS", (dir / "settings.reg").c_str(), 1);
  }

  // The profile's certificate (first) and the token's (after it).
  CertContext Cert(bool on_token) const {
    Outcome<CertStore> my = CertStore::OpenSystem(u"MY", nullptr);
    if (!my) return {};
    CertContext profile_cert = my->FindBySubjectStr(kSubjectKey);
    return on_token ? my->FindBySubjectStr(kSubjectKey, profile_cert) : profile_cert;
  }
};

BenchToken& Token() {
  static BenchToken token;
  return token;
}

const std::vector<uint8_t>& Content() {
  static const std::vector<uint8_t> content(1024, 'c');
  return content;
}

// Signing with a logged-in session (the steady state of a control).
void Sign(benchmark::State& state, bool on_token) {
  BenchToken& token = Token();
  if (!token.ready) return state.SkipWithError("SoftHSM 2 or pkcs11-tool missing");
  token.Configure(kModule);
  const CertContext cert = token.Cert(on_token);
  if (cert.empty() || cert.OnToken() != on_token) return state.SkipWithError("no certificate");
  PinAnswer ui;
  KeySessions sessions;
  ScopedKeyUse scope({&ui, nullptr, &sessions, {}});
  std::vector<uint8_t> message;
  for (auto _ : state) {
    if (!SignMessage(message, cert, Content(), true)) return state.SkipWithError("sign failed");
  }
}
void BM_Sign1K_ProfileKey(benchmark::State& state) { Sign(state, false); }
void BM_Sign1K_TokenKey(benchmark::State& state) { Sign(state, true); }
BENCHMARK(BM_Sign1K_ProfileKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sign1K_TokenKey)->Unit(benchmark::kMillisecond);

// A control's first signing: store opening, certificate, login, signature.
void BM_FirstSignOfAControl_TokenKey(benchmark::State& state) {
  BenchToken& token = Token();
  if (!token.ready) return state.SkipWithError("SoftHSM 2 or pkcs11-tool missing");
  token.Configure(kModule);
  PinAnswer ui;
  std::vector<uint8_t> message;
  for (auto _ : state) {
    KeySessions sessions;
    ScopedKeyUse scope({&ui, nullptr, &sessions, {}});
    if (!SignMessage(message, token.Cert(true), Content(), true))
      return state.SkipWithError("sign failed");
  }
}
BENCHMARK(BM_FirstSignOfAControl_TokenKey)->Unit(benchmark::kMillisecond);

// Opening "MY" and finding a certificate, with the token module and without.
void OpenMy(benchmark::State& state, const std::string& module) {
  BenchToken& token = Token();
  if (!token.ready) return state.SkipWithError("SoftHSM 2 or pkcs11-tool missing");
  token.Configure(module);
  for (auto _ : state) {
    Outcome<CertStore> my = CertStore::OpenSystem(u"MY", nullptr);
    benchmark::DoNotOptimize(my->FindBySubjectStr(kSubjectKey));
  }
  state.counters["certificates"] =
      static_cast<double>(CertStore::OpenSystem(u"MY", nullptr)->size());
}
void BM_OpenMy_NoTokens(benchmark::State& state) { OpenMy(state, ""); }
// Nothing holds the module between openings: each one initialises SoftHSM
// (which reads its token folder) and finalises it again.
void BM_OpenMy_SoftHsm(benchmark::State& state) { OpenMy(state, kModule); }
// A control logged in to the token holds the module: only the reading of
// the token's objects is left.
void BM_OpenMy_SoftHsmHeldByAControl(benchmark::State& state) {
  BenchToken& token = Token();
  if (!token.ready) return state.SkipWithError("SoftHSM 2 or pkcs11-tool missing");
  token.Configure(kModule);
  PinAnswer ui;
  KeySessions sessions;
  ScopedKeyUse scope({&ui, nullptr, &sessions, {}});
  std::vector<uint8_t> message;
  if (!SignMessage(message, token.Cert(true), Content(), true))
    return state.SkipWithError("sign failed");
  OpenMy(state, kModule);
}
BENCHMARK(BM_OpenMy_NoTokens)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenMy_SoftHsm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenMy_SoftHsmHeldByAControl)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tallowmark::platform

BENCHMARK_MAIN();
