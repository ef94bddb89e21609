// The user interface of a host that shows nothing: every box and dialog is
// closed at once with its default, the way a user who closes everything
// would: OK, or No for a Yes/No box; Cancel for a dialog and for the open
// and save dialogs; deny for a consent request; no PIN.
#pragma once

#include "ui/ui.h"

namespace tallowmark::ui {

class DefaultUi final : public UserInterface {
 public:
  // Instance: one shared object; it holds no state.
  static DefaultUi& Instance();

  BoxAnswer Box(const BoxRequest& request) override;
  int RunDialog(int resource, DialogHandler& handler) override;
  FileDialogResult OpenFile(const FileDialogRequest& request) override;
  FileDialogResult SaveFile(const FileDialogRequest& request) override;
};

}  // namespace tallowmark::ui
