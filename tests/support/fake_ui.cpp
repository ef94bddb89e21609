/*
 * Stands in for the user interface in tests. Each box, certificate dialog and file dialog takes a
 * matching answer from the front of one shared queue through Take, and falls back to its default
 * otherwise. It is then appended to its own record list, with its texts converted from code page
 * 936 to UTF-8.
 */
#include "support/fake_ui.h"

#include "text/cp936.h"
#include "ui/ui_transcript.h"

namespace tallowmark::testing {

std::optional<FakeUi::Answer> FakeUi::Take(Answer::Kind kind) {
  // Only the front answer is looked at; an answer of a different kind stays queued, so answers
  // must be queued in the order the code will ask for them.
  if (answers_.empty() || answers_.front().kind != kind) return std::nullopt;
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

ui::BoxAnswer FakeUi::Box(const ui::BoxRequest& request) {
  const uint32_t style = request.style;
  ui::BoxAnswer answer = ui::DefaultBoxAnswer(style);
  // Take has already removed the answer here, so an answer naming a button the box lacks, such as
  // OK for a Yes/No box, is used up yet leaves the default.
  if (std::optional<Answer> given = Take(Answer::kBox)) {
    const bool yes_no = ui::IsYesNoBox(style);
    const bool has_button =
        yes_no ? (given->button == ui::kAnswerYes || given->button == ui::kAnswerNo)
               : given->button == ui::kAnswerOk;
    if (has_button) answer = given->button;
  }
  ShownBox shown{Utf8FromGbk(request.text),
                 Utf8FromGbk(request.caption),
                 style,
                 answer,
                 std::string(request.origin),
                 std::nullopt};
  if (request.form != nullptr) shown.form = *request.form;
  boxes_.push_back(std::move(shown));
  return answer;
}

int FakeUi::RunDialog(int resource, ui::DialogHandler& handler) {
  ShownDialog shown;
  shown.resource = resource;
  ui::UiTranscript transcript;
  shown.result = ui::RunRecordedDialog(
      resource, handler,
      [&](const ui::RecordedDialog& dialog) {
        shown.caption = Utf8FromGbk(dialog.caption());
        shown.prompt = Utf8FromGbk(dialog.combo().text());
        for (const std::string& item : dialog.combo().items())
          shown.items.push_back(Utf8FromGbk(item));
        shown.details = handler.Context().items;
        std::optional<Answer> given = Take(Answer::kDialog);
        if (!given || given->button != ui::kAnswerOk) {
          return ui::DialogAnswer{ui::DialogAnswer::kCancel, -1};
        }
        // An item of 0 or more selects that item; -1 means OK with nothing selected.
        if (given->item >= 0) return ui::DialogAnswer{ui::DialogAnswer::kSelect, given->item};
        return ui::DialogAnswer{ui::DialogAnswer::kOk, -1};
      },
      transcript);
  dialogs_.push_back(std::move(shown));
  // `shown` has been moved into the list, so the result is read from the stored copy.
  return dialogs_.back().result;
}

ui::FileDialogResult FakeUi::RunFileDialog(bool save, const ui::FileDialogRequest& request) {
  ui::FileDialogResult result;  // cancelled
  if (std::optional<Answer> given = Take(save ? Answer::kSave : Answer::kOpen)) {
    if (given->button == ui::kAnswerOk) {
      result = ui::ChosenPath(request, given->path);
    } else if (given->button == ui::kAnswerNo) {
      result.outcome = ui::FileDialogResult::kFailed;
    }
  }
  file_dialogs_.push_back(
      {save, Utf8FromGbk(request.title), Utf8FromGbk(request.suggested), result});
  return result;
}

ui::FileDialogResult FakeUi::OpenFile(const ui::FileDialogRequest& request) {
  return RunFileDialog(false, request);
}

ui::FileDialogResult FakeUi::SaveFile(const ui::FileDialogRequest& request) {
  return RunFileDialog(true, request);
}

}  // namespace tallowmark::testing
