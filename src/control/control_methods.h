// The 60 methods of the control, in slot order, written once.
//
// Each row is X(slot, name, type, failure):
//   slot     the dispatch identifier, 1 to 60, equal to the row's position;
//   name     the member of Control and the method's name at every interface;
//   type     the member's function type; its parameters give the argument
//            kinds: const Bstr& (text in), int32_t (integer in), Bstr& (text
//            out), int32_t& (integer out), outs last;
//   failure  the result code the method fails with when something it calls
//            fails unexpectedly (the dispatch's boundary, dispatch.h): the
//            method's own failure code where it has one, otherwise -11, the
//            code of a failure raised as a text.
//
// Control (control.h) declares its members from this list and the dispatch
// (dispatch/dispatch.cpp) builds its table from it, so the two cannot
// disagree. Each method is defined in the file of the subsystem that does
// its work (control.h lists where).
#pragma once

#define TALLOWMARK_METHODS(X)                                                                      \
  X(1, ConfirmSignForm, int32_t(), kRaisedMessage)                                                 \
  X(2, GetFormSignature, int32_t(Bstr& out), kRaisedMessage)                                       \
  X(3, GetTextSignature, int32_t(Bstr& out), kRaisedMessage)                                       \
  X(4, AddFormText, int32_t(const Bstr& text), kRaisedMessage)                                     \
  X(5, AddFormFile, int32_t(const Bstr& path), kRaisedMessage)                                     \
  X(6, ConfirmSignText, int32_t(), kRaisedMessage)                                                 \
  X(7, VerifyStoredSignature, int32_t(), kSignatureCheckFailed)                                    \
  X(8, SetSignText, int32_t(const Bstr& text), kRaisedMessage)                                     \
  X(9, SetSignerDN, int32_t(const Bstr& parts), kRaisedMessage)                                    \
  X(10, GetErrorCode, int32_t(int32_t& out), kRaisedMessage)                                       \
  X(11, EnableConfirm, int32_t(), kRaisedMessage)                                                  \
  X(12, VerifyAttachedSignature, int32_t(const Bstr& message, int32_t save),                       \
    kSignatureCheckFailed)                                                                         \
  X(13, GetSignerName, int32_t(Bstr& out), kRaisedMessage)                                         \
  X(14, SetRecipientDN, int32_t(const Bstr& dn), kRaisedMessage)                                   \
  X(15, GetSignEnvelope, int32_t(Bstr& out), kRaisedMessage)                                       \
  X(16, GetVerifiedContent, int32_t(Bstr& out), kRaisedMessage)                                    \
  X(17, GetVerifiedDigest, int32_t(Bstr& out), kRaisedMessage)                                     \
  X(18, HashText, int32_t(const Bstr& text), kOpenFailed)                                          \
  X(19, GetHashResult, int32_t(Bstr& out), kRaisedMessage)                                         \
  X(20, VerifyStoredDetached, int32_t(), kSignatureCheckFailed)                                    \
  X(21, CheckStoredSignature, int32_t(), kSignatureCheckFailed)                                    \
  X(22, SetDetachedContent, int32_t(const Bstr& text), kRaisedMessage)                             \
  X(23, SetBase64Input, int32_t(const Bstr& text), kRaisedMessage)                                 \
  X(24, GetBase64Output, int32_t(Bstr& out), kRaisedMessage)                                       \
  X(25, EncodeBase64Input, int32_t(), kBase64InputBad)                                             \
  X(26, DecodeBase64Input, int32_t(), kBase64InputBad)                                             \
  X(27, GetResourceText, int32_t(Bstr& out), kRaisedMessage)                                       \
  X(28, Base64Encode, int32_t(const Bstr& text, Bstr& out), kBase64Encode)                         \
  X(29, Base64Decode, int32_t(const Bstr& text, Bstr& out), kBase64Decode)                         \
  X(30, HashData, int32_t(const Bstr& text, Bstr& out), kOpenFailed)                               \
  X(31, SignData, int32_t(const Bstr& data, const Bstr& dn, Bstr& out), kSignFailed)               \
  X(32, VerifyData, int32_t(const Bstr& signature, const Bstr& data), kVerifyFailed)               \
  X(33, AddSourceFile, int32_t(const Bstr& path), kRaisedMessage)                                  \
  X(34, AddSourceField, int32_t(const Bstr& text), kRaisedMessage)                                 \
  X(35, SaveResultFile, int32_t(Bstr& out), kRaisedMessage)                                        \
  X(36, TakeResultField, int32_t(Bstr& out), kRaisedMessage)                                       \
  X(37, SetSourceText, int32_t(const Bstr& text), kRaisedMessage)                                  \
  X(38, GetResultText, int32_t(Bstr& out), kRaisedMessage)                                         \
  X(39, SignSource, int32_t(const Bstr& dn, Bstr& out), kSignFailed)                               \
  X(40, VerifyToResult, int32_t(const Bstr& signature), kVerifyFailed)                             \
  X(41, EncryptSource, int32_t(const Bstr& dn, Bstr& out), kEnvelopeFailed)                        \
  X(42, DecryptToResult, int32_t(const Bstr& envelope), kOpenFailed)                               \
  X(43, SignEncryptSource, int32_t(const Bstr& sign_dn, const Bstr& crypt_dn, Bstr& out),          \
    kEnvelopeFailed)                                                                               \
  X(44, DecryptVerifyToResult, int32_t(const Bstr& message), kOpenFailed)                          \
  X(45, GetSignCertItem, int32_t(int32_t kind, Bstr& out), kRaisedMessage)                         \
  X(46, GetCryptCertItem, int32_t(int32_t kind, Bstr& out), kRaisedMessage)                        \
  X(47, GetErrorText, int32_t(Bstr& out), kRaisedMessage)                                          \
  X(48, SetSilentMode, int32_t(int32_t flag), kRaisedMessage)                                      \
  X(49, SignSourceByIssuer, int32_t(const Bstr& serials, Bstr& out), kSignFailed)                  \
  X(50, SignSourceByIssuerDN, int32_t(const Bstr& serials, const Bstr& issuer_dn, Bstr& out),      \
    kSignFailed)                                                                                   \
  X(51, SignDataByIssuer, int32_t(const Bstr& data, const Bstr& serials, Bstr& out), kSignFailed)  \
  X(52, SignDataByIssuerDN,                                                                        \
    int32_t(const Bstr& data, const Bstr& serials, const Bstr& issuer_dn, Bstr& out), kSignFailed) \
  X(53, HasCertificate, int32_t(const Bstr& dn, int32_t& found), kStoreNotOpened)                  \
  X(54, DescribeCertificates, int32_t(const Bstr& issuer_dns, Bstr& out), kCertTextFailed)         \
  X(55, GetMaxFileSize, int32_t(int32_t& out), kRaisedMessage)                                     \
  X(56, SetMaxFileSize, int32_t(int32_t value), kRaisedMessage)                                    \
  X(57, GetCompressThreshold, int32_t(int32_t& out), kRaisedMessage)                               \
  X(58, SetCompressThreshold, int32_t(int32_t value), kRaisedMessage)                              \
  X(59, SetDelimiter, int32_t(const Bstr& text), kRaisedMessage)                                   \
  X(60, DisableConfirm, int32_t(), kRaisedMessage)
