#include "host/bridge/queued_ui.h"

#include "ui/default_ui.h"

namespace tallowmark::host {

template <typename Show>
auto QueuedUi::Shown(Show&& show) -> decltype(show(std::declval<platform::UserInterface&>())) {
  if (open_ > 0) return show(inner_);
  std::optional<DialogQueue::Turn> turn = queue_.Wait(wanted_);
  if (!turn) {
    dropped_ = true;
    return show(platform::DefaultUi::Instance());
  }
  ++open_;
  struct Closing {
    int& open;
    ~Closing() { --open; }
  } closing{open_};
  return show(inner_);
}

platform::BoxAnswer QueuedUi::Box(const platform::BoxRequest& request) {
  return Shown([&](platform::UserInterface& ui) { return ui.Box(request); });
}

int QueuedUi::RunDialog(int resource, platform::DialogHandler& handler) {
  return Shown([&](platform::UserInterface& ui) { return ui.RunDialog(resource, handler); });
}

platform::FileDialogResult QueuedUi::OpenFile(const platform::FileDialogRequest& request) {
  return Shown([&](platform::UserInterface& ui) { return ui.OpenFile(request); });
}

platform::FileDialogResult QueuedUi::SaveFile(const platform::FileDialogRequest& request) {
  return Shown([&](platform::UserInterface& ui) { return ui.SaveFile(request); });
}

platform::ConsentAnswer QueuedUi::Consent(const platform::ConsentRequest& request) {
  return Shown([&](platform::UserInterface& ui) { return ui.Consent(request); });
}

std::optional<platform::SecretText> QueuedUi::Pin(const platform::PinRequest& request) {
  return Shown([&](platform::UserInterface& ui) { return ui.Pin(request); });
}

}  // namespace tallowmark::host
