// The 60 methods of the control, in slot order, written once.
//
// Each row is X(slot, name, type, failure, page, shows):
//   slot     the dispatch identifier, 1 to 60, equal to the row's position;
//   name     the member of Control and the method's name at every interface;
//   type     the member's function type; its parameters give the argument
//            kinds: const Bstr& (text in), int32_t (integer in), Bstr& (text
//            out), int32_t& (integer out), outs last;
//   failure  the result code the method fails with when something it calls
//            fails unexpectedly (the dispatch's boundary, dispatch.h): the
//            method's own failure code where it has one, otherwise -11, the
//            code of a failure raised as a text;
//   page     what the method does when a web page calls it through the
//            browser bridge (PageUse below); local callers are not affected;
//   shows    what it can put in front of the user besides a page's consent
//            (Shows below): a message box, a certificate dialog, an open or
//            save dialog, a token's PIN.
//
// Control (control.h) declares its members from this list and the dispatch
// (dispatch/dispatch.cpp) builds its table from it, so the two cannot
// disagree. Each method is defined in the file of the subsystem that does
// its work (control.h lists where).
#pragma once

#include <string_view>

namespace tallowmark {

// PageUse: a method's reach when a web page calls it.
enum class PageUse {
  kAsIs,          // runs as for a local caller
  kAsks,          // asks the user before each use of a key, each envelope and
                  // each release of an opened message (consent)
  kCertificates,  // asks once per origin before the user's certificates are
                  // disclosed (consent "certificates")
  kDiffers,       // runs, but narrower: files only through dialogs, no
                  // silent mode (see the method)
  kRefused,       // fails with the method's failure code and kTextPageRefused
};

// Shows: what a method can show the user, as bits. A consent is asked of a
// page's calls as its PageUse says (kAsks, kCertificates).
enum Shows : unsigned {
  kShowsNothing = 0,
  kShowsBox = 1,     // a message box: a confirmation, a failure, a DN rule
  kShowsDialog = 2,  // a certificate dialog, where several certificates match
  kShowsFile = 4,    // an open or save dialog (open only for a page's calls)
  kShowsPin = 8,     // a token's PIN, at the first use of a key on the token
};

// The error text of a method a page may not call.
inline constexpr std::string_view kTextPageRefused = "网页不能调用此方法，请在本机程序中使用";

// PageUseName: the name the documentation and the tests use for `use`.
constexpr std::string_view PageUseName(PageUse use) {
  switch (use) {
    case PageUse::kAsIs: return "as-is";
    case PageUse::kAsks: return "asks";
    case PageUse::kCertificates: return "certificates";
    case PageUse::kDiffers: return "differs";
    case PageUse::kRefused: return "refused";
  }
  return "refused";
}

}  // namespace tallowmark

#define TALLOWMARK_METHODS(X)                                                                      \
  X(1, ConfirmSignForm, int32_t(), kRaisedMessage, kAsks, kShowsBox | kShowsDialog | kShowsPin)    \
  X(2, GetFormSignature, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                 \
  X(3, GetTextSignature, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                 \
  X(4, AddFormText, int32_t(const Bstr& text), kRaisedMessage, kAsIs, kShowsNothing)               \
  X(5, AddFormFile, int32_t(const Bstr& path), kRaisedMessage, kDiffers, kShowsFile)               \
  X(6, ConfirmSignText, int32_t(), kRaisedMessage, kAsks, kShowsBox | kShowsDialog | kShowsPin)    \
  X(7, VerifyStoredSignature, int32_t(), kSignatureCheckFailed, kAsIs, kShowsBox)                  \
  X(8, SetSignText, int32_t(const Bstr& text), kRaisedMessage, kAsIs, kShowsNothing)               \
  X(9, SetSignerDN, int32_t(const Bstr& parts), kRaisedMessage, kAsIs, kShowsBox)                  \
  X(10, GetErrorCode, int32_t(int32_t& out), kRaisedMessage, kAsIs, kShowsNothing)                 \
  X(11, EnableConfirm, int32_t(), kRaisedMessage, kAsIs, kShowsNothing)                            \
  X(12, VerifyAttachedSignature, int32_t(const Bstr& message, int32_t save),                       \
    kSignatureCheckFailed, kDiffers, kShowsBox | kShowsFile)                                       \
  X(13, GetSignerName, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                   \
  X(14, SetRecipientDN, int32_t(const Bstr& dn), kRaisedMessage, kAsIs, kShowsNothing)             \
  X(15, GetSignEnvelope, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                 \
  X(16, GetVerifiedContent, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)              \
  X(17, GetVerifiedDigest, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)               \
  X(18, HashText, int32_t(const Bstr& text), kOpenFailed, kAsIs, kShowsNothing)                    \
  X(19, GetHashResult, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                   \
  X(20, VerifyStoredDetached, int32_t(), kSignatureCheckFailed, kAsIs, kShowsBox)                  \
  X(21, CheckStoredSignature, int32_t(), kSignatureCheckFailed, kAsIs, kShowsBox)                  \
  X(22, SetDetachedContent, int32_t(const Bstr& text), kRaisedMessage, kAsIs, kShowsNothing)       \
  X(23, SetBase64Input, int32_t(const Bstr& text), kRaisedMessage, kAsIs, kShowsBox)               \
  X(24, GetBase64Output, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                 \
  X(25, EncodeBase64Input, int32_t(), kBase64InputBad, kAsIs, kShowsNothing)                       \
  X(26, DecodeBase64Input, int32_t(), kBase64InputBad, kAsIs, kShowsNothing)                       \
  X(27, GetResourceText, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                 \
  X(28, Base64Encode, int32_t(const Bstr& text, Bstr& out), kBase64Encode, kAsIs, kShowsNothing)   \
  X(29, Base64Decode, int32_t(const Bstr& text, Bstr& out), kBase64Decode, kAsIs, kShowsNothing)   \
  X(30, HashData, int32_t(const Bstr& text, Bstr& out), kOpenFailed, kAsIs, kShowsNothing)         \
  X(31, SignData, int32_t(const Bstr& data, const Bstr& dn, Bstr& out), kSignFailed, kAsks,        \
    kShowsBox | kShowsDialog | kShowsPin)                                                          \
  X(32, VerifyData, int32_t(const Bstr& signature, const Bstr& data), kVerifyFailed, kAsIs,        \
    kShowsNothing)                                                                                 \
  X(33, AddSourceFile, int32_t(const Bstr& path), kRaisedMessage, kDiffers, kShowsFile)            \
  X(34, AddSourceField, int32_t(const Bstr& text), kRaisedMessage, kAsIs, kShowsNothing)           \
  X(35, SaveResultFile, int32_t(Bstr& out), kRaisedMessage, kDiffers, kShowsFile)                  \
  X(36, TakeResultField, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                 \
  X(37, SetSourceText, int32_t(const Bstr& text), kRaisedMessage, kAsIs, kShowsNothing)            \
  X(38, GetResultText, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                   \
  X(39, SignSource, int32_t(const Bstr& dn, Bstr& out), kSignFailed, kAsks,                        \
    kShowsBox | kShowsDialog | kShowsPin)                                                          \
  X(40, VerifyToResult, int32_t(const Bstr& signature), kVerifyFailed, kAsIs, kShowsNothing)       \
  X(41, EncryptSource, int32_t(const Bstr& dn, Bstr& out), kEnvelopeFailed, kAsks,                 \
    kShowsBox | kShowsDialog)                                                                      \
  X(42, DecryptToResult, int32_t(const Bstr& envelope), kOpenFailed, kAsks, kShowsPin)             \
  X(43, SignEncryptSource, int32_t(const Bstr& sign_dn, const Bstr& crypt_dn, Bstr& out),          \
    kEnvelopeFailed, kAsks, kShowsBox | kShowsDialog | kShowsPin)                                  \
  X(44, DecryptVerifyToResult, int32_t(const Bstr& message), kOpenFailed, kAsks, kShowsPin)        \
  X(45, GetSignCertItem, int32_t(int32_t kind, Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)   \
  X(46, GetCryptCertItem, int32_t(int32_t kind, Bstr& out), kRaisedMessage, kCertificates,         \
    kShowsNothing)                                                                                 \
  X(47, GetErrorText, int32_t(Bstr& out), kRaisedMessage, kAsIs, kShowsNothing)                    \
  X(48, SetSilentMode, int32_t(int32_t flag), kRaisedMessage, kDiffers, kShowsNothing)             \
  X(49, SignSourceByIssuer, int32_t(const Bstr& serials, Bstr& out), kSignFailed, kAsks,           \
    kShowsDialog | kShowsPin)                                                                      \
  X(50, SignSourceByIssuerDN, int32_t(const Bstr& serials, const Bstr& issuer_dn, Bstr& out),      \
    kSignFailed, kAsks, kShowsDialog | kShowsPin)                                                  \
  X(51, SignDataByIssuer, int32_t(const Bstr& data, const Bstr& serials, Bstr& out), kSignFailed,  \
    kAsks, kShowsDialog | kShowsPin)                                                               \
  X(52, SignDataByIssuerDN,                                                                        \
    int32_t(const Bstr& data, const Bstr& serials, const Bstr& issuer_dn, Bstr& out), kSignFailed, \
    kAsks, kShowsDialog | kShowsPin)                                                               \
  X(53, HasCertificate, int32_t(const Bstr& dn, int32_t& found), kStoreNotOpened, kCertificates,   \
    kShowsNothing)                                                                                 \
  X(54, DescribeCertificates, int32_t(const Bstr& issuer_dns, Bstr& out), kCertTextFailed,         \
    kCertificates, kShowsNothing)                                                                  \
  X(55, GetMaxFileSize, int32_t(int32_t& out), kRaisedMessage, kRefused, kShowsNothing)            \
  X(56, SetMaxFileSize, int32_t(int32_t value), kRaisedMessage, kAsIs, kShowsNothing)              \
  X(57, GetCompressThreshold, int32_t(int32_t& out), kRaisedMessage, kAsIs, kShowsNothing)         \
  X(58, SetCompressThreshold, int32_t(int32_t value), kRaisedMessage, kAsIs, kShowsNothing)        \
  X(59, SetDelimiter, int32_t(const Bstr& text), kRaisedMessage, kAsIs, kShowsNothing)             \
  X(60, DisableConfirm, int32_t(), kRaisedMessage, kAsIs, kShowsNothing)
