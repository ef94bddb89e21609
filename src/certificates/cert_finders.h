// Finding certificates by name.
//
// Pages never name a certificate by hash: they give parts of a DN, a full DN,
// or serial numbers with an issuer DN. The finders turn such a description
// into one certificate taken from stores the caller opened, asking the user in
// CertSelectDialog when the description fits none or several.
//
// Common rules:
//  - A store list is searched first to last; within a store certificates come
//    in the store's enumeration order (the order they were added).
//  - Matching is a byte comparison against X.500 name texts (cert_names.h):
//    case-sensitive, no trimming. DN texts and labels are code page 936.
//  - A finder returns a certificate reference of its own (released when the
//    context is destroyed), or an empty context for none. Stores stay open
//    and belong to the caller.
//  - The certificate returned after a choice is always found again by its
//    encoded subject name, first store first: when several certificates share
//    a subject name, the first of them is returned, whichever the user chose.
//  - No finder shows an error message or touches the control's outcome;
//    callers turn an empty result into their own code (-10005) and text.
//  - Candidates for the dialog are triples in a TextList: subject label,
//    issuer label, encoded subject name (cert_dialogs.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "text/text_buffers.h"
#include "ui/ui.h"

namespace tallowmark::certificates {

// StoreList: the caller's open stores, borrowed, in search order.
using StoreList = std::span<const platform::CertStore* const>;

// Captions the callers pass (UTF-8 here; the finders hand them to the
// dialog in code page 936).
inline constexpr std::string_view kCaptionChooseSigner = "请选择签名用的证书";
inline constexpr std::string_view kCaptionChooseRecipient = "请选择加密用的证书";

// Labels stored when a name text cannot be built (or is empty), and the name
// entry of a certificate without subject name bytes. UTF-8 here; stored in
// code page 936.
inline constexpr std::string_view kLabelNoSubject = "没有主题";
inline constexpr std::string_view kLabelNoIssuer = "没有颁发者";
inline constexpr std::string_view kLabelNoSubjectIndex = "没有主题索引";

// kMaxSerialTokens: FindCertBySerialAndIssuer uses at most this many valid
// serial numbers from its list; later ones are ignored.
inline constexpr int kMaxSerialTokens = 20;

// FindCertBySubjectParts: the certificates whose subject text contains at
// least one of the pieces of NormalizeDnText(dn_parts) split at `delimiter`
// (an empty piece matches everything). One match is returned without a
// dialog; none or several open CertSelectDialog captioned "请选择加密用的证书"
// for more than one store, else "请选择签名用的证书". None for no store, a
// cancelled dialog or a candidate that cannot be found again.
[[nodiscard]] platform::CertContext FindCertBySubjectParts(ui::UserInterface& ui, StoreList stores,
                                                           std::string_view dn_parts,
                                                           std::string_view delimiter);

// ChooseCertFromStores lists every certificate of every store in
// CertSelectDialog with `title` (UTF-8) as caption, even when there is one
// or none. None for no store, cancel, or no selection.
[[nodiscard]] platform::CertContext ChooseCertFromStores(ui::UserInterface& ui, StoreList stores,
                                                         std::string_view title);

// FindCertBySerialAndIssuer: the certificates whose serial number equals one
// of the serials in `serial_list` (hexadecimal tokens separated by single
// spaces; empty, odd-length and non-hexadecimal tokens are skipped; at most
// kMaxSerialTokens are used) as unsigned numbers (leading zeros aside: "A1"
// and "00A1" name the same serial), and whose issuer text equals
// NormalizeDnText(issuer_dn) exactly. None: empty, without a dialog. One:
// found again by its subject name, without a dialog. Several: CertSelectDialog captioned
// "请选择签名用的证书", after which the control's full-list fall-back
// (`fallback_to_full_list`) is cleared, whatever the answer.
[[nodiscard]] platform::CertContext FindCertBySerialAndIssuer(ui::UserInterface& ui,
                                                              StoreList stores,
                                                              std::string_view serial_list,
                                                              std::string_view issuer_dn,
                                                              int32_t& fallback_to_full_list);

// FindCertBySubjectName: the first certificate, first store first, whose
// encoded subject name equals `name` byte for byte. Empty when none does.
[[nodiscard]] platform::CertContext FindCertBySubjectName(StoreList stores,
                                                          std::span<const uint8_t> name);

// FindCertBySubjectDn: a certificate whose subject text equals
// NormalizeDnText(dn). The candidates are the certificates whose subject
// contains ExtractNameLabel(dn) case-insensitively. When `dn` holds none of
// the keys "CN=", "OU=", "O=", the whole DN is the key and no exact
// comparison follows: the second candidate of the first store that has one
// is returned, or that store's first candidate when it has only one.
// Empty when nothing is accepted. The text ends at its first zero byte.
[[nodiscard]] platform::CertContext FindCertBySubjectDn(StoreList stores, std::string_view dn);

// Serial-list parsing, exposed for tests: the valid tokens of `serial_list`,
// each as bytes least significant first (the platform's order).
std::vector<std::vector<uint8_t>> ParseSerialList(std::string_view serial_list);

}  // namespace tallowmark::certificates
