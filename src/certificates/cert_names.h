// Certificate names and descriptions.
//
// A certificate is shown to pages as five texts (subject, issuer, valid-from,
// valid-to, serial number) and matched against callers' DNs through its X.500
// name text ("C=CN, O=Org, CN=Name": relative names in encoded order, "key=value"
// joined by a comma and one space, code page 936). Every comparison of a DN with
// a certificate name is a byte comparison against that text, case-sensitive and
// untrimmed, after the caller's DN went through NormalizeDnText.
//
// All texts here are code page 936 bytes. Nothing in this unit shows a message
// or touches the control's outcome; failures are integer codes (errors.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "text/text_buffers.h"

namespace tallowmark::certificates {

// CertTextKind: the number of a description text. Fixed, because pages ask for
// the items by these numbers (GetSignCertItem, GetCryptCertItem).
enum class CertTextKind : int32_t {
  kSubject = 1,    // subject name, X.500 name text
  kIssuer = 2,     // issuer name, X.500 name text
  kValidFrom = 3,  // not before, time text
  kValidTo = 4,    // not after, time text
  kSerial = 5,     // serial number, hexadecimal text
};

// CertDescription: the five texts of one certificate in kind order, owned.
// A description is either complete (five non-null texts) or empty (five null
// texts); DescribeCert never leaves it half filled.
struct CertDescription {
  std::array<MbText, 5> texts;

  // Text gives the text of kind 1 to 5. The kind must be valid.
  const MbText& Text(CertTextKind kind) const { return texts[static_cast<std::size_t>(kind) - 1]; }
  bool IsComplete() const;
  bool IsEmpty() const;
  void Clear() { texts = {}; }
};

// NormalizeDnText copies a DN text so that every comma is followed by one
// space: a comma followed by any byte other than a space gets a space
// inserted; ", " and ",  " stay as they are (only the byte right after the
// comma is inspected). A trailing comma gets its space too.
std::string NormalizeDnText(std::string_view text);

// NameLabel: what ExtractNameLabel found. `label` borrows from the text given
// to FindNameLabel; `key_found` says whether a "CN=", "OU=" or "O=" key was
// found (otherwise the label is the whole text).
struct NameLabel {
  std::string_view label;
  bool key_found = false;
};

// FindNameLabel: the value after the first "CN=", else the first "OU=", else
// the first "O=" (plain substring searches), up to the next comma or the end.
// Without any of the three keys the label is the whole text.
NameLabel FindNameLabel(std::string_view text);

// ExtractNameLabel: FindNameLabel's label, borrowing from `text`.
std::string_view ExtractNameLabel(std::string_view text);

// NameText: the X.500 name text of an encoded Name (code page 936), or
// nullopt when it cannot be built. An empty Name gives an empty text.
std::optional<std::string> NameText(std::span<const uint8_t> encoded_name);

// SubjectText and IssuerText: the X.500 name texts of a certificate's names,
// or nullopt when they cannot be built.
std::optional<std::string> SubjectText(const platform::CertContext& cert);
std::optional<std::string> IssuerText(const platform::CertContext& cert);

// SerialText: the serial number's bytes, most significant first, as
// uppercase hexadecimal digits with one space after every four digits that
// are followed by more ("01A2 B3C4 D5"). `serial_le` is the serial in the
// platform's order, least significant byte first. Serials of any length are
// written in full.
std::string SerialText(std::span<const uint8_t> serial_le);

// GetCertText: text `kind` (1 to 5) of `cert`.
//   out_text   may be null: then only the length is reported. Otherwise it
//              receives the text (without terminator).
//   out_length receives the length. For kinds 1 and 2 it counts a
//              terminating zero as the platform's name function does (text
//              length + 1); for kinds 3 to 5 it is the text length.
// Returns 0; -10001 when `cert` or `out_length` is null; -10016 with length 0
// when the name or time text cannot be built. A kind outside 1 to 5 reports
// length 0 and returns 0.
[[nodiscard]] int32_t GetCertText(const platform::CertContext* cert, int32_t kind,
                                  std::string* out_text, int32_t* out_length);

// CertText: text `kind` of `cert` without the length protocol; nullopt when
// GetCertText fails or the kind is outside 1 to 5.
std::optional<std::string> CertText(const platform::CertContext& cert, CertTextKind kind);

// FormatCertTime: the time text of a platform file time (100-nanosecond
// intervals since 1601-01-01 UTC, as two 32-bit halves), in UTC:
// "2011年03月05日 14:07:09(格林威治时间)" in code page 936 (37 bytes).
//   out_text may be null (length only); out_length receives the byte length.
// Returns 0; -1 with length 0 when the time cannot be converted; -10001 when
// `out_length` is null.
[[nodiscard]] int32_t FormatCertTime(uint32_t low, uint32_t high, std::string* out_text,
                                     int32_t* out_length);

// DescribeCert fills `out` with the five texts of `cert`. Returns 0 and a
// complete description; -10001 when either pointer is null (out untouched);
// the failing GetCertText code (-10016) with `out` emptied. -10000 (memory)
// is reported the same way.
[[nodiscard]] int32_t DescribeCert(const platform::CertContext* cert, CertDescription* out);

// kMaxCollectedSubjects: CollectSubjectsByIssuer keeps at most this many
// texts in its result; later matches are dropped.
inline constexpr std::size_t kMaxCollectedSubjects = 100;

// CollectSubjectsByIssuer appends to `results` the subject texts of the
// certificates in `stores` (searched in order) whose issuer X.500 name text
// equals NormalizeDnText(issuer_dn) byte for byte. Candidates are those whose
// issuer names contain ExtractNameLabel(issuer_dn) case-insensitively (the
// platform's issuer-string find). `results` never grows beyond
// kMaxCollectedSubjects. Returns the new size of `results`. The stores are
// borrowed and stay open.
int32_t CollectSubjectsByIssuer(std::span<const platform::CertStore* const> stores,
                                std::string_view issuer_dn, std::vector<std::string>& results);

}  // namespace tallowmark::certificates
