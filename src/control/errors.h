// Result codes of the control, in one list.
//
// errorCode holds 0 for success or one of these. The small codes belong to
// the older methods, the five-digit ones to the methods of the method frame
// and the operations below them.
#pragma once

#include <cstdint>

namespace tallowmark::code {

inline constexpr int32_t kOk = 0;

// Small codes of the older methods.
inline constexpr int32_t kSignatureCheckFailed =
    -1;  // also: personal store not opened (DescribeCertificates)
inline constexpr int32_t kUserDeclined = -3;
inline constexpr int32_t kRootStoreNotOpened = -4;
inline constexpr int32_t kSignerNotReadable = -5;
inline constexpr int32_t kIssuerNotInStores = -6;
inline constexpr int32_t kOldOutOfMemory = -7;
inline constexpr int32_t kChainPolicyCallFailed = -8;
inline constexpr int32_t kChainPolicyError = -9;
inline constexpr int32_t kChainNotBuilt = -10;
inline constexpr int32_t kRaisedMessage = -11;
inline constexpr int32_t kIssuerSignatureBad = -13;
inline constexpr int32_t kBase64InputBad = -14;
inline constexpr int32_t kSignSizeFailed = -18;
inline constexpr int32_t kSignCallFailed = -19;

// Five-digit codes.
inline constexpr int32_t kOutOfMemory = -10000;
inline constexpr int32_t kNoSourceData = -10001;
inline constexpr int32_t kBase64Decode = -10002;
inline constexpr int32_t kBase64Encode = -10003;
inline constexpr int32_t kNoFileChosen = -10004;
inline constexpr int32_t kNoCertificate = -10005;
inline constexpr int32_t kNoStubPath = -10006;
inline constexpr int32_t kBadEncoding = -10007;
inline constexpr int32_t kBadItemKind = -10008;
inline constexpr int32_t kNoSignerCertificate = -10009;
inline constexpr int32_t kBadSignature = -10010;
inline constexpr int32_t kOutsideValidity = -10011;
inline constexpr int32_t kRevoked = -10012;
inline constexpr int32_t kChainFailed = -10013;
inline constexpr int32_t kIssuerNotFound = -10014;
inline constexpr int32_t kNoPrivateKey = -10015;
inline constexpr int32_t kCertTextFailed = -10016;
inline constexpr int32_t kIssuerSignatureMismatch = -10017;
inline constexpr int32_t kStoreNotOpened = -10018;
inline constexpr int32_t kNoProvider = -10019;
inline constexpr int32_t kSignFailed = -10020;
inline constexpr int32_t kVerifyFailed = -10021;
inline constexpr int32_t kEnvelopeFailed = -10022;
inline constexpr int32_t kOpenFailed = -10023;

}  // namespace tallowmark::code
