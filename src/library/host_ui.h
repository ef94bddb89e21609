// HostUi: the user interface of a control made by the embedding library.
// The control holds on to this one object for its whole life; behind it,
// the host's function answers when it has set one (CallbackUi), else the
// interface the environment chose when the control was made (TALLOWMARK_UI,
// else the defaults). TALLOWMARK_UI_LOG, when set, records either way.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/ui_factory.h"
#include "ui/callback_ui.h"
#include "ui/ui.h"

namespace tallowmark::library {

class HostUi : public ui::UserInterface {
 public:
  // Reads TALLOWMARK_UI and TALLOWMARK_UI_LOG. Throws only std::bad_alloc.
  HostUi();

  // SetCallback: `ask` answers from now on; nullptr goes back to the
  // environment's choice. Throws only std::bad_alloc, leaving the previous
  // choice in place.
  void SetCallback(ui::CallbackUi::AskFunction ask, void* user_data);

  ui::BoxAnswer Box(const ui::BoxRequest& request) override { return Active().Box(request); }
  int RunDialog(int resource, ui::DialogHandler& handler) override {
    return Active().RunDialog(resource, handler);
  }
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest& request) override {
    return Active().OpenFile(request);
  }
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest& request) override {
    return Active().SaveFile(request);
  }
  ui::ConsentAnswer Consent(const ui::ConsentRequest& request) override {
    return Active().Consent(request);
  }
  std::optional<ui::SecretText> Pin(const ui::PinRequest& request) override {
    return Active().Pin(request);
  }

 private:
  ui::UserInterface& Active() {
    return callback_ ? static_cast<ui::UserInterface&>(*callback_) : *chosen_;
  }

  platform::UiChoice choice_;
  std::unique_ptr<ui::UserInterface> chosen_;
  std::unique_ptr<ui::CallbackUi> callback_;
};

}  // namespace tallowmark::library
