// Automation dispatch: the 60 methods by name and by slot (dispatch
// identifier = slot number), with their argument shapes. The table is built
// from the one method list (control/control_methods.h); this is the only
// place that calls every method, so its library links every library that
// defines one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "control/control.h"

namespace tallowmark::dispatch {

enum class ArgKind { kIn, kLong, kOut, kLongOut };

using InArg = std::variant<Bstr, int32_t>;
using OutValue = std::variant<std::monostate, Bstr, int32_t>;

struct MethodInfo {
  int slot;
  std::string_view name;
  std::span<const ArgKind> args;  // in order, outs included (outs last)
  int32_t failure;                // the code of an unexpected failure (control_methods.h)
  PageUse page;                   // its reach when a web page calls it (control_methods.h)
  unsigned shows;                 // what it can show the user (Shows, control_methods.h)
  std::string_view signature;     // the member's type as written, with argument names
  std::string_view failure_name;  // the name of `failure` (errors.h)
  // call runs the member with in-arguments already checked against `args`
  // and stores its out-value, if any, in `out`.
  int32_t (*call)(Control& control, std::span<const InArg> in, OutValue& out);

  int InCount() const;
  std::optional<ArgKind> OutKind() const;
};

// The method table in slot order (index = slot - 1).
std::span<const MethodInfo> MethodTable();
const MethodInfo* FindMethod(std::string_view name);
const MethodInfo* FindMethod(int slot);

struct CallResult {
  int32_t status = 0;
  OutValue out;
};

// Invoke calls one method. The in-arguments must match the method's
// in-argument kinds in number and kind; otherwise nullopt and nothing is
// called. The methods that use keys install the control's key-use context
// themselves (Control::UseKeys), so a direct call is gated alike.
//
// Invoke is the control's failure boundary: no exception leaves it. A
// method that fails unexpectedly (an exception its frame does not turn into
// an outcome) returns status 1 with a null out-value; errorCode becomes the
// method's failure code (MethodInfo::failure) and errorText a short text,
// or -10000 and the out-of-memory text when memory ran out.
//
// For a control that serves a web page (ControlState::pageOrigin), the
// method's PageUse applies first: a refused method fails with its failure
// code and kTextPageRefused without running; a kCertificates method runs
// only when the key-use gate allows the disclosure, else it fails with its
// failure code and nothing is disclosed.
std::optional<CallResult> Invoke(Control& control, const MethodInfo& method,
                                 std::span<const InArg> in) noexcept;

}  // namespace tallowmark::dispatch
