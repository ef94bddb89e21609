/*
 * Builds the certificate pick-lists: two dialogs fill a combo box with issuer and subject labels,
 * widen the drop-down to the widest item and turn the chosen row into a result. DescribeCertItem
 * gives the detail line for one certificate: its expiry day, the last serial digits, the token
 * label and a mark for revoked, expired or not yet valid. CertSelectDialog reads its labels from a
 * flat list of triples and returns an index into that list. CertChoiceDialog reads two parallel
 * label spans and returns the row itself. Each dialog's Context passes the item details on only
 * when their count matches the rows shown, and falls back to the current page origin.
 */
#include "certificates/cert_dialogs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>

#include "platform/key_use.h"
#include "text/cp936.h"

namespace tallowmark::certificates {
namespace {

// The converted prompt is built on first use and kept for the life of the program. Both dialogs
// show it as the combo text and measure it for the starting drop-down width.
const std::string& Prompt() {
  static const std::string text = GbkFromUtf8("请选择证书");
  return text;
}

// The prompt's width is the first candidate for the drop-down width; a
// non-positive measurement does not count.
int StartingWidth(ui::DialogWindow& window) { return std::max(window.MeasureText(Prompt()), 0); }

// File times count 100 ns units since 1601-01-01.
constexpr uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01, the gap between the file-time and Unix epochs.
constexpr uint64_t kUnixEpochSeconds = 11'644'473'600;

// Turns whole seconds of the system clock into file-time ticks, so any fraction of a second is
// dropped.
uint64_t FileTimeNow() {
  const auto since_unix = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return (static_cast<uint64_t>(since_unix.count()) + kUnixEpochSeconds) * kTicksPerSecond;
}

// Day: "2027-01-01" (UTC) for a file time; empty when out of range.
std::string Day(uint64_t file_time) {
  // Example: 116'444'736'000'000'000 ticks give 11'644'473'600 seconds, which is Unix time 0 and
  // the text "1970-01-01". Times before 1970 give an empty string.
  const uint64_t seconds = file_time / kTicksPerSecond;
  if (seconds < kUnixEpochSeconds) return {};
  const auto unix_time = static_cast<std::time_t>(seconds - kUnixEpochSeconds);
  std::tm parts{};
  if (gmtime_r(&unix_time, &parts) == nullptr) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

// Gives the last eight hex digits of the serial. For example, octets 01 23 45 67 89 give
// "0123456789" and then "23456789". An empty serial gives an empty string.
std::string SerialTail(const std::vector<uint8_t>& serial_be) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : serial_be) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex.size() > 8 ? hex.substr(hex.size() - 8) : hex;
}

// OnIssuersCrl: the certificate's issuer is found in the user's stores and
// one of its CRLs lists the certificate.
bool OnIssuersCrl(const platform::CertContext& cert) {
  // The chain's second element is taken as the issuer. With fewer than two elements no issuer was
  // found, so the certificate does not count as revoked.
  const platform::Outcome<platform::CertChain> chain = platform::CertChain::Build(cert);
  if (!chain || chain->certificates().size() < 2) return false;
  const uint32_t failed = platform::VerifySubjectCertificate(cert, chain->certificates()[1],
                                                             platform::kCheckRevocation);
  // A failed revocation check counts only when a CRL was present. A missing CRL alone never marks
  // the item as revoked.
  return (failed & platform::kCheckRevocation) != 0 && (failed & platform::kNoCrl) == 0;
}

}  // namespace

ui::CertItemDetail DescribeCertItem(const platform::CertContext& cert) {
  ui::CertItemDetail detail;
  // A null certificate gets an empty detail with no mark.
  if (!cert) return detail;
  detail.valid_to = Day(cert.not_after());
  detail.serial_tail = SerialTail(cert.serial_be());
  if (cert.OnToken()) {
    detail.token = GbkFromUtf8(cert.TokenLabel());
    if (detail.token.empty()) detail.token = GbkFromUtf8("（无标签）");
  }
  const uint64_t now = FileTimeNow();
  // The checks run in order: revoked first, then expired, then not yet valid. A certificate that
  // passes all three keeps the default mark.
  if (OnIssuersCrl(cert)) {
    detail.mark = ui::CertItemDetail::kRevoked;
  } else if (now > cert.not_after()) {
    detail.mark = ui::CertItemDetail::kExpired;
  } else if (now < cert.not_before()) {
    detail.mark = ui::CertItemDetail::kNotYetValid;
  }
  return detail;
}

ui::DialogContext CertDialogContext::For(std::size_t items_shown) const {
  ui::DialogContext context;
  context.origin = origin_;
  // Details that don't match the row count are left out, because they would label the wrong
  // certificates.
  if (details_.size() == items_shown) context.items = details_;
  return context;
}

std::string CertSelectItemText(std::string_view subject_label, std::string_view issuer_label) {
  // The second separator is a space and a full-width comma.
  static const std::string kIssuer = GbkFromUtf8("签发者：");
  static const std::string kSubject = GbkFromUtf8(" ，主题：");
  std::string text;
  text.reserve(kIssuer.size() + issuer_label.size() + kSubject.size() + subject_label.size());
  text.append(kIssuer).append(issuer_label).append(kSubject).append(subject_label);
  return text;
}

std::string CertChoiceItemText(std::string_view subject_label, std::string_view issuer_label) {
  // Here the separator is an ASCII comma and a space.
  static const std::string kIssuer = GbkFromUtf8("签发者：");
  static const std::string kSubject = GbkFromUtf8(", 主题：");
  std::string text;
  text.reserve(kIssuer.size() + issuer_label.size() + kSubject.size() + subject_label.size());
  text.append(kIssuer).append(issuer_label).append(kSubject).append(subject_label);
  return text;
}

CertSelectDialog::CertSelectDialog(int32_t count, const TextList* candidates,
                                   std::optional<std::string_view> caption)
    : count_(count), candidates_(candidates) {
  // The caption is copied, so the caller's view need not outlive the dialog.
  if (caption) caption_.emplace(*caption);
}

int CertSelectDialog::Run(ui::UserInterface& ui) {
  return ui.RunDialog(ui::kResourceCertSelect, *this);
}

void CertSelectDialog::OnInitDialog(ui::DialogWindow& window) {
  // shown_ is reset so that it counts only the rows added by this initialisation.
  shown_ = 0;
  ui::ComboBox& combo = window.Combo(ui::kCertificateCombo);
  if (caption_) window.SetCaption(*caption_);
  combo.SetText(Prompt());
  int widest = StartingWidth(window);
  // Items are only shown for a list that holds exactly the triples of
  // `count_` candidates; anything else would pair labels of different
  // certificates.
  if (candidates_ != nullptr && count_ >= 0 &&
      static_cast<int64_t>(candidates_->Count()) == 3 * static_cast<int64_t>(count_)) {
    try {
      for (int32_t k = 0; k < count_; ++k) {
        const std::optional<std::string_view> subject = candidates_->Get(3 * k);
        const std::optional<std::string_view> issuer = candidates_->Get(3 * k + 1);
        // A missing label stops the list at that point. shown_ then holds the rows actually added,
        // which Context relies on.
        if (!subject || !issuer) break;
        const std::string item = CertSelectItemText(*subject, *issuer);
        widest = std::max(widest, window.MeasureText(item));
        combo.AddString(item);
        ++shown_;
      }
    } catch (const std::bad_alloc&) {
      // The remaining items are left out.
    }
    combo.SetDroppedWidth(widest);
  }
  window.CenterOverOwner();
}

void CertSelectDialog::OnCommand(ui::DialogWindow& window, int command) {
  if (command == ui::kDialogOk) {
    // A row is mapped to the third entry of its triple in candidates_: row 0 gives 2 and row 1
    // gives 5.
    const int position = window.Combo(ui::kCertificateCombo).GetCurSel();
    // -1 (nothing selected) stays -1: 3 x -1 + 2.
    result_ = position < 0 ? -1 : static_cast<int32_t>(3 * static_cast<int64_t>(position) + 2);
    window.EndDialog(ui::kDialogOk);
  } else if (command == ui::kDialogCancel) {
    window.EndDialog(ui::kDialogCancel);
  }
}

// The count is clamped to the shorter label span, which keeps the indexing in OnInitDialog in
// range. For example, a count of 5 with 3 subjects and 4 issuers gives 3. A negative count gives
// 0.
CertChoiceDialog::CertChoiceDialog(int32_t count, std::span<const std::string> subject_labels,
                                   std::span<const std::string> issuer_labels)
    : count_(std::clamp<int64_t>(
          count, 0, static_cast<int64_t>(std::min(subject_labels.size(), issuer_labels.size())))),
      subject_labels_(subject_labels),
      issuer_labels_(issuer_labels) {}

int CertChoiceDialog::Run(ui::UserInterface& ui) {
  return ui.RunDialog(ui::kResourceCertChoice, *this);
}

void CertChoiceDialog::OnInitDialog(ui::DialogWindow& window) {
  static const std::string kCaption = GbkFromUtf8("选择用于签名的本人证书");
  ui::ComboBox& combo = window.Combo(ui::kCertificateCombo);
  window.SetCaption(kCaption);
  combo.SetText(Prompt());
  int widest = StartingWidth(window);
  for (int32_t i = 0; i < count_; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    const std::string item = CertChoiceItemText(subject_labels_[at], issuer_labels_[at]);
    widest = std::max(widest, window.MeasureText(item));
    combo.AddString(item);
  }
  combo.SetDroppedWidth(widest);
  window.CenterOverOwner();
}

void CertChoiceDialog::OnCommand(ui::DialogWindow& window, int command) {
  if (command == ui::kDialogOk) {
    // Here the result is the row itself. Any negative selection becomes -1.
    result_ = window.Combo(ui::kCertificateCombo).GetCurSel();
    if (result_ < 0) result_ = -1;
    window.EndDialog(ui::kDialogOk);
  } else if (command == ui::kDialogCancel) {
    window.EndDialog(ui::kDialogCancel);
  }
}

// The page whose call shows a dialog is the one the running call serves.
ui::DialogContext CertSelectDialog::Context() const {
  // shown_ is used rather than count_, so a list that was only partly filled gets no details.
  ui::DialogContext context = context_.For(shown_);
  if (context.origin.empty()) context.origin = platform::CurrentPageOrigin();
  return context;
}

ui::DialogContext CertChoiceDialog::Context() const {
  // count_ is already clamped, so it equals the number of rows added.
  ui::DialogContext context = context_.For(static_cast<std::size_t>(count_));
  if (context.origin.empty()) context.origin = platform::CurrentPageOrigin();
  return context;
}

}  // namespace tallowmark::certificates
