// Placeholder definitions so that code written against crypto.h links; the
// working implementation replaces them.
#include "platform/crypto.h"

#include "platform/last_error.h"

namespace tallowmark::platform {

struct CertEntry {};
struct CertStore::State {};

HandleCounts OpenHandles() { return {}; }

std::optional<Provider> Provider::Acquire(std::string_view, uint32_t, uint32_t) {
  SetLastError(error::kKeysetNotDefined);
  return std::nullopt;
}
std::optional<Provider> Provider::OpenExisting(std::string_view, uint32_t) {
  SetLastError(error::kKeysetNotDefined);
  return std::nullopt;
}
Provider::Provider(std::string name) : name_(std::move(name)), live_(true) {}
Provider::Provider(Provider&& other) noexcept = default;
Provider& Provider::operator=(Provider&& other) noexcept = default;
Provider::~Provider() = default;

CertContext::CertContext(const CertContext& other) = default;
CertContext& CertContext::operator=(const CertContext& other) = default;
CertContext::CertContext(CertContext&& other) noexcept = default;
CertContext& CertContext::operator=(CertContext&& other) noexcept = default;
CertContext::~CertContext() = default;
CertContext CertContext::FromDer(std::span<const uint8_t>) {
  SetLastError(error::kAsn1Error);
  return {};
}
std::span<const uint8_t> CertContext::der() const { return {}; }
std::span<const uint8_t> CertContext::subject_der() const { return {}; }
std::span<const uint8_t> CertContext::issuer_der() const { return {}; }
std::span<const uint8_t> CertContext::serial_le() const { return {}; }
std::vector<uint8_t> CertContext::serial_be() const { return {}; }
uint64_t CertContext::not_before() const { return 0; }
uint64_t CertContext::not_after() const { return 0; }
std::string CertContext::thumbprint() const { return {}; }
bool CertContext::HasPrivateKey() const { return false; }
const X509* CertContext::x509() const { return nullptr; }
bool CertContext::SameCertificate(const CertContext&) const { return false; }

std::optional<CertStore> CertStore::OpenSystem(std::u16string_view, const Provider*) {
  SetLastError(error::kFileNotFound);
  return std::nullopt;
}
std::optional<CertStore> CertStore::OpenSystemA(std::string_view, const Provider*) {
  SetLastError(error::kFileNotFound);
  return std::nullopt;
}
CertStore::CertStore(CertStore&& other) noexcept = default;
CertStore& CertStore::operator=(CertStore&& other) noexcept = default;
CertStore::~CertStore() = default;
CertContext CertStore::Enumerate(const CertContext&) const { return {}; }
size_t CertStore::size() const { return 0; }
CertContext CertStore::FindBySubjectName(std::span<const uint8_t>, const CertContext&) const { return {}; }
CertContext CertStore::FindBySubjectStr(std::u16string_view, const CertContext&) const { return {}; }
CertContext CertStore::FindByIssuerStr(std::u16string_view, const CertContext&) const { return {}; }
CertContext CertStore::FindByThumbprint(std::string_view) const { return {}; }
std::vector<std::vector<uint8_t>> CertStore::Crls() const { return {}; }
CertContext CertStore::AddCertificate(std::span<const uint8_t>) { return {}; }
bool CertStore::AddCrl(std::span<const uint8_t>) { return false; }
bool CertStore::RemoveCertificate(const CertContext&) { return false; }

bool StorePrivateKey(const CertContext&, const EVP_PKEY&) { return false; }
std::optional<std::string> NameToStr(std::span<const uint8_t>) { return std::nullopt; }
uint32_t NameToStrCount(std::span<const uint8_t>) { return 1; }
std::string GetSimpleDisplayName(const CertContext&, bool) { return {}; }
bool CompareIntegerBlob(std::span<const uint8_t>, std::span<const uint8_t>) { return false; }
bool FileTimeToSystemTime(uint64_t, SystemTime&) { return false; }

bool SignMessage(std::vector<uint8_t>&, const CertContext&, std::span<const uint8_t>, bool) { return false; }
bool VerifyAttachedMessage(std::vector<uint8_t>&, CertContext&, std::span<const uint8_t>) { return false; }
bool VerifyDetachedMessage(CertContext&, std::span<const uint8_t>, std::span<const uint8_t>) { return false; }
bool EncryptMessage(std::vector<uint8_t>&, const CertContext&, std::span<const uint8_t>) { return false; }
bool DecryptMessage(std::vector<uint8_t>&, CertContext&, const CertStore&, std::span<const uint8_t>) { return false; }
bool SignAndEncryptMessage(std::vector<uint8_t>&, const CertContext&, const CertContext&,
                           std::span<const uint8_t>) { return false; }
bool DecryptAndVerifyMessage(std::vector<uint8_t>&, CertContext&, CertContext&, const CertStore&,
                             std::span<const uint8_t>) { return false; }
bool HashMessage(std::vector<uint8_t>&, std::span<const uint8_t>) { return false; }

uint32_t VerifySubjectCertificate(const CertContext&, const CertContext&, uint32_t flags) { return flags; }
std::optional<CertChain> CertChain::Build(const CertContext&) { return std::nullopt; }
CertChain::CertChain(CertChain&& other) noexcept = default;
CertChain& CertChain::operator=(CertChain&& other) noexcept = default;
CertChain::~CertChain() = default;

}  // namespace tallowmark::platform
