// The platform's cryptography at the sizes the control meets: stores of
// 10,000 certificates opened afresh by every operation, and 50 MB messages.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "testing/test_pki.h"

namespace tallowmark::platform {
namespace {

using testing::Bytes;

constexpr size_t kStoreSize = 10000;

// One profile for the whole run: the standard PKI, and "AddressBook" filled
// with kStoreSize certificates of distinct subjects.
struct BenchProfile {
  // Optional, so the profile can be created inside the constructor; it stays alive for the whole
  // run.
  std::optional<testing::ScopedProfile> profile;
  Bytes last_subject;

  BenchProfile() {
    profile = testing::ScopedProfile::CreateWithStandardPki();
    const testing::StandardPki* pki = testing::SharedStandardPki();
    // The standard PKI's CA issues every bench certificate, and one cached key serves them all.
    const testing::Issued& ca = pki->Find("ca")->issued;
    testing::KeyPtr key = testing::CachedRsaKey(1024, 0);
    std::vector<Bytes> ders;
    for (size_t i = 0; i < kStoreSize; ++i) {
      testing::CertSpec spec;
      // CN is unique per certificate, while OU cycles through 97 values.
      spec.subject = testing::ParseNameSpec("C=CN, O=Bench Org, OU=Unit " + std::to_string(i % 97) +
                                            ", CN=Person " + std::to_string(i));
      // The leading octet is 1 + i / 65536, never zero; i = 9999 gives 01 27 0F.
      spec.serial = {static_cast<uint8_t>(1 + i / 65536), static_cast<uint8_t>(i >> 8),
                     static_cast<uint8_t>(i)};
      auto issued = testing::MakeCertificate(spec, key.get(), &ca);
      ders.push_back(testing::CertDer(issued->cert.get()));
    }
    auto store = CertStore::OpenSystem(u"AddressBook", nullptr);
    // All certificates go in with one AddCertificates call; a failed setup aborts the run instead
    // of timing an incomplete store.
    if (!store || !store->AddCertificates(ders)) std::abort();
    // The subject DER of "Person 9999", the last certificate added, is what the exact-subject
    // search looks for.
    CertContext last = CertContext::FromDer(ders.back()).value_or({});
    last_subject.assign(last.subject_der().begin(), last.subject_der().end());
  }
};

// A function-local static, so the profile is built on the first call. Each benchmark makes that
// call before its timed loop, which keeps setup out of the measurements.
BenchProfile& Profile() {
  static BenchProfile profile;
  return profile;
}

// What a finder costs with a large store: a fresh open, then a find.
void BM_OpenAndFindBySubjectName(benchmark::State& state) {
  BenchProfile& profile = Profile();
  for (auto _ : state) {
    // The name's case differs from the one the store was filled under, and a hit is still
    // required, so this benchmark depends on the store name being matched without regard to case.
    auto store = CertStore::OpenSystem(u"AddressBOOK", nullptr);
    CertContext hit = store->FindBySubjectName(profile.last_subject);
    if (!hit) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_OpenAndFindBySubjectName)->Unit(benchmark::kMillisecond);

// The first open in a process, or the first after another process changed
// the store: the whole contents file is read and walked again.
void BM_OpenAfterChange(benchmark::State& state) {
  Profile();
  const std::string contents =
      std::string(std::getenv("TALLOWMARK_HOME")) + "/stores/addressbook/contents";
  for (auto _ : state) {
    // Pausing keeps the touch itself out of the measured time.
    state.PauseTiming();
    utimensat(AT_FDCWD, contents.c_str(), nullptr, 0);  // now: the file counts as changed
    state.ResumeTiming();
    auto store = CertStore::OpenSystem(u"AddressBook", nullptr);
    // Fewer than kStoreSize certificates means the open did not read the whole file.
    if (!store || store->size() < kStoreSize) state.SkipWithError("store not read");
  }
}
BENCHMARK(BM_OpenAfterChange)->Unit(benchmark::kMillisecond);

void BM_OpenAndFindBySubjectStr(benchmark::State& state) {
  Profile();
  for (auto _ : state) {
    auto store = CertStore::OpenSystem(u"AddressBOOK", nullptr);
    size_t hits = 0;
    // Passing the previous hit resumes the search after it, and the loop stops at the first empty
    // context; hits is kept only so the walk is not optimized away.
    for (CertContext c = store->FindBySubjectStr(u"person 99"); c;
         c = store->FindBySubjectStr(u"person 99", c)) {
      ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_OpenAndFindBySubjectStr)->Unit(benchmark::kMillisecond);

// The subject-parts finder builds the name text of every certificate.
void BM_OpenAndNameEveryCertificate(benchmark::State& state) {
  Profile();
  for (auto _ : state) {
    auto store = CertStore::OpenSystem(u"AddressBOOK", nullptr);
    size_t bytes = 0;
    // Enumerate({}) gives the first certificate, and Enumerate(c) gives the one after c.
    for (CertContext c = store->Enumerate({}); c; c = store->Enumerate(c)) {
      bytes += NameToStr(c.subject_der())->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_OpenAndNameEveryCertificate)->Unit(benchmark::kMillisecond);

const Bytes& LargeContent() {
  // 52,428,800 octets of 'q', made once and shared by the three message benchmarks.
  static const Bytes content(50 * 1024 * 1024, 'q');
  return content;
}

void BM_SignAttached50MB(benchmark::State& state) {
  Profile();
  auto my = CertStore::OpenSystem(u"MY", nullptr);
  CertContext alice = my->FindBySubjectStr(u"Alice");
  Bytes message;
  for (auto _ : state) {
    // With false, the message goes to VerifyAttachedMessage further on; the detached benchmark
    // signs with true, and the content is supplied separately at verification.
    if (!SignMessage(message, alice, LargeContent(), false)) state.SkipWithError("sign failed");
  }
  // Counts 52,428,800 bytes per iteration, so bytes_per_second reflects the content size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LargeContent().size()));
}
BENCHMARK(BM_SignAttached50MB)->Unit(benchmark::kMillisecond);

void BM_VerifyAttached50MB(benchmark::State& state) {
  Profile();
  auto my = CertStore::OpenSystem(u"MY", nullptr);
  CertContext alice = my->FindBySubjectStr(u"Alice");
  Bytes message, content;
  // Signed once before the loop, so only verification is timed.
  if (!SignMessage(message, alice, LargeContent(), false)) std::abort();
  for (auto _ : state) {
    // A fresh signer context each iteration, so no earlier result carries over.
    CertContext signer;
    if (!VerifyAttachedMessage(content, signer, message)) state.SkipWithError("verify failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LargeContent().size()));
}
BENCHMARK(BM_VerifyAttached50MB)->Unit(benchmark::kMillisecond);

void BM_VerifyDetached50MB(benchmark::State& state) {
  Profile();
  auto my = CertStore::OpenSystem(u"MY", nullptr);
  CertContext alice = my->FindBySubjectStr(u"Alice");
  Bytes message;
  if (!SignMessage(message, alice, LargeContent(), true)) std::abort();
  for (auto _ : state) {
    CertContext signer;
    if (!VerifyDetachedMessage(signer, message, LargeContent()))
      state.SkipWithError("verify failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LargeContent().size()));
}
BENCHMARK(BM_VerifyDetached50MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowmark::platform

BENCHMARK_MAIN();
