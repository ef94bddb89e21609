// Message boxes and DN rules shared by the methods.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "control/control_state.h"
#include "ui/ui.h"

namespace tallowmark {

// ShowMessage shows a modal box without owner. Texts are UTF-8 source texts;
// the box receives them in code page 936. Without a user interface the
// box's default answer (OK, or No for Yes/No) is returned.
ui::BoxAnswer ShowMessage(ControlState& control, std::string_view text, std::string_view caption,
                          uint32_t style);

// ShowPlatformError shows the text for the platform's error value `error`
// (a failed outcome's) in an exclamation box captioned `context` (UTF-8).
// errorCode is not touched.
void ShowPlatformError(ControlState& control, std::string_view context, uint32_t error);

// PlatformErrorText: the code page 936 text ShowPlatformError shows for an
// error value (at most 255 bytes).
std::string PlatformErrorText(uint32_t error);

// CountOccurrences counts `delimiter` in `text`, left to right, resuming
// right after each hit. An empty delimiter counts 0.
int CountOccurrences(std::string_view text, std::string_view delimiter);

// SplitAtDelimiter: n hits give n + 1 pieces, empty pieces included. An
// empty delimiter gives the whole text as one piece.
std::vector<std::string_view> SplitAtDelimiter(std::string_view text, std::string_view delimiter);

// The DN rule of the signing and enveloping methods: a usable DN (non-zero
// CheckedLength) is kept only when a delimiter is set and it has at most
// five parts; otherwise the matching box is shown and the DN is dropped
// (null result). `too_many_text` is the box text for more than five parts.
MbText CheckDnParts(ControlState& control, const Bstr& dn, std::string_view too_many_text);

}  // namespace tallowmark
