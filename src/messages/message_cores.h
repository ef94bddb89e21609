// Message cores: the functions that build and open PKCS #7 messages for the
// control's message methods, and what all of them share.
//
// Shared by every core:
//  - Providers. Signing and HasCertificate acquire the Enhanced provider,
//    enveloping and opening the Base provider; verification and hashing none.
//    The provider is passed to every store the core opens (and to the content
//    encryption of enveloping), nothing else.
//  - Stores. The current user's system stores, opened by OpenUserStore in the
//    order the operation names; the first that cannot be opened ends the core
//    with -10018.
//  - Clean-up. A core keeps everything it obtained in one CoreResources
//    holder, which releases certificates, then stores, then the provider, on
//    every path. Nothing cryptographic outlives a core call.
//  - One call. A core runs once and returns its output or its code
//    (CoreResult): the output is a text or content the core made in a
//    string of its own (reserved by the method for the output's bound when
//    the method hands it one) and gives back by move, so that nothing is
//    copied after the output is written. A failed core gives back no
//    output. A missing input is -10001 before anything else.
//  - Output bounds. Each core names the bound of its output (SignedSizeBound
//    of the content, or the message text's length). The method applies the
//    rules of the bound before the call (ReserveOutput, message_pattern.h):
//    a bound of INT32_MAX or more is -10000 with the method's text
//    (CheckOutputBound), and bound + 1 bytes that cannot be had are -10000
//    "没有可使用的内存空间" (VerifyToResult
//    applies the first rule only, its output being no larger than the
//    content; VerifyData makes no output). An output that outgrows its
//    bound grows its string.
//  - Codes are negative (control/errors.h). Cores never show a
//    message and never set the control's error text.
//  - Descriptions. A core given CertDescription pointers fills them with
//    DescribeCert after a successful operation; a failure there does not
//    change the core's result.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certificates/cert_names.h"
#include "control/errors.h"
#include "platform/crypto.h"
#include "text/text_buffers.h"
#include "ui/ui.h"

namespace tallowmark::messages {

// ---------------------------------------------------------------------------
// Providers and stores

// Store names as the cores pass them (the platform ignores case).
inline constexpr std::u16string_view kStoreMy = u"MY";
inline constexpr std::u16string_view kStoreCa = u"CA";
inline constexpr std::u16string_view kStoreRoot = u"ROOT";
inline constexpr std::u16string_view kStoreAddressBook = u"AddressBOOK";

// AcquireProvider acquires the named RSA provider (platform::kEnhancedProvider
// or platform::kBaseProvider) on the user's default key set. It first asks
// for a new key set; when that set exists already, it opens the existing one
// as it is (nothing deleted, replaced or changed).
//   out_provider receives the provider, or stays empty when acquisition
//                failed for another reason: the operation then goes on
//                without a provider.
// Returns 0, or -10019 when the key set exists but cannot be opened.
[[nodiscard]] int32_t AcquireProvider(std::string_view provider_name,
                                      std::optional<platform::Provider>& out_provider);

// OpenUserStore opens the current user's system store `name` with `provider`
// (borrowed, may be null). nullopt when it cannot be opened.
[[nodiscard]] std::optional<platform::CertStore> OpenUserStore(const platform::Provider* provider,
                                                               std::u16string_view name);

// CoreResources: what one core call obtained. Destruction (or Release)
// releases every certificate, then closes every store, then releases the
// provider, on success and on every failure.
class CoreResources {
 public:
  CoreResources() = default;
  CoreResources(const CoreResources&) = delete;
  CoreResources& operator=(const CoreResources&) = delete;
  ~CoreResources() { Release(); }

  // AcquireProvider: as the free function, keeping the provider here.
  [[nodiscard]] int32_t AcquireProvider(std::string_view provider_name);
  // provider: the held provider, or null (none acquired, or going on without).
  const platform::Provider* provider() const { return provider_ ? &*provider_ : nullptr; }

  // OpenStores opens `names` in order with the held provider and appends
  // them to stores(). Returns 0, or -10018 at the first store that cannot be
  // opened (those opened before stay held and are closed by the clean-up).
  [[nodiscard]] int32_t OpenStores(std::initializer_list<std::u16string_view> names);
  // Open: AcquireProvider, then OpenStores: what every core does first.
  // Returns 0 or the first of the two that fails.
  [[nodiscard]] int32_t Open(std::string_view provider_name,
                             std::initializer_list<std::u16string_view> names);

  // stores(): the open stores in opening order, as a finder's store list;
  // valid until Release.
  std::span<const platform::CertStore* const> stores() const { return store_list_; }
  // Stores(first, count): a part of that list, e.g. the recipient stores.
  // Cut to what is open.
  std::span<const platform::CertStore* const> Stores(std::size_t first, std::size_t count) const;

  // Keep holds a certificate so that the clean-up releases it, and returns
  // the held reference (valid until Release). An empty context is kept too.
  const platform::CertContext& Keep(platform::CertContext cert);

  // Release: certificates, then stores, then the provider. Idempotent.
  void Release();

 private:
  std::optional<platform::Provider> provider_;
  std::deque<platform::CertStore> stores_;  // a deque: pointers stay valid
  std::vector<const platform::CertStore*> store_list_;
  std::deque<platform::CertContext> certs_;
};

// ---------------------------------------------------------------------------
// Output

// CoreFailure: a core's negative code on its way into a CoreResult.
struct CoreFailure {
  int32_t code;
};

// CoreResult: what a core hands back: its output, or the code that says
// why it failed (then no output).
class [[nodiscard]] CoreResult {
 public:
  CoreResult(std::string output)  // NOLINT(google-explicit-constructor)
      : output_(std::move(output)) {}
  CoreResult(CoreFailure failure) : code_(failure.code) {}  // NOLINT(google-explicit-constructor)

  // True for success.
  explicit operator bool() const { return code_ == 0; }
  // code: the failure's code; 0 after success.
  int32_t code() const { return code_; }
  // output: the output of a successful core (empty after a failure).
  std::string& output() & { return output_; }
  std::string&& output() && { return std::move(output_); }

 private:
  std::string output_;
  int32_t code_ = 0;
};

// SignedSizeBound: the output bound of the signing, enveloping and hashing
// cores for n content bytes: q = (n + 2000) / 3, 4q + q/16 + 1004, in
// unsigned 32-bit arithmetic.
uint32_t SignedSizeBound(uint32_t n);

// CheckOutputBound: 0 when bound + 1 bytes can be asked for; -10000 for a
// bound of INT32_MAX or more (no buffer that large can be allocated).
[[nodiscard]] int32_t CheckOutputBound(uint64_t bound);

// ---------------------------------------------------------------------------
// Platform errors

// MapMessageError turns the error value of a failed platform message call
// into a core's code: `missing_key_value` (no key property for signing,
// enveloping and verification; no decrypt certificate for the opening calls)
// gives -10015, the ASN.1 error -10007, a bad signature -10010, anything
// else `other_code`.
int32_t MapMessageError(uint32_t error_value, uint32_t missing_key_value, int32_t other_code);

// ---------------------------------------------------------------------------
// The personal store

// FindInPersonalStore: 1 when the user's "MY" store holds a certificate
// whose encoded subject name equals the DN's bytes or whose subject text
// equals NormalizeDnText(dn) (FindCertBySubjectName, then
// FindCertBySubjectDn); 0 when none does or no DN is given; -10019 when the
// provider cannot be had; -10018 when the store cannot be opened. Releases
// everything before it returns.
int32_t FindInPersonalStore(std::optional<std::string_view> dn);

// ===========================================================================
// Message cores (signing, verification, enveloping, opening, hashing,
// issuer-bound signing) are declared below this line by their own unit.
// ===========================================================================

// Mode of the signing cores: kDetachedSignature leaves the content out of
// the message; every other value makes an attached signature.
inline constexpr int32_t kDetachedSignature = 1;
inline constexpr int32_t kAttachedSignature = 0;

// Common arguments of the cores below:
//   ui           answers the certificate dialogs.
//   data / text  borrowed input; a null data() is a missing input (-10001).
//   reserved     an empty string whose capacity the method reserved for
//                the output's bound (see Output bounds above): the core
//                writes its output into it and returns it. An empty one
//                serves too; it then grows as the output is written.
//   *description filled by DescribeCert after success, when not null.
// Every core releases what it obtained before it returns and lets no
// exception escape.

// SignMessageCore: PKCS #7 signed data over `data` (SHA-1, the signer's
// certificate included, no attributes), attached or detached by `mode`, as
// line-broken Base64. The signer is FindCertBySubjectParts(dn, delimiter)
// over "MY", or chosen from all of "MY" when there is no DN. Output bound:
// SignedSizeBound(data.size()). Codes: -10001, -10019,
// -10018, -10005, -10015, -10007, -10010, the platform's error value for
// any other signing failure (-10020 when the platform left none), -10000,
// -10003.
CoreResult SignMessageCore(ui::UserInterface& ui, std::span<const uint8_t> data, int32_t mode,
                           std::optional<std::string_view> dn, std::string_view delimiter,
                           std::string reserved, certificates::CertDescription* signer_description);

// The checks of CheckSignerCertificate, as bits.
inline constexpr uint32_t kCheckRevocationBit = 1;
inline constexpr uint32_t kCheckIssuerSignatureBit = 2;
inline constexpr uint32_t kCheckValidityBit = 4;
inline constexpr uint32_t kCheckChainBit = 8;
inline constexpr uint32_t kAllSignerChecks = 15;

// CheckSignerCertificate finds the signer's issuer by exact encoded name in
// "CA", else "Root" (-10014 when neither holds it), then checks, in this
// order and as far as `checks` asks: the signer's signature under the
// issuer's key (-10017), its validity period (-10011), the issuer's CRL
// (-10012; no CRL passes), the chain and the base chain policy, expiry and
// validity nesting tolerated (-10013). Returns 0 or the first failing code.
// The signer stays with the caller; everything opened here is released.
[[nodiscard]] int32_t CheckSignerCertificate(const platform::CertContext& signer, uint32_t checks);

// What VerifyMessageCore does with the content of an attached message.
enum class AttachedContent {
  kCopyOut,    // it is the output (VerifyToResult)
  kMustMatch,  // it must equal the detached content given (VerifyData): a
               // different content is -10010; the output is empty
};

// VerifyMessageCore verifies a line-broken Base64 signed message: first as
// attached, else as detached over `detached_content` (empty: -10001), then
// checks the signer (CheckSignerCertificate, all checks). With kCopyOut the
// output is the content the signature covers: the attached content, or
// `detached_content` after a detached signature. Codes: -10001, -10002,
// -10000, -10007, -10010, -10015, -10021, -10009, and
// CheckSignerCertificate's.
// `text_owner`, when given, is the string `text` views: it is released as
// soon as the message is decoded, so that a large text and the platform's
// copies of the message are not held at the same time.
CoreResult VerifyMessageCore(std::span<const uint8_t> text,
                             std::span<const uint8_t> detached_content, AttachedContent attached,
                             certificates::CertDescription* signer_description,
                             std::string* text_owner = nullptr);

// EnvelopeMessageCore: PKCS #7 enveloped data (RC4) of `data` for one
// recipient from "CA", "ROOT", "AddressBOOK" (by DN parts, or chosen from
// all three when there is no DN), as line-broken Base64, with the Base
// provider. Output bound: SignedSizeBound. Codes: -10001, -10019, -10018,
// -10005, -10015, -10007, -10010, -10022, -10000, -10003. A caller that
// discards `data` after the call says so with `data_given_up`: its memory
// is then given back once it is encrypted. `*out_platform_error`, when
// given, receives the platform's error value when the enveloping itself
// failed (e.g. kBadAlgorithm for a recipient key that is not RSA) and is
// left as it was otherwise.
CoreResult EnvelopeMessageCore(ui::UserInterface& ui, std::span<const uint8_t> data,
                               std::optional<std::string_view> dn, std::string_view delimiter,
                               std::string reserved,
                               certificates::CertDescription* recipient_description,
                               bool data_given_up = false, uint32_t* out_platform_error = nullptr);

// OpenEnvelopeCore opens a line-broken Base64 enveloped message with a key
// of "MY"; the content is the output, the key-exchange certificate goes to
// the description. Output bound: the text length. Codes: -10001, -10002, -10000,
// -10019, -10018, -10015, -10007, -10010, -10023. A caller that gives the
// text up passes its owner: the text is released once it is decoded.
CoreResult OpenEnvelopeCore(std::span<const uint8_t> text, std::string reserved,
                            certificates::CertDescription* exchange_description,
                            std::string* text_owner = nullptr);

// SignAndEnvelopeCore signs `data` (signer from "MY") and envelopes it for a
// recipient from "CA", "ROOT", "AddressBOOK", signer chosen first, all with
// the Base provider. Output bound: SignedSizeBound. Codes and
// `*out_platform_error`: those of EnvelopeMessageCore.
CoreResult SignAndEnvelopeCore(ui::UserInterface& ui, std::span<const uint8_t> data,
                               std::optional<std::string_view> sign_dn,
                               std::optional<std::string_view> crypt_dn, std::string_view delimiter,
                               std::string reserved,
                               certificates::CertDescription* signer_description,
                               certificates::CertDescription* recipient_description,
                               uint32_t* out_platform_error = nullptr);

// OpenAndVerifyCore opens a signed-and-enveloped message with a key of "MY",
// verifies the inner signature and checks the signer
// (CheckSignerCertificate). Output bound: the text length. Codes: those of
// OpenEnvelopeCore and of CheckSignerCertificate.
CoreResult OpenAndVerifyCore(std::span<const uint8_t> text, std::string reserved,
                             certificates::CertDescription* signer_description,
                             certificates::CertDescription* exchange_description);

// HashMessageCore: PKCS #7 digested data (SHA-1, content included) of
// `data` as line-broken Base64. Output bound: SignedSizeBound. Codes: -10001,
// -10023, -10000, -10003.
CoreResult HashMessageCore(std::span<const uint8_t> data, std::string reserved);

// The configuration issuer of the issuer-bound signing methods.
inline constexpr std::string_view kConfigIssuerDn = "O=Vellumhold, OU=config, CN=KVRM";

// SignByIssuerCore is SignMessageCore with the signer found by
// FindCertBySerialAndIssuer(serial_list, issuer_dn, fallback_to_full_list)
// over "MY" (and, when that finds none and the calling control's
// `fallback_to_full_list` is set, chosen from all of "MY"); a signing
// failure outside the mapping is -10020. Without a serial list it finds
// nothing but the full-list choice, when `fallback_to_full_list` allows it
// (the methods call SignMessageCore then).
CoreResult SignByIssuerCore(ui::UserInterface& ui, std::span<const uint8_t> data, int32_t mode,
                            std::optional<std::string_view> serial_list, std::string_view issuer_dn,
                            int32_t& fallback_to_full_list, std::string reserved,
                            certificates::CertDescription* signer_description);

}  // namespace tallowmark::messages
