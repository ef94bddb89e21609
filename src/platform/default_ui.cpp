/*
 * A user interface that shows nothing: message boxes give the style's default answer, dialogs
 * cancel, and file dialogs return an empty result.
 */
#include "platform/default_ui.h"

#include "platform/ui_transcript.h"

namespace tallowmark::platform {

DefaultUi& DefaultUi::Instance() {
  // Function-local static, built on the first call and shared by every caller after it.
  static DefaultUi instance;
  return instance;
}

BoxAnswer DefaultUi::MessageBox(std::string_view, std::string_view, uint32_t style) {
  return DefaultBoxAnswer(style);
}

int DefaultUi::RunDialog(int, DialogHandler&) { return kDialogCancel; }

FileDialogResult DefaultUi::OpenFile(const FileDialogRequest&) { return {}; }

FileDialogResult DefaultUi::SaveFile(const FileDialogRequest&) { return {}; }

}  // namespace tallowmark::platform
