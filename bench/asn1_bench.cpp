// The own library's RSA public-key operation, SHA-1 and SHA-2 next to OpenSSL's,
// on the same key and the same buffers in the same run.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "asn1/bignum_rsa.h"
#include "asn1/sha1.h"
#include "asn1/sha2.h"

namespace {

using namespace tallowmark::asn1;

// Deleters that let std::unique_ptr release each OpenSSL object with its own free function when
// the owning scope ends.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using UniquePkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// One key of the given size with e = 65537 and a PKCS #1 type 1 signature
// block made with it, shared by both RSA benchmarks of that size.
struct Fixture {
  UniquePkey pkey;
  // The modulus and exponent copied into the own library's number type, so both implementations
  // compute with identical values.
  BigNum n, e;
  std::vector<uint8_t> signature;

  explicit Fixture(size_t bits) {
    pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits));
    if (!pkey) std::abort();
    BIGNUM* raw_n = nullptr;
    BIGNUM* raw_e = nullptr;
    // Each call allocates a fresh BIGNUM that the caller must free; the unique_ptrs on the next
    // line take that ownership.
    EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &raw_n);
    EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &raw_e);
    std::unique_ptr<BIGNUM, BnFree> bn_n(raw_n), bn_e(raw_e);
    // BN_bn2bin writes big-endian octets with no leading zeros, so BN_num_bytes sizes the buffer
    // exactly: a 2048-bit modulus gives 256 octets, and e = 65537 gives the three octets 01 00 01.
    std::vector<uint8_t> octets(static_cast<size_t>(BN_num_bytes(raw_n)));
    BN_bn2bin(raw_n, octets.data());
    if (BnFromOctets(n, octets) < 0) std::abort();
    // The buffer is reused; shrinking it to the exponent's length keeps leftover modulus octets
    // out of what BnFromOctets reads.
    octets.resize(static_cast<size_t>(BN_num_bytes(raw_e)));
    BN_bn2bin(raw_e, octets.data());
    if (BnFromOctets(e, octets) < 0) std::abort();

    // Twenty fixed octets, the size of a SHA-1 digest; only their length matters, because both
    // benchmarks expect exactly 20 recovered octets.
    const uint8_t digest[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    UniquePkeyCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    // No digest is set on the context, so with PKCS #1 padding the 20 octets are padded and signed
    // as they are, and recovering the signature yields them back.
    EVP_PKEY_sign_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    // The signature is as long as the modulus, 256 octets for 2048 bits; EVP_PKEY_sign overwrites
    // len with the length written, and the resize after it applies that.
    size_t len = bits / 8;
    signature.resize(len);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &len, digest, sizeof digest) != 1) std::abort();
    signature.resize(len);
  }
};

// Keeps one Fixture per modulus size, created on first request and kept for the process. Key
// generation therefore runs once and before any timed loop, and the own and OpenSSL runs of one
// size share a key.
Fixture& Shared(int64_t bits) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& fixture = fixtures[bits];
  if (!fixture) fixture = std::make_unique<Fixture>(static_cast<size_t>(bits));
  return *fixture;
}

// The argument is the modulus size in bits; the 2048- and 4096-bit runs
// are the ones today's certificates bring to the older methods.
void BM_RsaPublicOp_Own(benchmark::State& state) {
  Fixture& f = Shared(state.range(0));
  // Sized for the largest modulus the own code accepts, so one buffer serves every size.
  std::array<uint8_t, kRsaMaxModulusOctets> out{};
  for (auto _ : state) {
    // Any result other than 20, the length of the signed digest, is reported as a failure.
    const int r = RsaPublicOp(f.signature, f.n, f.e, out);
    if (r != 20) state.SkipWithError("public operation failed");
    benchmark::DoNotOptimize(out);
  }
  // One item per public operation, so items_per_second reads as operations per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaPublicOp_Own)->Arg(1024)->Arg(2048)->Arg(4096);

void BM_RsaPublicOp_OpenSsl(benchmark::State& state) {
  Fixture& f = Shared(state.range(0));
  // The context is set up once outside the loop, so only the recovery itself is timed.
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new(f.pkey.get(), nullptr));
  EVP_PKEY_verify_recover_init(ctx.get());
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  std::array<uint8_t, kRsaMaxModulusOctets> out{};
  for (auto _ : state) {
    // Reset each iteration, because EVP_PKEY_verify_recover reads it as the buffer's room and
    // replaces it with the recovered length.
    size_t len = out.size();
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, f.signature.data(),
                                f.signature.size()) != 1 ||
        len != 20) {
      state.SkipWithError("public operation failed");
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RsaPublicOp_OpenSsl)->Arg(1024)->Arg(2048)->Arg(4096);

// One random buffer shared by every digest benchmark. It only grows, refilling all of its octets
// from RAND_bytes when it does, and smaller requests read its prefix. After a 64 MiB request, a
// later 1 MiB run hashes the first 1,048,576 octets of that refill.
std::vector<uint8_t>& Buffer(size_t size) {
  static std::vector<uint8_t> buffer;
  if (buffer.size() < size) {
    buffer.resize(size);
    RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
  }
  return buffer;
}

void BM_Sha1_Own(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::span<const uint8_t> data(Buffer(size).data(), size);
  std::array<uint8_t, 20> out{};
  for (auto _ : state) {
    // A fresh context per iteration, so each iteration times a complete init, update and final
    // over the whole message.
    Sha1Context ctx;
    Sha1Init(ctx);
    Sha1Update(ctx, data);
    Sha1Final(out, ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_Sha1_Own)->Arg(1 << 20)->Arg(64 << 20);

void BM_Sha1_OpenSsl(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const uint8_t* data = Buffer(size).data();
  std::array<uint8_t, 20> out{};
  for (auto _ : state) {
    unsigned int len = 0;
    // One-shot digest with OpenSSL's default implementation; the written length is not checked.
    EVP_Digest(data, size, out.data(), &len, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_Sha1_OpenSsl)->Arg(1 << 20)->Arg(64 << 20);

// The portable compression alone, for processors without the SHA instructions.
void BM_Sha1_OwnPortableBlocks(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::span<const uint8_t> data(Buffer(size).data(), size);
  for (auto _ : state) {
    // SHA-1's standard initial state, reset each iteration so every pass starts alike; 1 MiB is
    // 16,384 whole 64-octet blocks, so no padding or final step is needed.
    std::array<uint32_t, 5> s = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    Sha1BlocksPortable(s, data);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_Sha1_OwnPortableBlocks)->Arg(1 << 20);

// SHA-256 and SHA-512 (the two compressions the own digests have) beside
// OpenSSL's on the same buffer.
template <auto Init, auto Update, auto Final, typename Context, size_t kOctets>
void BM_Sha2_Own(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::span<const uint8_t> data(Buffer(size).data(), size);
  std::array<uint8_t, kOctets> out{};
  for (auto _ : state) {
    Context ctx;
    Init(ctx);
    Update(ctx, data);
    Final(out, ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_Sha2_Own<Sha256Init, Sha256Update, Sha256Final, Sha256Context, kSha256DigestOctets>)
    ->Name("BM_Sha256_Own")
    ->Arg(1 << 20);
BENCHMARK(BM_Sha2_Own<Sha512Init, Sha512Update, Sha512Final, Sha512Context, kSha512DigestOctets>)
    ->Name("BM_Sha512_Own")
    ->Arg(1 << 20);

void BM_Sha2_OpenSsl(benchmark::State& state, const EVP_MD* md) {
  const size_t size = static_cast<size_t>(state.range(0));
  const uint8_t* data = Buffer(size).data();
  // EVP_MAX_MD_SIZE holds any OpenSSL digest, so one buffer serves both SHA-256 and SHA-512.
  std::array<uint8_t, EVP_MAX_MD_SIZE> out{};
  for (auto _ : state) {
    unsigned int len = 0;
    EVP_Digest(data, size, out.data(), &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
// BENCHMARK_CAPTURE passes the digest method as the extra argument and adds the label to the
// benchmark's name.
BENCHMARK_CAPTURE(BM_Sha2_OpenSsl, Sha256, EVP_sha256())->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Sha2_OpenSsl, Sha512, EVP_sha512())->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
