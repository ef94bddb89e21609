// HasCertificate and FindCertBySubjectParts over personal stores of 100,
// 1,000 and 10,000 certificates. Every call opens the store afresh, as the
// methods do; the sought certificate is the last one of the store.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "certificates/cert_finders.h"
#include "control/control.h"
#include "platform/crypto.h"
#include "testing/test_pki.h"
#include "ui/scripted_ui.h"

namespace tallowmark {
namespace {

// CN numbers each certificate uniquely, while OU cycles through 37 values; for i = 99 the subject
// is "C=CN, O=Org, OU=Unit 25, CN=User 99".
std::string SubjectOf(int i) {
  return "C=CN, O=Org, OU=Unit " + std::to_string(i % 37) + ", CN=User " + std::to_string(i);
}

// A profile per store size, made once: TALLOWMARK_HOME/stores/my/contents
// written in one go in the platform's store format ("TMSTORE1", then 'C',
// a four-octet big-endian length and the DER per certificate).
class Profiles {
 public:
  static Profiles& Get() {
    static Profiles profiles;
    return profiles;
  }
  // Runs at static destruction and removes every built profile, ignoring any error.
  ~Profiles() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Use points TALLOWMARK_HOME at the profile with `count` certificates.
  bool Use(int count) {
    // Each store size is built at most once per process; later calls only repoint the environment
    // variable.
    auto it = homes_.find(count);
    if (it == homes_.end()) {
      const std::filesystem::path home = root_ / std::to_string(count);
      if (!Build(home, count)) return false;
      it = homes_.emplace(count, home).first;
    }
    ::setenv("TALLOWMARK_HOME", it->second.c_str(), 1);
    return true;
  }

 private:
  Profiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tallowmark-bench-XXXXXX").string();
    // mkdtemp creates the directory and rewrites the XXXXXX of pattern in place, so pattern then
    // holds the created directory's path.
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }

  bool Build(const std::filesystem::path& home, int count) {
    // One cached key signs the CA and every certificate, so building a store needs no further key
    // generation.
    testing::KeyPtr key = testing::CachedRsaKey(1024, 0);
    if (!key) return false;
    testing::CertSpec ca_spec;
    ca_spec.subject = testing::ParseNameSpec("C=CN, O=Bench CA");
    ca_spec.is_ca = true;
    std::optional<testing::Issued> ca = testing::MakeCertificate(ca_spec, key.get(), nullptr);
    if (!ca) return false;
    std::string bytes = "TMSTORE1";
    for (int i = 0; i < count; ++i) {
      testing::CertSpec spec;
      spec.subject = testing::ParseNameSpec(SubjectOf(i));
      // The serial is distinct for each i. For these sizes i >> 16 is 0, so the leading octet is
      // 0x10; for example, i = 9999 gives 10 27 0F.
      spec.serial = {static_cast<uint8_t>(0x10 | (i >> 16)), static_cast<uint8_t>(i >> 8),
                     static_cast<uint8_t>(i)};
      std::optional<testing::Issued> cert = testing::MakeCertificate(spec, key.get(), &*ca);
      if (!cert) return false;
      const testing::Bytes der = testing::CertDer(cert->cert.get());
      bytes.push_back('C');
      // The length goes out big-endian, most significant octet first: a 700-octet DER is written
      // 00 00 02 BC.
      for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>(der.size() >> shift));
      bytes.append(reinterpret_cast<const char*>(der.data()), der.size());
    }
    const std::filesystem::path dir = home / "stores" / "my";
    std::filesystem::create_directories(dir);
    // The directories, and then the contents file, are limited to their owner before the platform
    // opens the store.
    for (const auto& folder : {home, home / "stores", dir}) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    {
      std::ofstream out(dir / "contents", std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) return false;
    }
    std::filesystem::permissions(
        dir / "contents", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::setenv("TALLOWMARK_HOME", home.c_str(), 1);
    platform::Outcome<platform::CertStore> my = platform::CertStore::OpenSystem(u"MY", nullptr);
    return my && my->size() == static_cast<std::size_t>(count);
  }

  std::filesystem::path root_;
  std::map<int, std::filesystem::path> homes_;
};

void BM_HasCertificate(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!Profiles::Get().Use(count)) {
    state.SkipWithError("cannot build the profile");
    return;
  }
  ui::ScriptedUi ui({}, ui::UiTranscript());
  Control control(ui, "/nonexistent/settings.reg");
  // The last certificate's subject; for 100 certificates it is "C=CN, O=Org, OU=Unit 25, CN=User
  // 99".
  const Bstr dn = Bstr::FromUtf8(SubjectOf(count - 1));
  for (auto _ : state) {
    int32_t found = 0;
    control.HasCertificate(dn, found);
    if (found != 1) {
      state.SkipWithError("not found");
      return;
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_FindCertBySubjectParts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!Profiles::Get().Use(count)) {
    state.SkipWithError("cannot build the profile");
    return;
  }
  ui::ScriptedUi ui({}, ui::UiTranscript());
  // The parts are split by "|", the separator passed to the finder; no certificate has OU=Nowhere,
  // yet a hit is still required.
  const std::string parts = "CN=User " + std::to_string(count - 1) + "|OU=Nowhere";
  for (auto _ : state) {
    // Opened inside the loop, so each iteration includes the open.
    platform::Outcome<platform::CertStore> my = platform::CertStore::OpenSystem(u"MY", nullptr);
    const platform::CertStore* stores[] = {&*my};
    platform::CertContext found = certificates::FindCertBySubjectParts(ui, stores, parts, "|");
    if (found.empty()) {
      state.SkipWithError("not found");
      return;
    }
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK(BM_HasCertificate)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCertBySubjectParts)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowmark

BENCHMARK_MAIN();
