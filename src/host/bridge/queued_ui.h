// QueuedUi: the native host's user interface, which waits for the user's
// one dialog at a time before it shows anything.
//
// Every box, certificate dialog, open or save dialog, consent and PIN the
// host's control raises goes through here: it waits in the DialogQueue, in
// arrival order among every host of the user, then hands the request to the
// interface underneath. A request whose page or connection goes while it
// waits is dropped unseen and answered as a user who closes everything
// would answer (ui::DefaultUi): Cancel, No, deny, no PIN.
#pragma once

#include <functional>
#include <optional>

#include "host/bridge/bridge_turns.h"
#include "ui/ui.h"

namespace tallowmark::host {

class QueuedUi final : public ui::UserInterface {
 public:
  // `inner` and `queue` outlive this object; `wanted` says whether the
  // connection that asks is still there.
  QueuedUi(ui::UserInterface& inner, DialogQueue& queue, std::function<bool()> wanted)
      : inner_(inner), queue_(queue), wanted_(std::move(wanted)) {}

  ui::BoxAnswer Box(const ui::BoxRequest& request) override;
  int RunDialog(int resource, ui::DialogHandler& handler) override;
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest& request) override;
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest& request) override;
  ui::ConsentAnswer Consent(const ui::ConsentRequest& request) override;
  std::optional<ui::SecretText> Pin(const ui::PinRequest& request) override;

  // dropped: a request was dropped because its connection went.
  bool dropped() const { return dropped_; }

 private:
  // Shown runs `show` with the interface underneath in this request's turn,
  // or `dropped` with the defaults when the connection goes first. A request
  // raised while a dialog of ours is open (a box from inside a certificate
  // dialog) is part of that dialog's turn.
  template <typename Show>
  auto Shown(Show&& show) -> decltype(show(std::declval<ui::UserInterface&>()));

  ui::UserInterface& inner_;
  DialogQueue& queue_;
  std::function<bool()> wanted_;
  int open_ = 0;
  bool dropped_ = false;
};

}  // namespace tallowmark::host
