// CallbackUi: a user interface answered by a function of the host, the way
// the embedding library's tm_control_set_ui asks.
//
// Each box or dialog is handed to the function as its request line: the
// transcript line without "answer" (ui_transcript.h), UTF-8 JSON, ended by a
// zero byte. The function writes one answer in the answers syntax of
// scripted_ui.h into the buffer it is given, plus {"consent":"allow"|
// "always"|"deny"} and {"pin":"..."}|{"pin":"cancel"}, and returns its
// length. A length of 0, a length beyond the buffer, a malformed answer, an
// answer of another kind, or one naming a button the box or dialog lacks
// gives the default: OK for an OK box, No for a Yes/No box, Cancel for every
// dialog, deny for consent, cancel for a PIN.
//
// The answer buffer is wiped after every answer, since a PIN passes through
// it; a PIN goes straight into a SecretText and never into the transcript.
// When the transcript has a log file, each box and dialog is appended to it
// with its answer, as the scripted interface does.
//
// The function is called on the thread that runs the control's method and
// must not call into the same control.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/scripted_ui.h"
#include "ui/ui.h"
#include "ui/ui_transcript.h"

namespace tallowmark::ui {

class CallbackUi : public UserInterface {
 public:
  // AskFunction: `request` is the request line; the answer goes into
  // `answer` (at most `answer_size` bytes, no zero byte needed); the result
  // is its length, 0 for the default.
  using AskFunction = std::size_t (*)(void* user_data, const char* request, char* answer,
                                      std::size_t answer_size);

  // The size of the answer buffer handed to the function.
  static constexpr std::size_t kAnswerSize = 64 * 1024;

  // `ask` must not be null; `user_data` is passed through untouched.
  CallbackUi(AskFunction ask, void* user_data, UiTranscript transcript);

  BoxAnswer Box(const BoxRequest& request) override;
  int RunDialog(int resource, DialogHandler& handler) override;
  FileDialogResult OpenFile(const FileDialogRequest& request) override;
  FileDialogResult SaveFile(const FileDialogRequest& request) override;
  ConsentAnswer Consent(const ConsentRequest& request) override;
  std::optional<SecretText> Pin(const PinRequest& request) override;

  const std::vector<std::string>& transcript() const { return transcript_.lines(); }

 private:
  // Ask hands `request` to the host and returns the answer it wrote, empty
  // for none. The buffer is wiped before this returns.
  std::string Ask(const std::string& request);
  // AskInBuffer: the answer as it lies in the buffer (empty for none); the
  // caller wipes the buffer (BufferWiper) once it has read it.
  std::string_view AskInBuffer(const std::string& request);
  void WipeBuffer();
  struct BufferWiper {
    CallbackUi& ui;
    ~BufferWiper();
  };
  // AskFor: the answer when it is a well-formed answer of `kind`.
  std::optional<ScriptedAnswer> AskFor(const std::string& request, ScriptedAnswer::Kind kind);
  FileDialogResult RunFileDialog(bool save, const FileDialogRequest& request);

  AskFunction ask_;
  void* user_data_;
  UiTranscript transcript_;
  std::unique_ptr<char[]> buffer_;  // kAnswerSize bytes, made at the first question
};

// ParsePinAnswer reads {"pin":"..."} (blanks allowed around the tokens,
// JSON string escapes decoded to UTF-8) straight into a SecretText, without
// any other copy of the PIN. nullopt for {"pin":"cancel"} and for any other
// text.
std::optional<SecretText> ParsePinAnswer(std::string_view text);

}  // namespace tallowmark::ui
