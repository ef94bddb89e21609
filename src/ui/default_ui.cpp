/*
 * Answers every request at once, showing nothing: the style's default for a box, kDialogCancel for
 * a dialog, an empty result for open and save. The single instance is a function-local static made
 * on first use.
 */
#include "ui/default_ui.h"

#include "ui/ui_transcript.h"

namespace tallowmark::ui {

DefaultUi& DefaultUi::Instance() {
  static DefaultUi instance;
  return instance;
}

BoxAnswer DefaultUi::Box(const BoxRequest& request) { return DefaultBoxAnswer(request.style); }

int DefaultUi::RunDialog(int, DialogHandler&) { return kDialogCancel; }

FileDialogResult DefaultUi::OpenFile(const FileDialogRequest&) { return {}; }

FileDialogResult DefaultUi::SaveFile(const FileDialogRequest&) { return {}; }

}  // namespace tallowmark::ui
