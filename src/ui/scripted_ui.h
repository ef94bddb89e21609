// ScriptedUi: a user interface that answers from a list given in advance,
// for tests, demos and unattended hosts.
//
// Answers are JSON Lines, one object per line (blank lines and lines that
// start with '#' are skipped):
//   {"box":"ok"|"yes"|"no"|"cancel"}       the button pressed in a message box
//   {"dialog":N}                          certificate dialog: select item N, then OK
//   {"dialog":"ok"} / {"dialog":"cancel"} OK with nothing selected / Cancel
//   {"open":"/path"} / {"save":"/path"}   the file chosen (UTF-8)
//   {"open":"cancel"|"error"}             likewise "save": cancelled / failed
//   {"consent":"allow"|"always"|"deny"}   a web page's request
//   {"pin":"1234"} / {"pin":"cancel"}     the PIN typed for a token / cancelled
//
// Each box or dialog takes the next answer when it is of its own kind (box,
// dialog, open, save, consent, pin). When none is left, or the next one is
// of another kind, the default applies (OK for an OK box, No for a Yes/No
// box, Cancel for every dialog, deny for consent, cancel for a PIN) and the
// answer is kept for a later box or dialog, so
// one unexpected box does not shift every answer after it. A box answer
// naming a button the box does not have is used up and gives the default,
// as closing the box would; likewise "always" for a request that does not
// offer it gives deny.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"
#include "ui/ui_transcript.h"

namespace tallowmark::ui {

struct ScriptedAnswer {
  enum Kind { kBox, kDialog, kOpen, kSave, kConsent, kPin };
  Kind kind = kBox;
  // box: the button; dialog: "ok"/"cancel"; open/save: a path, "cancel" or
  // "error"; consent: "allow", "always" or "deny"; pin: empty when cancelled.
  std::string text;
  std::optional<int> item;  // dialog: the item number
  SecretText pin;           // pin: the PIN given
};

// ParseScriptedAnswers parses answers given as JSON Lines. nullopt, with
// `error` naming the line, when a line is not one of the answers above.
std::optional<std::vector<ScriptedAnswer>> ParseScriptedAnswers(std::string_view lines,
                                                                std::string& error);

// ParseScriptedAnswer parses one answer, a JSON object as on one line above
// (blanks around it are allowed). nullopt, with `error` saying why, when it
// is not one of the answers above.
std::optional<ScriptedAnswer> ParseScriptedAnswer(std::string_view text, std::string& error);

// What a box, a certificate dialog and a file dialog make of an answer of
// their own kind, or of none (the default). FileResultFor puts the path the
// answer gave, if any, into `chosen_utf8` for the transcript.
BoxAnswer BoxAnswerFor(uint32_t style, const std::optional<ScriptedAnswer>& given);
DialogAnswer DialogAnswerFor(const std::optional<ScriptedAnswer>& given);
FileDialogResult FileResultFor(const FileDialogRequest& request,
                               const std::optional<ScriptedAnswer>& given,
                               std::string& chosen_utf8);

class ScriptedUi : public UserInterface {
 public:
  ScriptedUi(std::vector<ScriptedAnswer> answers, UiTranscript transcript);
  // FromText: answers as JSON Lines; no log file. Throws nothing; a
  // malformed text gives nullopt with `error` set.
  static std::optional<ScriptedUi> FromText(std::string_view lines, std::string& error);

  BoxAnswer Box(const BoxRequest& request) override;
  int RunDialog(int resource, DialogHandler& handler) override;
  FileDialogResult OpenFile(const FileDialogRequest& request) override;
  FileDialogResult SaveFile(const FileDialogRequest& request) override;
  ConsentAnswer Consent(const ConsentRequest& request) override;
  std::optional<SecretText> Pin(const PinRequest& request) override;

  const std::vector<std::string>& transcript() const { return transcript_.lines(); }
  std::size_t answers_left() const { return answers_.size(); }

 private:
  // Take hands out the next answer when it is of `kind`; otherwise nothing
  // is taken.
  std::optional<ScriptedAnswer> Take(ScriptedAnswer::Kind kind);
  FileDialogResult RunFileDialog(bool save, const FileDialogRequest& request);

  std::deque<ScriptedAnswer> answers_;
  UiTranscript transcript_;
};

}  // namespace tallowmark::ui
