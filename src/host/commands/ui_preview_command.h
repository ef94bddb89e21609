// `tallowmark ui-preview`: every box and dialog of the control drawn to PNG.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace tallowmark::host {

// RunUiPreview: `ui-preview --out DIR`. Loads the desktop front end in its
// drawing mode (no display needed: Qt draws off screen unless
// QT_QPA_PLATFORM says otherwise) and has a control show each message-box
// style, both certificate dialogs, the open and save dialogs, consent (with
// and without "Always") and the PIN dialog (with and without the warning),
// with the texts the control shows. Prints the files written. Status 0 when
// every picture was written, 1 otherwise, 2 for a usage error.
int RunUiPreview(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
