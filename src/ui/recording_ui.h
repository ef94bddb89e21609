// RecordingUi: puts any front end's answers into the transcript. The desktop
// front end lives in a module of its own and knows nothing of the log; the
// factory wraps it in a RecordingUi so that --ui-log works the same for
// every front end.
#pragma once

#include <memory>

#include "ui/ui.h"
#include "ui/ui_transcript.h"

namespace tallowmark::ui {

class RecordingUi : public UserInterface {
 public:
  RecordingUi(std::unique_ptr<UserInterface> inner, UiTranscript transcript);

  BoxAnswer Box(const BoxRequest& request) override;
  // The dialog class is run by the wrapped front end through a go-between
  // that copies what it puts into the window (caption, prompt, items) and
  // notes the command that ended the dialog.
  int RunDialog(int resource, DialogHandler& handler) override;
  FileDialogResult OpenFile(const FileDialogRequest& request) override;
  FileDialogResult SaveFile(const FileDialogRequest& request) override;
  ConsentAnswer Consent(const ConsentRequest& request) override;
  std::optional<SecretText> Pin(const PinRequest& request) override;

  const std::vector<std::string>& transcript() const { return transcript_.lines(); }

 private:
  std::unique_ptr<UserInterface> inner_;
  UiTranscript transcript_;
};

}  // namespace tallowmark::ui
