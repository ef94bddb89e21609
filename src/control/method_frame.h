// The method frame: the one place where a failing step of a method becomes
// the control's outcome.
//
// Inside a framed method a failing step calls Raise(code, text): errorCode
// becomes the code (or keeps its value when no code is given), the
// out-parameter becomes a null Bstr, errorText becomes the text, and the
// method returns 1. On success errorText is released, errorCode becomes 0 and
// the method returns 0. Memory exhaustion surfaces as -10000 with
// "没有可使用的内存空间". No exception leaves the frame.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "control/control_state.h"
#include "control/errors.h"

namespace tallowmark {

// The failure a framed method raises. The text is UTF-8 source text; it is
// handed to the caller as a Bstr (the same characters code page 936 holds).
struct MethodFailure {
  std::optional<int32_t> code;
  std::string text;
};

[[noreturn]] inline void Raise(int32_t code, std::string_view text) {
  throw MethodFailure{code, std::string(text)};
}
// RaiseKeepingCode: a failure that leaves errorCode as it was.
[[noreturn]] inline void RaiseKeepingCode(std::string_view text) {
  throw MethodFailure{std::nullopt, std::string(text)};
}

inline constexpr std::string_view kTextNoSource = "源数据为空";
inline constexpr std::string_view kTextOutOfMemory = "没有可使用的内存空间";
inline constexpr std::string_view kTextOutOfMemoryCopy = "没有可用的内存空间";

// RequireText: the code page 936 text of a data, signature or Base64
// argument. Raises -10001 "源数据为空" when it is null, does not convert, is
// empty or is longer than kMaxTextBytes. Converts once (ConsumeToMb: a
// disposable argument is used up, a host's large text given back while it is
// converted).
inline std::string RequireText(const Bstr& argument) {
  if (argument.IsAbsent()) Raise(code::kNoSourceData, kTextNoSource);
  MbText text = ConsumeToMb(argument);
  if (text.IsEmpty() || text.size() > static_cast<std::size_t>(kMaxTextBytes)) {
    Raise(code::kNoSourceData, kTextNoSource);
  }
  return text.Take();
}

// RunMethodFrame runs `body` in the frame. `out` may be null for methods
// without an out-parameter.
template <class Body>
int32_t RunMethodFrame(ControlState& control, Bstr* out, Body&& body) {
  try {
    body();
  } catch (const MethodFailure& failure) {
    if (out) *out = Bstr();
    if (failure.code) control.errorCode = *failure.code;
    control.errorText = Bstr::FromUtf8(failure.text);
    return 1;
  } catch (const std::bad_alloc&) {
    if (out) *out = Bstr();
    control.errorCode = code::kOutOfMemory;
    control.errorText = Bstr::FromUtf8(kTextOutOfMemory);
    return 1;
  }
  control.errorText = Bstr();
  control.errorCode = code::kOk;
  return 0;
}

}  // namespace tallowmark
