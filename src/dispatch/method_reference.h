// The methods' reference, made from the one method table: what each method
// takes and gives, what it can show the user, what a web page's call of it
// does, and the code it fails with. `tallowmark methods`, the manual page
// tallowmark-methods(7) and the library's tm_methods() all print it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatch.h"

namespace tallowmark::dispatch {

struct MethodArgument {
  std::string_view name;  // as the method's declaration names it
  ArgKind kind;           // kIn (a string) or kLong (an integer)
};

struct MethodReference {
  const MethodInfo* info = nullptr;
  std::vector<MethodArgument> arguments;  // the in-arguments, in order
  std::optional<ArgKind> out;             // kOut (a string), kLongOut (an integer), or none
  std::vector<std::string_view> shows;  // "box", "dialog", "file", "PIN" and, for a page, "consent"
};

// MethodReferences: one entry per method, in slot order.
std::vector<MethodReference> MethodReferences();

// The reference as JSON (an array of objects, one line), as an aligned text
// for a terminal, and as a roff manual page of section 7.
std::string MethodReferenceJson();
std::string MethodReferenceText();
std::string MethodReferenceManual();

}  // namespace tallowmark::dispatch
