/*
 * Wraps another front end so that every request it answers is also written to a UiTranscript: each
 * method forwards the call, logs the request with the result, and returns that result. Dialogs go
 * through a RecordingHandler, which hands the caller's handler a MirroredWindow on each callback.
 * The caption, the certificate list and the ending value therefore land in a RecordedDialog as
 * well as in the real window.
 */
#include "ui/recording_ui.h"

#include <utility>

#include "text/cp936.h"

namespace tallowmark::ui {
namespace {

// The list of the real window, copied into the record as it is filled.
class MirroredCombo : public ComboBox {
 public:
  MirroredCombo(ComboBox& real, RecordedCombo& record) : real_(real), record_(record) {}
  void SetText(std::string_view text) override {
    record_.SetText(text);
    real_.SetText(text);
  }
  void AddString(std::string_view item) override {
    record_.AddString(item);
    real_.AddString(item);
  }
  // The selection is read from the real list only; the record keeps what was put in, not what is
  // picked.
  int GetCurSel() const override { return real_.GetCurSel(); }
  void SetDroppedWidth(int width) override {
    record_.SetDroppedWidth(width);
    real_.SetDroppedWidth(width);
  }

 private:
  ComboBox& real_;
  RecordedCombo& record_;
};

class MirroredWindow : public DialogWindow {
 public:
  MirroredWindow(DialogWindow& real, RecordedDialog& record) : real_(real), record_(record) {}
  void SetCaption(std::string_view caption) override {
    record_.SetCaption(caption);
    real_.SetCaption(caption);
  }
  ComboBox& Combo(int id) override {
    // Only the certificate list is mirrored; every other control goes straight to the real window
    // unrecorded.
    if (id != kCertificateCombo) return real_.Combo(id);
    // The mirror is rebuilt when the real window hands back a different list object, but it always
    // writes into the same record_.combo(), so items from either mirror collect in one record.
    if (!combo_ || combo_real_ != &real_.Combo(id)) {
      combo_real_ = &real_.Combo(id);
      combo_.emplace(*combo_real_, record_.combo());
    }
    return *combo_;
  }
  int MeasureText(std::string_view text) override { return real_.MeasureText(text); }
  void CenterOverOwner() override { real_.CenterOverOwner(); }
  void EndDialog(int value) override {
    record_.EndDialog(value);
    real_.EndDialog(value);
  }

 private:
  DialogWindow& real_;
  RecordedDialog& record_;
  ComboBox* combo_real_ = nullptr;
  std::optional<MirroredCombo> combo_;
};

// Stands between the front end and the dialog class.
class RecordingHandler : public DialogHandler {
 public:
  explicit RecordingHandler(DialogHandler& inner) : inner_(inner) {}

  void OnInitDialog(DialogWindow& window) override {
    MirroredWindow mirrored(window, record_);
    inner_.OnInitDialog(mirrored);
    // An end value already set here means the dialog closed during setup, so answer() reports
    // nothing for it.
    if (record_.end_value()) ended_in_init_ = true;
  }

  void OnCommand(DialogWindow& window, int command) override {
    MirroredWindow mirrored(window, record_);
    // Worked out from the real window before the inner handler runs: OK with item 2 selected gives
    // {kSelect, 2}, OK with nothing selected (-1) gives kOk, and any other command gives kCancel.
    DialogAnswer answer{DialogAnswer::kCancel, -1};
    if (command == kDialogOk) {
      const int selected = window.Combo(kCertificateCombo).GetCurSel();
      answer = selected >= 0 ? DialogAnswer{DialogAnswer::kSelect, selected}
                             : DialogAnswer{DialogAnswer::kOk, -1};
    }
    // Taken before the call so that only the command that first sets the end value is kept; later
    // commands do not replace it.
    const bool open = !record_.end_value();
    inner_.OnCommand(mirrored, command);
    // The command that ends the dialog is the user's answer.
    if (open && record_.end_value()) answer_ = answer;
  }

  DialogContext Context() const override { return inner_.Context(); }

  const RecordedDialog& record() const { return record_; }
  std::optional<DialogAnswer> answer() const {
    if (ended_in_init_) return std::nullopt;
    return answer_;
  }

 private:
  DialogHandler& inner_;
  RecordedDialog record_;
  bool ended_in_init_ = false;
  std::optional<DialogAnswer> answer_;
};

}  // namespace

RecordingUi::RecordingUi(std::unique_ptr<UserInterface> inner, UiTranscript transcript)
    : inner_(std::move(inner)), transcript_(std::move(transcript)) {}

BoxAnswer RecordingUi::Box(const BoxRequest& request) {
  const BoxAnswer answer = inner_->Box(request);
  transcript_.Box(request, answer);
  return answer;
}

int RecordingUi::RunDialog(int resource, DialogHandler& handler) {
  RecordingHandler recording(handler);
  const int value = inner_->RunDialog(resource, recording);
  // A dialog that ended without a command (it could not be shown) was
  // answered by nobody.
  transcript_.Dialog(resource, recording.record(), recording.answer(), handler.Context().origin);
  return value;
}

FileDialogResult RecordingUi::OpenFile(const FileDialogRequest& request) {
  FileDialogResult result = inner_->OpenFile(request);
  // The transcript gets the path passed through Utf8FromGbk; the caller gets the result exactly as
  // the front end gave it.
  transcript_.File(false, request, result.outcome, Utf8FromGbk(result.path));
  return result;
}

FileDialogResult RecordingUi::SaveFile(const FileDialogRequest& request) {
  FileDialogResult result = inner_->SaveFile(request);
  transcript_.File(true, request, result.outcome, Utf8FromGbk(result.path));
  return result;
}

ConsentAnswer RecordingUi::Consent(const ConsentRequest& request) {
  ConsentAnswer answer = inner_->Consent(request);
  // A front end cannot grant more than the request offers.
  if (answer == ConsentAnswer::kAlways && !request.offer_always) answer = ConsentAnswer::kDeny;
  transcript_.Consent(request, answer);
  return answer;
}

std::optional<SecretText> RecordingUi::Pin(const PinRequest& request) {
  std::optional<SecretText> pin = inner_->Pin(request);
  // Only whether a PIN was given is logged, never the PIN itself.
  transcript_.Pin(request, pin.has_value());
  return pin;
}

}  // namespace tallowmark::ui
