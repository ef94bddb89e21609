// The two certificate selection dialogs.
//
// Both show a drop-down list (control 201) with the prompt "请选择证书" and one
// item per candidate, an OK button (1) and a Cancel button (2). The list never
// sorts, because the selected position is the candidate number. Both are
// constructed on the caller's stack, run once with Run, and read with result():
// -1 until OK was pressed with an item selected, and also when the dialog could
// not be shown. The value the dialog ended with does not matter to callers.
//
// Besides the item texts, which stay exactly as they are, a dialog may carry
// what tells the certificates apart (DescribeCertItem, one per item in list
// order) and the page that asks; a front end shows them through Context().
//
// Texts cross the user interface in code page 936: labels and captions given
// here are code page 936 bytes, as the name texts of cert_names.h are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "text/text_buffers.h"
#include "ui/ui.h"

namespace tallowmark::certificates {

// CertSelectDialog (resource 203) serves the finders. Its items come from the
// candidate triples of a TextList: candidate k owns entries 3k (subject
// label), 3k + 1 (issuer label) and 3k + 2 (encoded subject name). An item
// reads "签发者：" + issuer label + " ，主题：" + subject label. When the list
// is absent or its entry count is not 3 x count, no items are shown.
// OK stores 3 x position + 2, the entry number of the chosen candidate's
// encoded subject name (-1 when nothing is selected).

// DescribeCertItem: the details of one certificate for the dialogs: the last
// day of its validity, the last 8 hexadecimal digits of its serial, the
// label of the token its key is on, and whether it has expired, is not yet
// valid, or is on a current CRL of its issuer (found through its chain over
// the user's stores).
ui::CertItemDetail DescribeCertItem(const platform::CertContext& cert);

// CertDialogContext: what both dialogs give their front end besides the
// items. Details whose count differs from the items shown are not given, so
// that no detail stands beneath the wrong item.
class CertDialogContext {
 public:
  void SetDetails(std::vector<ui::CertItemDetail> details) { details_ = std::move(details); }
  void SetOrigin(std::string origin) { origin_ = std::move(origin); }
  ui::DialogContext For(std::size_t items_shown) const;

 private:
  std::vector<ui::CertItemDetail> details_;
  std::string origin_;
};

class CertSelectDialog final : public ui::DialogHandler {
 public:
  // `candidates` is borrowed and must outlive Run; it may be null. `caption`
  // (code page 936) is copied; nullopt leaves the resource's caption.
  CertSelectDialog(int32_t count, const TextList* candidates,
                   std::optional<std::string_view> caption);

  // Run shows the dialog modally and returns the value it ended with (1 for
  // OK, 2 for Cancel, -1 when it could not be shown).
  int Run(ui::UserInterface& ui);
  int32_t result() const { return result_; }

  void OnInitDialog(ui::DialogWindow& window) override;
  void OnCommand(ui::DialogWindow& window, int command) override;
  // Context: the items' details, and the page whose call shows the dialog.
  ui::DialogContext Context() const override;
  CertDialogContext& context() { return context_; }

 private:
  int32_t count_;
  const TextList* candidates_;
  std::optional<std::string> caption_;
  int32_t result_ = -1;
  std::size_t shown_ = 0;
  CertDialogContext context_;
};

// CertChoiceDialog (resource 104) serves confirmed signing. Its caption is
// "选择用于签名的本人证书"; item i reads "签发者：" + issuer_labels[i] + ", 主题：" +
// subject_labels[i]. OK stores the selected position (-1 for none).
class CertChoiceDialog final : public ui::DialogHandler {
 public:
  // The label arrays are borrowed and must outlive Run. Items are shown for
  // the first `count` positions that both arrays hold; a count larger than
  // either array is cut to it.
  CertChoiceDialog(int32_t count, std::span<const std::string> subject_labels,
                   std::span<const std::string> issuer_labels);

  int Run(ui::UserInterface& ui);
  int32_t result() const { return result_; }

  void OnInitDialog(ui::DialogWindow& window) override;
  void OnCommand(ui::DialogWindow& window, int command) override;
  // Context: the items' details, and the page whose call shows the dialog.
  ui::DialogContext Context() const override;
  CertDialogContext& context() { return context_; }

 private:
  int32_t count_;
  std::span<const std::string> subject_labels_;
  std::span<const std::string> issuer_labels_;
  int32_t result_ = -1;
  CertDialogContext context_;
};

// The item texts, exposed for the finders' tests and for confirmed signing.
// Inputs and outputs are code page 936.
std::string CertSelectItemText(std::string_view subject_label, std::string_view issuer_label);
std::string CertChoiceItemText(std::string_view subject_label, std::string_view issuer_label);

}  // namespace tallowmark::certificates
