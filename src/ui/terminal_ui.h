// TerminalUi: asks the user on the terminal (/dev/tty), for hosts run by
// hand. Texts are shown in UTF-8. Boxes list their buttons, certificate
// dialogs are numbered lists, the open and save dialogs take a typed path,
// a web page's request is a question, and a PIN is read without echo.
// The end of input (or no terminal at all) gives the default answer: OK for
// an OK box, No for a Yes/No box, Cancel for every dialog, deny for consent
// and cancel for a PIN.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "ui/ui.h"
#include "ui/ui_transcript.h"

namespace tallowmark::ui {

class TerminalUi : public UserInterface {
 public:
  explicit TerminalUi(UiTranscript transcript);
  // For tests: talk over the given streams instead of /dev/tty. The streams
  // are borrowed.
  TerminalUi(UiTranscript transcript, std::FILE* in, std::FILE* out);

  BoxAnswer Box(const BoxRequest& request) override;
  int RunDialog(int resource, DialogHandler& handler) override;
  FileDialogResult OpenFile(const FileDialogRequest& request) override;
  FileDialogResult SaveFile(const FileDialogRequest& request) override;
  ConsentAnswer Consent(const ConsentRequest& request) override;
  std::optional<SecretText> Pin(const PinRequest& request) override;

  const std::vector<std::string>& transcript() const { return transcript_.lines(); }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  // ReadLine: one line without its end; nullopt at the end of input.
  std::optional<std::string> ReadLine();
  // ReadSecretLine: like ReadLine, with the terminal's echo off while typing
  // (when the input is a terminal); nullopt at the end of input.
  std::optional<SecretText> ReadSecretLine();
  void Print(const std::string& text);
  FileDialogResult RunFileDialog(bool save, const FileDialogRequest& request);

  std::unique_ptr<std::FILE, FileCloser> tty_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  UiTranscript transcript_;
};

}  // namespace tallowmark::ui
