/*
 * Builds the host interface from the environment's choice when made, and lets a host callback
 * replace it later or be removed.
 */
#include "library/host_ui.h"

#include <string>
#include <utility>

namespace tallowmark::library {

HostUi::HostUi()
    : choice_(platform::ChooseUserInterface(std::nullopt, std::nullopt)),
      chosen_(platform::MakeUserInterfaceOrDefaults(choice_)) {}

void HostUi::SetCallback(ui::CallbackUi::AskFunction ask, void* user_data) {
  if (ask == nullptr) {
    callback_.reset();
    return;
  }
  std::string error;
  std::optional<ui::UiTranscript> transcript = ui::UiTranscript::Open(choice_.log, error);
  // An unwritable log leaves an empty transcript, so the callback still answers without recording.
  if (!transcript) transcript.emplace();  // a log that cannot be written is left out
  callback_ = std::make_unique<ui::CallbackUi>(ask, user_data, std::move(*transcript));
}

}  // namespace tallowmark::library
