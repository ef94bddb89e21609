// Adding a file's certificates to a store: all in one write (what `store
// import` does) beside the anchor of one write per certificate.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace {

namespace fs = std::filesystem;
using tallowmark::platform::CertStore;
using tallowmark::platform::Outcome;

// Certificates: `count` small self-signed ones under one P-256 key.
const std::vector<std::vector<uint8_t>>& Certificates(size_t count) {
  // Built once per process and only ever grown, so callers must take just the first `count`
  // entries. Example: after the 1000 run, the 20000 run adds 19000 more and keeps the first 1000
  // unchanged; the one-write-each run at 1000 then reads `all[0..999]` of the larger cache.
  static std::vector<std::vector<uint8_t>> made;
  if (made.size() >= count) return made;
  // One key is generated per growing call, and every certificate added in that call is signed with
  // it.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  while (made.size() < count) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    // Serial is the index plus one, so serials run 1..count; with the CN "Bulk <index>" every
    // subject differs (index 0 gets serial 1 and "Bulk 0").
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(made.size() + 1));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Valid from now until 86400 * 365 = 31,536,000 seconds later.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string cn = "Bulk " + std::to_string(made.size());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Issuer is set to the subject name, and the certificate is signed below with its own key, so
    // it is self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    // `i2d_X509` with a null `*der` allocates the DER buffer and returns its length; it is copied
    // into the cache and then released with `OPENSSL_free`.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    made.emplace_back(der, der + length);
    OPENSSL_free(der);
  }
  return made;
}

// OpenCa: the fresh profile's "CA" store, or nothing when it cannot be
// opened (the run then reports the failure).
std::optional<CertStore> OpenCa() {
  // Both benchmarks construct a Profile first, which sets TALLOWMARK_HOME, so this opens the store
  // of that fresh profile.
  Outcome<CertStore> opened = CertStore::OpenSystemA("CA", nullptr);
  if (!opened) return std::nullopt;
  return std::move(opened).value();
}

// A fresh profile for each run; removed when the run ends.
class Profile {
 public:
  Profile() {
    // Unique per process and per Profile, e.g. pid 4242, third profile:
    // "tallowmark-store-bench-4242-2".
    path_ = fs::temp_directory_path() / ("tallowmark-store-bench-" + std::to_string(::getpid()) +
                                         "-" + std::to_string(counter_++));
    // Clears anything a past process with the same pid left at this path.
    fs::remove_all(path_);
    fs::create_directories(path_);
    // `replace` with owner_all gives mode 0700.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("TALLOWMARK_HOME", path_.c_str(), 1);
  }
  ~Profile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  // Shared by every Profile in the process and never reset, so no two profiles share a path.
  static inline int counter_ = 0;
  fs::path path_;
};

void BM_ImportInOneWrite(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const auto& all = Certificates(count);
  // Copied outside the timed loop so that only the first `count` cached certificates are passed to
  // AddCertificates.
  const std::vector<std::vector<uint8_t>> certs(all.begin(),
                                                all.begin() + static_cast<long>(count));
  for (auto _ : state) {
    // Profile creation and store opening run with the clock paused; only AddCertificates is timed.
    state.PauseTiming();
    Profile profile;
    std::optional<CertStore> store = OpenCa();
    state.ResumeTiming();
    if (!store || !store->AddCertificates(certs)) state.SkipWithError("import failed");
    state.PauseTiming();
    if (store->size() != count) state.SkipWithError("certificates missing");
    // The store is closed while paused, so its closing cost stays out of the measurement.
    store.reset();
    state.ResumeTiming();
  }
  state.counters["certificates"] = static_cast<double>(count);
}
// A fixed three iterations each for 1000 and 20000 certificates.
BENCHMARK(BM_ImportInOneWrite)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: one store write per certificate, as `store import` did.
void BM_ImportOneWriteEach(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const auto& all = Certificates(count);
  for (auto _ : state) {
    state.PauseTiming();
    Profile profile;
    std::optional<CertStore> store = OpenCa();
    state.ResumeTiming();
    // `&& store` ends the loop at once if the store could not be opened.
    for (size_t i = 0; i < count && store; ++i) {
      if (!store->AddCertificate(all[i])) state.SkipWithError("import failed");
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["certificates"] = static_cast<double>(count);
}
// Only the 1000-certificate size is run, with a single iteration.
BENCHMARK(BM_ImportOneWriteEach)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
