// Code page 936 (GBK, with the euro sign at 0x80) and UTF-8 conversions.
//
// Exact for every character of the code page in both directions. A UTF-16
// character without a form in the code page becomes "?", never a failure;
// invalid or unassigned code page bytes become U+FFFD. ASCII runs take a
// fast path.
#pragma once

#include <string>
#include <string_view>

namespace tallowmark {

// Append* functions append to `out` and never fail.
void AppendGbkFromUtf16(std::u16string_view in, std::string& out);
void AppendUtf16FromGbk(std::string_view in, std::u16string& out);

std::string GbkFromUtf16(std::u16string_view in);
std::u16string Utf16FromGbk(std::string_view in);
// The same for a large text the caller gives up: its memory is given back
// while it is converted, and it is left empty.
std::string GbkFromUtf16Releasing(std::u16string&& in);
std::u16string Utf16FromGbkReleasing(std::string&& in);

// UTF-8 <-> UTF-16 (invalid sequences become U+FFFD; unpaired surrogates too).
std::u16string Utf16FromUtf8(std::string_view in);
std::string Utf8FromUtf16(std::u16string_view in);

// UTF-8 <-> code page 936, for file names, settings and the user interface.
std::string GbkFromUtf8(std::string_view in);
// GbkFromValidUtf8InPlace converts valid UTF-8 to code page 936 within its
// own memory (no code is longer than the UTF-8 it stands for), with the
// result GbkFromUtf8 gives. Only for text known to be valid UTF-8.
void GbkFromValidUtf8InPlace(std::string& text);
std::string Utf8FromGbk(std::string_view in);

}  // namespace tallowmark
