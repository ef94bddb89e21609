#include "certificates/cert_finders.h"

#include <algorithm>
#include <new>

#include "certificates/cert_dialogs.h"
#include "certificates/cert_names.h"
#include "control/user_messages.h"
#include "text/byte_view.h"
#include "text/cp936.h"

namespace tallowmark::certificates {
namespace {

const std::string& NoSubjectLabel() {
  static const std::string text = GbkFromUtf8(kLabelNoSubject);
  return text;
}
const std::string& NoIssuerLabel() {
  static const std::string text = GbkFromUtf8(kLabelNoIssuer);
  return text;
}
const std::string& NoSubjectIndex() {
  static const std::string text = GbkFromUtf8(kLabelNoSubjectIndex);
  return text;
}

// The candidate list of the selection dialog: one triple per candidate.
class Candidates {
 public:
  // Add appends the triple of `cert`. A label that is missing or empty is
  // replaced by its placeholder, so that every triple has its three entries
  // (the list does not keep empty entries, and one missing entry would pair
  // the labels of one certificate with the name of the next).
  void Add(const platform::CertContext& cert, const std::optional<std::string>& subject_text,
           const std::optional<std::string>& issuer_text) {
    std::string_view subject_label =
        subject_text ? ExtractNameLabel(*subject_text) : std::string_view();
    std::string_view issuer_label =
        issuer_text ? ExtractNameLabel(*issuer_text) : std::string_view();
    if (subject_label.empty()) subject_label = NoSubjectLabel();
    if (issuer_label.empty()) issuer_label = NoIssuerLabel();
    const std::span<const uint8_t> name = cert.subject_der();
    const std::string_view name_entry =
        name.empty() ? std::string_view(NoSubjectIndex()) : AsChars(name);
    const bool added =
        list_.Append(subject_label) && list_.Append(issuer_label) && list_.Append(name_entry);
    if (!added) throw std::bad_alloc();  // cannot happen with non-empty entries
    details_.push_back(DescribeCertItem(cert));
    ++count_;
  }

  int32_t count() const { return count_; }
  const TextList& list() const { return list_; }
  const std::vector<ui::CertItemDetail>& details() const { return details_; }
  // Name: the encoded subject name of candidate `k`.
  std::optional<std::string_view> Name(int32_t k) const { return list_.Get(3 * k + 2); }

 private:
  TextList list_;
  std::vector<ui::CertItemDetail> details_;
  int32_t count_ = 0;
};

// Ask shows CertSelectDialog over the candidates and finds the chosen one
// again by its encoded subject name. Empty for cancel, no selection, an
// answer outside the list, or a certificate that is gone.
platform::CertContext Ask(ui::UserInterface& ui, StoreList stores, const Candidates& candidates,
                          std::string_view caption_utf8) {
  const std::string caption = GbkFromUtf8(caption_utf8);
  CertSelectDialog dialog(candidates.count(), &candidates.list(), caption);
  dialog.context().SetDetails(candidates.details());
  dialog.Run(ui);
  const int32_t entry = dialog.result();
  if (entry < 0 || entry > 3 * candidates.count()) return {};
  const std::optional<std::string_view> name = candidates.list().Get(entry);
  if (!name) return {};
  return FindCertBySubjectName(stores, AsBytes(*name));
}

bool HexDigit(char c, uint8_t& value) {
  if (c >= '0' && c <= '9') {
    value = static_cast<uint8_t>(c - '0');
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<uint8_t>(c - 'A' + 10);
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<uint8_t>(c - 'a' + 10);
  } else {
    return false;
  }
  return true;
}

// SameSerial: whether two serial numbers (least significant byte first) have
// the same value, leading zero bytes aside. Pages write serial numbers as
// unsigned hexadecimal, so "A1" must name the certificate whose encoded
// serial is 00 A1; the platform's integer comparison would read a lone A1
// as a negative number.
bool SameSerial(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  while (!a.empty() && a.back() == 0) a = a.first(a.size() - 1);
  while (!b.empty() && b.back() == 0) b = b.first(b.size() - 1);
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

platform::CertContext FindCertBySubjectName(StoreList stores, std::span<const uint8_t> name) {
  for (const platform::CertStore* store : stores) {
    if (store == nullptr) continue;
    platform::CertContext found = store->FindBySubjectName(name);
    if (!found.empty()) return found;
  }
  return {};
}

platform::CertContext FindCertBySubjectParts(ui::UserInterface& ui, StoreList stores,
                                             std::string_view dn_parts,
                                             std::string_view delimiter) {
  if (stores.empty()) return {};
  try {
    const std::string normalized = NormalizeDnText(dn_parts);
    const std::vector<std::string_view> pieces = SplitAtDelimiter(normalized, delimiter);
    Candidates candidates;
    platform::CertContext only_match;
    for (const platform::CertStore* store : stores) {
      if (store == nullptr) continue;
      for (platform::CertContext cert = store->Enumerate({}); !cert.empty();
           cert = store->Enumerate(cert)) {
        const std::optional<std::string> subject = SubjectText(cert);
        if (!subject) continue;
        bool matches = false;
        for (std::string_view piece : pieces) {
          if (subject->find(piece) != std::string::npos) {
            matches = true;
            break;
          }
        }
        if (!matches) continue;
        candidates.Add(cert, subject, IssuerText(cert));
        if (candidates.count() == 1) only_match = cert;
      }
    }
    if (candidates.count() == 1) {
      // The one match is the first certificate with its subject name in store
      // order (any earlier one with the same name would have matched too), so
      // it is what a search by that name would find again.
      return only_match;
    }
    only_match = {};
    return Ask(ui, stores, candidates,
               stores.size() > 1 ? kCaptionChooseRecipient : kCaptionChooseSigner);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

platform::CertContext ChooseCertFromStores(ui::UserInterface& ui, StoreList stores,
                                           std::string_view title) {
  if (stores.empty()) return {};
  try {
    Candidates candidates;
    for (const platform::CertStore* store : stores) {
      if (store == nullptr) continue;
      for (platform::CertContext cert = store->Enumerate({}); !cert.empty();
           cert = store->Enumerate(cert)) {
        candidates.Add(cert, SubjectText(cert), IssuerText(cert));
      }
    }
    return Ask(ui, stores, candidates, title);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::vector<std::vector<uint8_t>> ParseSerialList(std::string_view serial_list) {
  std::vector<std::vector<uint8_t>> tokens;
  // The list is a zero-terminated text.
  serial_list = serial_list.substr(0, std::min(serial_list.find('\0'), serial_list.size()));
  for (std::string_view token : SplitAtDelimiter(serial_list, " ")) {
    if (tokens.size() >= static_cast<std::size_t>(kMaxSerialTokens)) break;
    if (token.empty() || token.size() % 2 != 0) continue;
    std::vector<uint8_t> serial(token.size() / 2);
    bool valid = true;
    for (std::size_t i = 0; i < serial.size() && valid; ++i) {
      uint8_t high = 0, low = 0;
      valid = HexDigit(token[2 * i], high) && HexDigit(token[2 * i + 1], low);
      // Most significant first in the text, least significant first stored.
      serial[serial.size() - 1 - i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (valid) tokens.push_back(std::move(serial));
  }
  return tokens;
}

platform::CertContext FindCertBySerialAndIssuer(ui::UserInterface& ui, StoreList stores,
                                                std::string_view serial_list,
                                                std::string_view issuer_dn,
                                                int32_t& fallback_to_full_list) {
  if (stores.empty()) return {};
  try {
    const std::vector<std::vector<uint8_t>> serials = ParseSerialList(serial_list);
    if (serials.empty()) return {};
    const std::string normalized = NormalizeDnText(issuer_dn);
    Candidates candidates;
    for (const platform::CertStore* store : stores) {
      if (store == nullptr) continue;
      for (platform::CertContext cert = store->Enumerate({}); !cert.empty();
           cert = store->Enumerate(cert)) {
        std::optional<std::string> issuer;
        bool issuer_built = false;
        bool matches = false;
        for (const std::vector<uint8_t>& serial : serials) {
          if (!SameSerial(cert.serial_le(), serial)) continue;
          if (!issuer_built) {
            issuer = IssuerText(cert);
            issuer_built = true;
          }
          if (issuer && *issuer == normalized) {
            matches = true;
            break;
          }
        }
        if (matches) candidates.Add(cert, SubjectText(cert), issuer);
      }
    }
    if (candidates.count() == 0) return {};
    if (candidates.count() == 1) {
      const std::optional<std::string_view> name = candidates.Name(0);
      return name ? FindCertBySubjectName(stores, AsBytes(*name)) : platform::CertContext();
    }
    platform::CertContext chosen = Ask(ui, stores, candidates, kCaptionChooseSigner);
    fallback_to_full_list = 0;
    return chosen;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

platform::CertContext FindCertBySubjectDn(StoreList stores, std::string_view dn) {
  try {
    dn = dn.substr(0, std::min(dn.find('\0'), dn.size()));
    const NameLabel label = FindNameLabel(dn);
    const std::u16string key = Utf16FromGbk(label.label);
    const std::string normalized = label.key_found ? NormalizeDnText(dn) : std::string();
    for (const platform::CertStore* store : stores) {
      if (store == nullptr) continue;
      if (label.key_found) {
        for (platform::CertContext hit = store->FindBySubjectStr(key); !hit.empty();
             hit = store->FindBySubjectStr(key, hit)) {
          const std::optional<std::string> subject = SubjectText(hit);
          if (subject && *subject == normalized) return hit;
        }
        continue;
      }
      // Without a key the whole DN is the key and there is no exact check:
      // the hit after the first one, or the store's first hit again.
      platform::CertContext first = store->FindBySubjectStr(key);
      if (first.empty()) continue;
      platform::CertContext second = store->FindBySubjectStr(key, first);
      if (!second.empty()) return second;
      first = {};
      platform::CertContext again = store->FindBySubjectStr(key);
      if (!again.empty()) return again;
    }
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace tallowmark::certificates
