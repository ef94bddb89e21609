// The platform's error values, which the control maps.
//
// A platform operation that can fail returns its Outcome (outcome.h), which
// carries one of these values when it failed; each function's header lists
// the values it returns.
#pragma once

#include <cstdint>

namespace tallowmark::platform {

// Error values, named as the platform names them.
namespace error {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidHandle = 6;                   // ERROR_INVALID_HANDLE
inline constexpr uint32_t kFileNotFound = 2;                    // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kAccessDenied = 5;                    // ERROR_ACCESS_DENIED
inline constexpr uint32_t kNotEnoughMemory = 8;                 // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kDiskFull = 112;                      // ERROR_DISK_FULL
inline constexpr uint32_t kFileTooLarge = 223;                  // ERROR_FILE_TOO_LARGE
inline constexpr uint32_t kMoreData = 234;                      // ERROR_MORE_DATA
inline constexpr uint32_t kInvalidArg = 0x80070057;             // E_INVALIDARG
inline constexpr uint32_t kBadData = 0x80090005;                // NTE_BAD_DATA
inline constexpr uint32_t kBadSignature = 0x80090006;           // NTE_BAD_SIGNATURE
inline constexpr uint32_t kBadAlgorithm = 0x80090008;           // NTE_BAD_ALGID
inline constexpr uint32_t kBadKeyset = 0x80090016;              // NTE_BAD_KEYSET
inline constexpr uint32_t kKeysetNotDefined = 0x80090019;       // NTE_KEYSET_NOT_DEF
inline constexpr uint32_t kKeysetEntryBad = 0x8009001A;         // NTE_KEYSET_ENTRY_BAD
inline constexpr uint32_t kKeysetExists = 0x8009000F;           // NTE_EXISTS
inline constexpr uint32_t kNotFound = 0x80092004;               // CRYPT_E_NOT_FOUND
inline constexpr uint32_t kNoKeyProperty = 0x8009200B;          // CRYPT_E_NO_KEY_PROPERTY
inline constexpr uint32_t kNoDecryptCert = 0x8009200C;          // CRYPT_E_NO_DECRYPT_CERT
inline constexpr uint32_t kUnexpectedMsgType = 0x8009200A;      // CRYPT_E_UNEXPECTED_MSG_TYPE
inline constexpr uint32_t kRevoked = 0x80092010;                // CRYPT_E_REVOKED
inline constexpr uint32_t kAsn1Error = 0x80093000;              // CRYPT_E_OSS_ERROR
inline constexpr uint32_t kCertExpired = 0x800B0101;            // CERT_E_EXPIRED
inline constexpr uint32_t kValidityPeriodNesting = 0x800B0102;  // CERT_E_VALIDITYPERIODNESTING
inline constexpr uint32_t kUntrustedRoot = 0x800B0109;          // CERT_E_UNTRUSTEDROOT
inline constexpr uint32_t kChaining = 0x800B010A;               // CERT_E_CHAINING
inline constexpr uint32_t kCertSignature = 0x80096004;          // TRUST_E_CERT_SIGNATURE
}  // namespace error

// ErrorFromErrno: the error value for a failed file operation's errno:
// kAccessDenied for EACCES and EPERM, kDiskFull for ENOSPC and EDQUOT,
// kFileTooLarge for EFBIG (a file-size limit), kNotEnoughMemory for ENOMEM,
// kFileNotFound for the rest.
uint32_t ErrorFromErrno(int error_number);

}  // namespace tallowmark::platform
