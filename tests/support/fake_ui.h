// FakeUi: the user interface of unit tests. It records every box and
// dialog in the order shown (texts in UTF-8, so tests compare them with
// source literals) and answers from a queue.
//
// Each box or dialog takes the front answer when it is of its own kind;
// otherwise (queue empty, or another kind in front) the default applies: OK
// for an OK box, No for a Yes/No box, Cancel for every dialog, and the
// answer stays queued. A box answer naming a button the box lacks is used up
// and gives the default.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace tallowmark::testing {

struct ShownBox {
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  uint32_t style = 0;
  ui::BoxAnswer answer = ui::kAnswerOk;
  std::string origin;                // the page that raised it; empty for local callers
  std::optional<ui::FormView> form;  // code page 936, when the box confirms a form
};

struct ShownDialog {
  int resource = 0;
  std::string caption;                      // UTF-8
  std::string prompt;                       // UTF-8: the text of the list
  std::vector<std::string> items;           // UTF-8, in the order added
  std::vector<ui::CertItemDetail> details;  // what the dialog class tells the front end
  int result = -1;                          // the dialog's end value
};

struct ShownFileDialog {
  bool save = false;
  std::string title;            // UTF-8
  std::string suggested;        // UTF-8
  ui::FileDialogResult result;  // path in code page 936, as the control gets it
};

class FakeUi : public ui::UserInterface {
 public:
  // Answers, queued in the order they will be used.
  void AnswerBox(ui::BoxAnswer button) { Queue({Answer::kBox, button, -1, {}}); }
  // Select item `item` (from 0) of the next certificate dialog, then OK.
  void AnswerDialogItem(int item) { Queue({Answer::kDialog, ui::kAnswerOk, item, {}}); }
  // OK with nothing selected, or Cancel.
  void AnswerDialogOk() { Queue({Answer::kDialog, ui::kAnswerOk, -1, {}}); }
  void AnswerDialogCancel() { Queue({Answer::kDialog, ui::kAnswerCancel, -1, {}}); }
  // The file chosen (UTF-8 path), or a cancelled / failed dialog.
  void AnswerOpen(std::string path_utf8) {
    Queue({Answer::kOpen, ui::kAnswerOk, -1, std::move(path_utf8)});
  }
  void AnswerOpenCancel() { Queue({Answer::kOpen, ui::kAnswerCancel, -1, {}}); }
  void AnswerOpenError() { Queue({Answer::kOpen, ui::kAnswerNo, -1, {}}); }
  void AnswerSave(std::string path_utf8) {
    Queue({Answer::kSave, ui::kAnswerOk, -1, std::move(path_utf8)});
  }
  void AnswerSaveCancel() { Queue({Answer::kSave, ui::kAnswerCancel, -1, {}}); }
  void AnswerSaveError() { Queue({Answer::kSave, ui::kAnswerNo, -1, {}}); }

  const std::vector<ShownBox>& boxes() const { return boxes_; }
  const std::vector<ShownDialog>& dialogs() const { return dialogs_; }
  const std::vector<ShownFileDialog>& file_dialogs() const { return file_dialogs_; }
  std::size_t answers_left() const { return answers_.size(); }
  // Forget what was shown (queued answers stay).
  void ClearShown() {
    boxes_.clear();
    dialogs_.clear();
    file_dialogs_.clear();
  }

  ui::BoxAnswer Box(const ui::BoxRequest& request) override;
  int RunDialog(int resource, ui::DialogHandler& handler) override;
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest& request) override;
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest& request) override;

 private:
  struct Answer {
    enum Kind { kBox, kDialog, kOpen, kSave };
    Kind kind;
    // Box: the button. Dialog: OK or Cancel. Open/save: OK (chosen),
    // Cancel, or No for a failed dialog.
    ui::BoxAnswer button;
    int item;          // dialog: the item to select, -1 for none
    std::string path;  // open/save: the chosen path (UTF-8)
  };
  void Queue(Answer answer) { answers_.push_back(std::move(answer)); }
  std::optional<Answer> Take(Answer::Kind kind);
  ui::FileDialogResult RunFileDialog(bool save, const ui::FileDialogRequest& request);

  std::deque<Answer> answers_;
  std::vector<ShownBox> boxes_;
  std::vector<ShownDialog> dialogs_;
  std::vector<ShownFileDialog> file_dialogs_;
};

}  // namespace tallowmark::testing
