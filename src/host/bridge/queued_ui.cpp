/*
 * Every dialog call passes through Shown, which waits in the DialogQueue for this request's turn
 * and only then hands it to the inner interface.
 */
#include "host/bridge/queued_ui.h"

#include "ui/default_ui.h"

namespace tallowmark::host {

template <typename Show>
auto QueuedUi::Shown(Show&& show) -> decltype(show(std::declval<ui::UserInterface&>())) {
  // A dialog of ours is open, so a request raised from inside it runs at once within that dialog's
  // turn.
  if (open_ > 0) return show(inner_);
  // No turn means the connection is no longer wanted: the request gets DefaultUi's answers and the
  // drop is noted.
  std::optional<DialogQueue::Turn> turn = queue_.Wait(wanted_);
  if (!turn) {
    dropped_ = true;
    return show(ui::DefaultUi::Instance());
  }
  ++open_;
  // Closing lowers open_ even if show throws; it is destroyed before `turn`, so the count drops
  // before the turn is given up.
  struct Closing {
    int& open;
    ~Closing() { --open; }
  } closing{open_};
  return show(inner_);
}

ui::BoxAnswer QueuedUi::Box(const ui::BoxRequest& request) {
  return Shown([&](ui::UserInterface& ui) { return ui.Box(request); });
}

int QueuedUi::RunDialog(int resource, ui::DialogHandler& handler) {
  return Shown([&](ui::UserInterface& ui) { return ui.RunDialog(resource, handler); });
}

ui::FileDialogResult QueuedUi::OpenFile(const ui::FileDialogRequest& request) {
  return Shown([&](ui::UserInterface& ui) { return ui.OpenFile(request); });
}

ui::FileDialogResult QueuedUi::SaveFile(const ui::FileDialogRequest& request) {
  return Shown([&](ui::UserInterface& ui) { return ui.SaveFile(request); });
}

ui::ConsentAnswer QueuedUi::Consent(const ui::ConsentRequest& request) {
  return Shown([&](ui::UserInterface& ui) { return ui.Consent(request); });
}

std::optional<ui::SecretText> QueuedUi::Pin(const ui::PinRequest& request) {
  return Shown([&](ui::UserInterface& ui) { return ui.Pin(request); });
}

}  // namespace tallowmark::host
