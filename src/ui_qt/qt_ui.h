// QtUi: the desktop front end, and QtPreviewUi, which draws the same windows
// into PNG files instead of showing them.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <string>

#include "ui/ui.h"

class QWidget;

namespace tallowmark::ui_qt {

// EnsureApplication makes the process's QApplication when there is none
// yet; false when Qt cannot start.
bool EnsureApplication();

// QtUi shows real windows; called from another thread than the one that
// made the application, every window takes its default answer.
class QtUi : public ui::UserInterface {
 public:
  ui::BoxAnswer Box(const ui::BoxRequest& request) override;
  int RunDialog(int resource, ui::DialogHandler& handler) override;
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest& request) override;
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest& request) override;
  ui::ConsentAnswer Consent(const ui::ConsentRequest& request) override;
  std::optional<ui::SecretText> Pin(const ui::PinRequest& request) override;

 private:
  ui::FileDialogResult RunFileDialog(bool save, const ui::FileDialogRequest& request);
};

// QtPreviewUi answers everything with the default after drawing the window
// into `<out_dir>/<name>.png`: box-plain, box-stop, box-question,
// box-exclamation, box-long (a text that needs scrolling, drawn scrolled
// half way), box-form, dialog-203, dialog-104, open, save, consent,
// consent-always, pin, pin-retries (a second window of a name gets "-2").
class QtPreviewUi : public ui::UserInterface {
 public:
  explicit QtPreviewUi(QString out_dir);

  ui::BoxAnswer Box(const ui::BoxRequest& request) override;
  int RunDialog(int resource, ui::DialogHandler& handler) override;
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest& request) override;
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest& request) override;
  ui::ConsentAnswer Consent(const ui::ConsentRequest& request) override;
  std::optional<ui::SecretText> Pin(const ui::PinRequest& request) override;

  // failures: windows that could not be written.
  int failures() const { return failures_; }

 private:
  // Save draws `window` once laid out; `arrange`, when given, runs on the
  // shown window before it is drawn.
  void Save(QWidget& window, const std::string& name, const std::function<void()>& arrange = {});
  ui::FileDialogResult PreviewFile(bool save, const ui::FileDialogRequest& request);

  QString out_dir_;
  std::map<std::string, int> seen_;
  int failures_ = 0;
};

}  // namespace tallowmark::ui_qt
