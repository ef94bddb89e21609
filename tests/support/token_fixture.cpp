/*
 * Sets up each token test in private folders and restores everything it changed. SetUp gets the
 * shared PKI and a scoped profile, makes a token folder with its own SoftHSM configuration and
 * settings file, and points environment variables at them through SetEnv. SetEnv remembers each
 * variable's value from before the test, so TearDown can put it back. MakeSoftHsmToken or
 * UseFakeModule then load TokenIdentity's key and certificate into a SoftHSM token or into the
 * fake module's files, while PinUi adds queued PIN answers to FakeUi.
 */
#include "support/token_fixture.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace tallowmark::testing {

namespace fs = std::filesystem;

std::optional<ui::SecretText> PinUi::Pin(const ui::PinRequest& request) {
  requests_.push_back(request);
  if (pins_.empty()) return std::nullopt;
  std::optional<std::string> pin = std::move(pins_.front());
  pins_.pop_front();
  // A queued nullopt cancels, just as an empty queue does; the request was recorded either way.
  if (!pin) return std::nullopt;
  return ui::SecretText(std::move(*pin));
}

void TokenTest::SetEnv(const char* name, const std::string& value) {
  // Only the first change to a name saves the old value, so however often a test sets it
  // (SetModule runs in SetUp and again later), TearDown restores the value from before the test.
  if (saved_env_.find(name) == saved_env_.end()) {
    const char* old = std::getenv(name);
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name, value.c_str(), 1);
}

void TokenTest::SetUp() {
  pki_ = testing::SharedStandardPki();
  ASSERT_NE(pki_, nullptr);
  profile_ = testing::ScopedProfile::CreateWithStandardPki();
  ASSERT_TRUE(profile_.has_value());
  std::string pattern = (fs::temp_directory_path() / "tallowmark-token-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  token_dir_ = pattern;
  // No token of the machine's may come in: a SoftHSM configuration of this
  // test's own (its token folder empty until a test makes a token), and a
  // settings file of this test's own.
  fs::create_directories(token_dir_ / "tokens");
  {
    std::ofstream conf(token_dir_ / "softhsm2.conf");
    conf << "directories.tokendir = " << (token_dir_ / "tokens").string() << "/\n"
         << "objectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
  }
  SetEnv("SOFTHSM2_CONF", (token_dir_ / "softhsm2.conf").string());
  // Runs after the token folder exists, since the settings file is written into it.
  SetModule(std::nullopt);
}

void TokenTest::TearDown() {
  // The environment is put back first, then the profile, then the folder.
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  profile_.reset();
  std::error_code ignored;
  // An empty token_dir_ means SetUp stopped before mkdtemp, so there is nothing to remove.
  if (!token_dir_.empty()) fs::remove_all(token_dir_, ignored);
}

bool TokenTest::SoftHsmAvailable() {
  // && stops at the first missing piece, so no shell is started when the module file is
  // unreadable.
  return ::access(kSoftHsmModule, R_OK) == 0 && Run("command -v softhsm2-util").status == 0 &&
         Run("command -v pkcs11-tool").status == 0;
}

const testing::Issued& TokenTest::TokenIdentity() {
  // Built on first use and cached for the rest of the test; without a "ca" member, the certificate
  // is made with a null issuer.
  if (!identity_) {
    testing::KeyPtr key = testing::CachedRsaKey(2048, 9);
    const testing::PkiMember* ca = pki_->Find("ca");
    testing::CertSpec spec;
    spec.subject = testing::ParseNameSpec(kTokenSubject);
    spec.serial = {0x30, 0x01};
    identity_ = testing::MakeCertificate(spec, key.get(), ca ? &ca->issued : nullptr);
  }
  return *identity_;
}

fs::path TokenTest::WriteTemp(std::string_view name, std::span<const uint8_t> bytes) const {
  const fs::path path = token_dir_ / name;
  // A write failure is recorded as a non-fatal test failure, and the path is still returned.
  EXPECT_TRUE(testing::WriteFileSecret(path, bytes));
  return path;
}

void TokenTest::SetModule(const std::optional<std::string>& module) {
  const fs::path settings = token_dir_ / "CtlSettings.reg";
  // Truncation rewrites the whole file on each call; for example, "/m.so" gives a [settings] line
  // followed by "pkcs11Module"="/m.so".
  std::ofstream out(settings, std::ios::trunc);
  out << "[settings]\n";
  if (module) out << "\"pkcs11Module\"=\"" << *module << "\"\n";
  out.close();
  SetEnv("TALLOWMARK_SETTINGS", settings.string());
}

bool TokenTest::MakeSoftHsmToken(std::string_view pin_text, const testing::Issued* other) {
  const testing::Issued& identity = other != nullptr ? *other : TokenIdentity();
  const std::string key_pem = testing::KeyPem(identity.key.get());
  const fs::path key_path = token_dir_ / "key.pem";
  const fs::path cert_path = WriteTemp("cert.der", testing::CertDer(identity.cert.get()));
  if (!testing::WriteFileSecret(key_path, key_pem)) return false;
  const std::string dir = token_dir_.string();
  const std::string pin(pin_text);
  // These run in order: create the token, import the key, then write the certificate with the same
  // id as the key. Each later step uses the token label and PIN set by the first.
  const std::string commands[] = {
      "softhsm2-util --init-token --free --label '" + std::string(kTokenLabel) +
          "' --so-pin 97531864 --pin " + pin,
      "softhsm2-util --import '" + key_path.string() + "' --token '" + kTokenLabel +
          "' --label 'Tina key' --id 7a01 --pin " + pin,
      std::string("pkcs11-tool --module ") + kSoftHsmModule + " --token-label '" + kTokenLabel +
          "' --login --pin " + pin + " --write-object '" + cert_path.string() +
          "' --type cert --id 7a01 --label 'Tina cert'",
  };
  bool ok = true;
  for (const std::string& command : commands) {
    const RunResult result = Run(command);
    // Stops at the first failing command and adds its combined output to the test's failure.
    if (result.status != 0) {
      ADD_FAILURE() << "token set-up failed: " << result.output;
      ok = false;
      break;
    }
  }
  std::error_code ignored;
  // The plain key file is removed whether or not the token was made.
  fs::remove(key_path, ignored);
  return ok;
}

void TokenTest::UseFakeModule(std::string_view mode) {
  const testing::Issued& identity = TokenIdentity();
  unsigned char* der = nullptr;
  // With *der null, i2d_PrivateKey allocates the DER buffer itself; OPENSSL_clear_free below wipes
  // it before freeing it.
  const int length = i2d_PrivateKey(identity.key.get(), &der);
  ASSERT_GT(length, 0);
  const fs::path key =
      WriteTemp("fake-key.der", std::span<const uint8_t>(der, static_cast<size_t>(length)));
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  const fs::path cert = WriteTemp("fake-cert.der", testing::CertDer(identity.cert.get()));
  SetEnv("FAKE_P11_CERT", cert.string());
  SetEnv("FAKE_P11_KEY", key.string());
  SetEnv("FAKE_P11_PIN", kPin);
  SetEnv("FAKE_P11_MODE", std::string(mode));
  // The FAKE_P11 variables were set through SetEnv, so TearDown restores them too.
  SetModule(std::string(TALLOWMARK_FAKE_PKCS11));
}

TokenTest::RunResult TokenTest::Run(const std::string& command) {
  RunResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<fs::path> TokenTest::FilesContaining(const fs::path& dir, std::string_view needle) {
  std::vector<fs::path> out;
  std::error_code error;
  // Iteration stops at the first error and returns the matches found so far; each regular file is
  // read whole into memory.
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) out.push_back(it->path());
  }
  return out;
}

}  // namespace tallowmark::testing
