#include "certificates/cert_dialogs.h"

#include <algorithm>
#include <new>

#include "platform/key_use.h"
#include "text/cp936.h"

namespace tallowmark {
namespace {

const std::string& Prompt() {
  static const std::string text = GbkFromUtf8("请选择证书");
  return text;
}

// The prompt's width is the first candidate for the drop-down width; a
// non-positive measurement does not count.
int StartingWidth(platform::DialogWindow& window) {
  return std::max(window.MeasureText(Prompt()), 0);
}

}  // namespace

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
  if (caption) caption_.emplace(*caption);
}

int CertSelectDialog::Run(platform::UserInterface& ui) {
  return ui.RunDialog(platform::kResourceCertSelect, *this);
}

void CertSelectDialog::OnInitDialog(platform::DialogWindow& window) {
  platform::ComboBox& combo = window.Combo(platform::kCertificateCombo);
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
        if (!subject || !issuer) break;
        const std::string item = CertSelectItemText(*subject, *issuer);
        widest = std::max(widest, window.MeasureText(item));
        combo.AddString(item);
      }
    } catch (const std::bad_alloc&) {
      // The remaining items are left out.
    }
    combo.SetDroppedWidth(widest);
  }
  window.CenterOverOwner();
}

void CertSelectDialog::OnCommand(platform::DialogWindow& window, int command) {
  if (command == platform::kDialogOk) {
    const int position = window.Combo(platform::kCertificateCombo).GetCurSel();
    // -1 (nothing selected) stays -1: 3 x -1 + 2.
    result_ = position < 0 ? -1 : static_cast<int32_t>(3 * static_cast<int64_t>(position) + 2);
    window.EndDialog(platform::kDialogOk);
  } else if (command == platform::kDialogCancel) {
    window.EndDialog(platform::kDialogCancel);
  }
}

CertChoiceDialog::CertChoiceDialog(int32_t count, std::span<const std::string> subject_labels,
                                   std::span<const std::string> issuer_labels)
    : count_(std::clamp<int64_t>(
          count, 0, static_cast<int64_t>(std::min(subject_labels.size(), issuer_labels.size())))),
      subject_labels_(subject_labels),
      issuer_labels_(issuer_labels) {}

int CertChoiceDialog::Run(platform::UserInterface& ui) {
  return ui.RunDialog(platform::kResourceCertChoice, *this);
}

void CertChoiceDialog::OnInitDialog(platform::DialogWindow& window) {
  static const std::string kCaption = GbkFromUtf8("选择用于签名的本人证书");
  platform::ComboBox& combo = window.Combo(platform::kCertificateCombo);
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

void CertChoiceDialog::OnCommand(platform::DialogWindow& window, int command) {
  if (command == platform::kDialogOk) {
    result_ = window.Combo(platform::kCertificateCombo).GetCurSel();
    if (result_ < 0) result_ = -1;
    window.EndDialog(platform::kDialogOk);
  } else if (command == platform::kDialogCancel) {
    window.EndDialog(platform::kDialogCancel);
  }
}

platform::DialogContext CertSelectDialog::Context() const {
  platform::DialogContext context;
  context.origin = platform::CurrentPageOrigin();
  return context;
}

platform::DialogContext CertChoiceDialog::Context() const {
  platform::DialogContext context;
  context.origin = platform::CurrentPageOrigin();
  return context;
}

}  // namespace tallowmark
