// Methods whose subsystem is still being built. Each line goes away when
// the file named beside it defines the method; a method defined twice
// fails the link, so none can be forgotten here.
#include "control/control.h"
#include "control/method_frame.h"

namespace tallowmark {
namespace {
[[maybe_unused]] int32_t NotBuiltYet(ControlState& state) {
  state.errorText = Bstr::FromUtf8("not built yet");
  return 1;
}
}  // namespace


}  // namespace tallowmark
