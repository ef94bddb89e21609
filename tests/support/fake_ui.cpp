#include "support/fake_ui.h"

#include "text/cp936.h"
#include "ui/ui_transcript.h"

namespace tallowmark::testing {

std::optional<FakeUi::Answer> FakeUi::Take(Answer::Kind kind) {
  if (answers_.empty() || answers_.front().kind != kind) return std::nullopt;
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

platform::BoxAnswer FakeUi::Box(const platform::BoxRequest& request) {
  const uint32_t style = request.style;
  platform::BoxAnswer answer = platform::DefaultBoxAnswer(style);
  if (std::optional<Answer> given = Take(Answer::kBox)) {
    const bool yes_no = platform::IsYesNoBox(style);
    const bool has_button =
        yes_no ? (given->button == platform::kAnswerYes || given->button == platform::kAnswerNo)
               : given->button == platform::kAnswerOk;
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

int FakeUi::RunDialog(int resource, platform::DialogHandler& handler) {
  ShownDialog shown;
  shown.resource = resource;
  platform::UiTranscript transcript;
  shown.result = platform::RunRecordedDialog(
      resource, handler,
      [&](const platform::RecordedDialog& dialog) {
        shown.caption = Utf8FromGbk(dialog.caption());
        shown.prompt = Utf8FromGbk(dialog.combo().text());
        for (const std::string& item : dialog.combo().items())
          shown.items.push_back(Utf8FromGbk(item));
        shown.details = handler.Context().items;
        std::optional<Answer> given = Take(Answer::kDialog);
        if (!given || given->button != platform::kAnswerOk) {
          return platform::DialogAnswer{platform::DialogAnswer::kCancel, -1};
        }
        if (given->item >= 0)
          return platform::DialogAnswer{platform::DialogAnswer::kSelect, given->item};
        return platform::DialogAnswer{platform::DialogAnswer::kOk, -1};
      },
      transcript);
  dialogs_.push_back(std::move(shown));
  return dialogs_.back().result;
}

platform::FileDialogResult FakeUi::RunFileDialog(bool save,
                                                 const platform::FileDialogRequest& request) {
  platform::FileDialogResult result;  // cancelled
  if (std::optional<Answer> given = Take(save ? Answer::kSave : Answer::kOpen)) {
    if (given->button == platform::kAnswerOk) {
      result = platform::ChosenPath(request, given->path);
    } else if (given->button == platform::kAnswerNo) {
      result.outcome = platform::FileDialogResult::kFailed;
    }
  }
  file_dialogs_.push_back(
      {save, Utf8FromGbk(request.title), Utf8FromGbk(request.suggested), result});
  return result;
}

platform::FileDialogResult FakeUi::OpenFile(const platform::FileDialogRequest& request) {
  return RunFileDialog(false, request);
}

platform::FileDialogResult FakeUi::SaveFile(const platform::FileDialogRequest& request) {
  return RunFileDialog(true, request);
}

}  // namespace tallowmark::testing
