// Confirmed signing: the older generation's signing of a collected form or
// a text, after the user's consent.
//
// ConfirmedSign builds the content, asks "请确认是否对以下信息签名:" when
// confirmation is on, lets the user choose a personal certificate (filtered
// by the signer DN parts when they were set), signs through the platform,
// checks the fresh blob and reads its signer with the control's own
// library, compresses it when it reaches compressThreshold, and leaves the
// single-line Base64 text for GetFormSignature or GetTextSignature. Its
// outcome is errorCode alone; failures that carry a text show it in a box.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "control/control_state.h"
#include "platform/crypto.h"
#include "ui/ui.h"

namespace tallowmark::messages {

enum class ConfirmMode { kForm = 0, kText = 1 };

// ConfirmedSign runs the whole confirmed signing on the control's fields.
void ConfirmedSign(ControlState& control, ConfirmMode mode);

// BuildSignForm packs formText and formFiles into signForm:
//   "%08d" T, the text entries, "%08d" F, then per file "%08d" (8 + N + L),
//   "%08d" N, the name (after the last '/'), the content.
// On success formText and formFiles are released and `view` holds the
// record's fields and files as the confirmation shows them (each file with
// its size and SHA-256). A failure leaves every field as it was and gives
// either the text to raise (no entries, a file that cannot be opened, a file
// too long) or -7 when memory ran out.
struct SignFormOutcome {
  int32_t code = 0;     // 0, or -7 when memory ran out (nothing written)
  std::string message;  // non-empty: the text to raise
  ui::FormView view;
};
SignFormOutcome BuildSignForm(ControlState& control);

// The certificate choosers: CertChoiceDialog over every certificate of the
// store (ChooseSignerInStore) or over the given ones (ChooseMatchingSignerInStore).
// They return the chosen position or -1; a label that cannot be made gives
// its failure text in `message` (UTF-8) and -1.
int32_t ChooseSignerInStore(ui::UserInterface& ui, const platform::CertStore& store,
                            std::string& message);
int32_t ChooseMatchingSignerInStore(ui::UserInterface& ui,
                                    std::span<const platform::CertContext> matches,
                                    std::string& message);

}  // namespace tallowmark::messages
