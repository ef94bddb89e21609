// Automation dispatch: the 60 methods by name and by slot (dispatch
// identifier = slot number), with their argument shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "control/control.h"

namespace tallowmark {

enum class ArgKind { kIn, kLong, kOut, kLongOut };

struct MethodInfo {
  int slot;
  std::string_view name;
  std::vector<ArgKind> args;  // in order, outs included

  int InCount() const;
  std::optional<ArgKind> OutKind() const;
};

// The method table in slot order (index = slot - 1).
std::span<const MethodInfo> MethodTable();
const MethodInfo* FindMethod(std::string_view name);
const MethodInfo* FindMethod(int slot);

using InArg = std::variant<Bstr, int32_t>;
using OutValue = std::variant<std::monostate, Bstr, int32_t>;

struct CallResult {
  int32_t status = 0;
  OutValue out;
};

// Invoke calls one method. The in-arguments must match the method's
// in-argument kinds in number and kind; otherwise nullopt and nothing is
// called.
std::optional<CallResult> Invoke(Control& control, const MethodInfo& method,
                                 std::span<const InArg> in);

}  // namespace tallowmark
