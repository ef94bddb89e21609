// Pieces shared by the user interfaces that stand in for the desktop one
// (scripted answers, the terminal): the transcript of what was shown, and a
// recorded dialog window that runs a dialog class without a screen.
//
// Transcript lines are JSON objects, texts in UTF-8, one per box or dialog:
//   {"kind":"box","caption":...,"text":...,"style":0,"answer":"ok"}
//   {"kind":"dialog","resource":203,"caption":...,"prompt":...,"items":[...],"answer":0}
//   {"kind":"open","title":...,"filter":"*.*","answer":"/tmp/a.txt"}
//   {"kind":"save","title":...,"filter":"*.*","suggested":"a.txt","answer":"cancel"}
//   {"kind":"consent","origin":...,"method":...,"certificate":...,"summary":...,"answer":"allow"}
//   {"kind":"pin","token":...,"certificate":...,"retriesLeft":null,"answer":"entered"}
// A request raised for a web page adds "origin"; a box that confirms a form
// record adds "form" ({"fields":[...],"files":[{"name","size","sha256"}]});
// a consent adds "content" ({"text"}, {"form"} or {"bytes","sha256"}) and,
// when enveloping, "recipient".
// A host that answers the boxes itself is handed the same line without its
// "answer" member (the request line).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"

namespace tallowmark::ui {

// The name a transcript gives a button ("ok", "cancel", "yes", "no").
std::string_view BoxAnswerName(BoxAnswer answer);
// The name a transcript gives a consent answer ("allow", "always", "deny").
std::string_view ConsentAnswerName(ConsentAnswer answer);
// IsYesNoBox: the box has Yes and No; every other style has only OK.
bool IsYesNoBox(uint32_t style);
// DefaultBoxAnswer: what closing a box without choosing gives: No for a
// Yes/No box, OK for the others.
BoxAnswer DefaultBoxAnswer(uint32_t style);

// What the user did in a certificate dialog.
struct DialogAnswer {
  enum Kind { kSelect, kOk, kCancel };
  Kind kind = kCancel;
  int item = -1;  // kSelect: the item chosen, from 0
};

// RecordedCombo: drop-down list 201 of a dialog without a screen. It keeps
// what the dialog class put into it.
class RecordedCombo : public ComboBox {
 public:
  void SetText(std::string_view text) override { text_ = text; }
  void AddString(std::string_view item) override { items_.emplace_back(item); }
  int GetCurSel() const override { return selected_; }
  void SetDroppedWidth(int width) override { dropped_width_ = width; }

  // Select selects item `index`; an index outside the items selects nothing
  // (false).
  bool Select(int index);

  const std::string& text() const { return text_; }
  const std::vector<std::string>& items() const { return items_; }
  int dropped_width() const { return dropped_width_; }

 private:
  std::string text_;
  std::vector<std::string> items_;
  int selected_ = -1;
  int dropped_width_ = 0;
};

// RecordedDialog: the window a dialog class sees. Texts stay code page 936.
class RecordedDialog : public DialogWindow {
 public:
  // Every byte of a text counts as this many pixels.
  static constexpr int kPixelsPerByte = 7;

  void SetCaption(std::string_view caption) override { caption_ = caption; }
  // Combo: control 201 is the recorded list; any other identifier gets a
  // list of its own that nobody reads, since the dialogs have no other.
  ComboBox& Combo(int id) override { return id == kCertificateCombo ? combo_ : other_; }
  int MeasureText(std::string_view text) override {
    return static_cast<int>(std::min<std::size_t>(text.size(), 1 << 20)) * kPixelsPerByte;
  }
  void CenterOverOwner() override {}
  void EndDialog(int value) override {
    if (!end_value_) end_value_ = value;
  }

  const std::string& caption() const { return caption_; }
  RecordedCombo& combo() { return combo_; }
  const RecordedCombo& combo() const { return combo_; }
  std::optional<int> end_value() const { return end_value_; }

 private:
  std::string caption_;
  RecordedCombo combo_;
  RecordedCombo other_;
  std::optional<int> end_value_;
};

// UiTranscript keeps the transcript lines and appends each to the log file,
// when there is one, as soon as it is made.
class UiTranscript {
 public:
  UiTranscript() = default;
  // Open checks that `log` can be appended to; nullopt (with `error` set)
  // when it cannot.
  static std::optional<UiTranscript> Open(const std::optional<std::filesystem::path>& log,
                                          std::string& error);

  // Texts are code page 936, as the control hands them over.
  void Box(const BoxRequest& request, BoxAnswer answer);
  // `answer` is nullopt when the dialog ended before anyone could answer.
  void Dialog(int resource, const RecordedDialog& dialog, std::optional<DialogAnswer> answer,
              std::string_view origin = {});
  // `chosen_utf8` is the path as the user gave it, when one was chosen.
  void File(bool save, const FileDialogRequest& request, FileDialogResult::Outcome outcome,
            std::string_view chosen_utf8);
  // A web page's request and the answer given ("allow", "always", "deny").
  void Consent(const ConsentRequest& request, ConsentAnswer answer);
  // A PIN request: only whether a PIN was entered is written, never the PIN.
  void Pin(const PinRequest& request, bool entered);
  // Answered adds `request_line` (one of the request lines below) with
  // `answer_json`, a JSON value such as "\"allow\"", as its last member.
  void Answered(std::string_view request_line, std::string_view answer_json);

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void Add(std::string line);

  std::optional<std::filesystem::path> log_;
  std::vector<std::string> lines_;
};

// Request lines: the transcript line of a box or dialog without its
// answer, texts converted from code page 936 to UTF-8. A dialog's line is
// made from the filled dialog, after its initialisation.
std::string BoxRequestLine(const BoxRequest& request);
// `origin` is the dialog's (DialogContext); empty for a local caller.
std::string DialogRequestLine(int resource, const RecordedDialog& dialog,
                              std::string_view origin = {});
std::string FileRequestLine(bool save, const FileDialogRequest& request);
std::string ConsentRequestLine(const ConsentRequest& request);
std::string PinRequestLine(const PinRequest& request);

// RunRecordedDialog runs `handler` in a RecordedDialog: initialisation,
// then the answer `choose` gives on seeing the filled dialog: kSelect
// selects the item (nothing when it is outside the items) and sends OK,
// kOk sends OK, kCancel sends Cancel. A dialog class that does not end on
// that command is sent Cancel; one that still does not end gives -1. The
// transcript gets one line. Returns the dialog's end value.
int RunRecordedDialog(int resource, DialogHandler& handler,
                      const std::function<DialogAnswer(const RecordedDialog&)>& choose,
                      UiTranscript& transcript);

// ChosenPath turns a path the user gave (UTF-8) into the dialog's result:
// chosen with the code page 936 path, or failed when it is empty, holds a
// zero byte or does not fit the dialog's buffer.
FileDialogResult ChosenPath(const FileDialogRequest& request, std::string_view path_utf8);

}  // namespace tallowmark::ui
