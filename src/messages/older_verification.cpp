// The older verification methods: VerifyAttachedSignature for the older
// single-line (and possibly compressed) signatures, and the two methods that
// verify storedSignature, which nothing ever fills.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "asn1/blob_compression.h"
#include "asn1/signed_data.h"
#include "control/control.h"
#include "control/errors.h"
#include "control/user_messages.h"
#include "files/files.h"
#include "messages/message_pattern.h"
#include "platform/crypto.h"
#include "platform/error_values.h"
#include "text/base64.h"

using tallowmark::files::PlaintextSave;
using tallowmark::files::PlaintextSaveFailureText;
using tallowmark::files::SavePlaintextWithDialog;

namespace tallowmark::messages {
namespace {

// PlainBase64 is the single-line Base64 text of `bytes` in a block of
// size * 4 / 3 + 8 bytes; nullopt when it cannot be made.
std::optional<MbText> PlainBase64(std::span<const uint8_t> bytes) {
  std::string text(static_cast<std::size_t>(EncodedPlainCapacity(bytes.size())), '\0');
  const int32_t written =
      EncodeBase64Plain(bytes, {reinterpret_cast<uint8_t*>(text.data()), text.size()});
  if (written < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(written));
  return MbText::FromBytes(text);
}

// FindIssuer looks for the first certificate whose subject contains the
// issuer name, in "CA" and then in "Root". Returns 0 with the certificate,
// -4 when "Root" cannot be opened, -6 when neither store holds it.
int32_t FindIssuer(std::u16string_view issuer_name, platform::CertContext& out_issuer) {
  if (platform::Outcome<platform::CertStore> ca = platform::CertStore::OpenSystem(u"CA", nullptr)) {
    out_issuer = ca->FindBySubjectStr(issuer_name);
    if (out_issuer) return 0;
  }
  platform::Outcome<platform::CertStore> root = platform::CertStore::OpenSystem(u"Root", nullptr);
  if (!root) return code::kRootStoreNotOpened;
  out_issuer = root->FindBySubjectStr(issuer_name);
  return out_issuer ? 0 : code::kIssuerNotInStores;
}

int32_t VerifyAttached(ControlState& control, const Bstr& message, int32_t save) {
  std::optional<std::string> converted = OptionalMessageText(message);
  if (!converted) return code::kNoSourceData;
  const MbText text = MbText::FromString(std::move(*converted));

  // The decoded message is never longer than its text.
  std::vector<uint8_t> blob(text.size());
  const int32_t length = DecodeBase64Plain(text.Bytes(), blob);
  blob.resize(static_cast<std::size_t>(std::max(length, 0)));
  asn1::DecompressBlob(blob);

  std::vector<uint8_t> content;
  platform::CertContext signer;
  if (const platform::Outcome<> verified = platform::VerifyAttachedMessage(content, signer, blob);
      !verified) {
    ShowPlatformError(control, "验证Attached方式签名", verified.error());
    return code::kSignatureCheckFailed;
  }

  std::array<char, asn1::kDnTextOctets> dn_text{};
  std::array<char, asn1::kIssuerNameOctets> issuer_name{};
  if (asn1::ReadBlobSigner(blob, dn_text, issuer_name) < 0) return code::kSignerNotReadable;
  control.signerName = MbToWide(std::string_view(dn_text.data(), dn_text.size()));

  platform::CertContext issuer;
  const Bstr issuer_wide = MbToWide(std::string_view(issuer_name.data(), issuer_name.size()));
  if (const int32_t found = FindIssuer(issuer_wide.View(), issuer); found != 0) return found;

  platform::Outcome<platform::CertChain> chain = platform::CertChain::Build(signer);
  if (!chain) return code::kChainNotBuilt;
  // Expiry is tolerated here; a validity period beyond the issuer's is not.
  const uint32_t policy = chain->BasePolicyError();
  if (policy != 0 && policy != platform::error::kCertExpired) return code::kChainPolicyError;

  if ((platform::VerifySubjectCertificate(signer, issuer, platform::kCheckSignature) &
       platform::kCheckSignature) != 0) {
    return code::kIssuerSignatureBad;
  }

  std::optional<MbText> content_text = PlainBase64(content);
  if (!content_text) return code::kOldOutOfMemory;
  control.verifiedContent = std::move(*content_text);

  std::vector<uint8_t> hashed;
  if (!platform::HashMessage(hashed, content)) return code::kOpenFailed;
  std::optional<MbText> digest_text = PlainBase64(hashed);
  if (!digest_text) return code::kOldOutOfMemory;
  control.verifiedDigest = std::move(*digest_text);

  if (save != 0) {
    const PlaintextSave saved = SavePlaintextWithDialog(control.ui, content, control.pageOrigin);
    if (saved == PlaintextSave::kDialogFailed || saved == PlaintextSave::kFileNotCreatable) {
      // The verification stands; the user learns that the copy was not saved.
      ShowMessage(control, PlaintextSaveFailureText(saved), "错误", ui::kBoxExclamation);
    }
  }
  return code::kOk;
}

int32_t ShowNoStoredSignature(ControlState& control) {
  ShowMessage(control, "无法进行签名验证，请先输入签名信息!", "ERROR", ui::kBoxStop);
  return 1;
}

}  // namespace

}  // namespace tallowmark::messages

namespace tallowmark {

int32_t Control::VerifyAttachedSignature(const Bstr& message, int32_t save) {
  int32_t result = code::kOldOutOfMemory;
  try {
    result = messages::VerifyAttached(state_, message, save);
  } catch (const std::bad_alloc&) {
    result = code::kOldOutOfMemory;
  }
  state_.errorCode = result;
  return result == code::kOk ? 0 : 1;
}

// storedSignature is never filled, so both stored-signature methods end at
// their first check.
int32_t Control::VerifyStoredSignature() { return messages::ShowNoStoredSignature(state_); }
int32_t Control::CheckStoredSignature() { return VerifyStoredSignature(); }
int32_t Control::VerifyStoredDetached() { return messages::ShowNoStoredSignature(state_); }

}  // namespace tallowmark
