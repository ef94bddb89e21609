// The C functions of libtallowmark.so.1 (include/tallowmark.h), over the
// one call path of every host (host/call_line.h). Each is noexcept and
// catches everything: a failure inside becomes an {"error":...} reply or,
// where nothing can be reported, leaves things as they were.
#include "tallowmark.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "control/control.h"
#include "host/call_line.h"
#include "library/host_ui.h"
#include "platform/settings.h"

struct tm_control {
  tm_control() : control(ui, tallowmark::platform::SettingsFile::DefaultPath()) {}

  tallowmark::library::HostUi ui;  // before the control, which borrows it
  tallowmark::Control control;
  bool in_call = false;  // a call is running: the host's UI function must not re-enter
};

namespace {

// CopyOut: `text` in a block of malloc, as tm_free releases it; NULL when
// memory runs out.
char* CopyOut(std::string_view text) noexcept {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace

extern "C" {

int tm_abi_version(void) noexcept { return 1; }

tm_control* tm_control_create(void) noexcept {
  try {
    return new tm_control();
  } catch (...) {
    // Making a control allocates and reads the settings; only running out
    // of memory can throw here.
    return nullptr;
  }
}

void tm_control_destroy(tm_control* control) noexcept { delete control; }

char* tm_call(tm_control* control, const char* line) noexcept {
  if (control == nullptr || line == nullptr) {
    return CopyOut(R"({"error":"no control or no line"})");
  }
  if (control->in_call) {
    return CopyOut(R"({"error":"the control is in a call already"})");
  }
  control->in_call = true;
  const tallowmark::host::LineReply reply = tallowmark::host::CallLine(control->control, line);
  control->in_call = false;
  return CopyOut(reply.text);
}

void tm_free(char* text) noexcept { std::free(text); }

void tm_control_set_ui(tm_control* control, tm_ui_ask ask, void* user_data) noexcept {
  if (control == nullptr || control->in_call) return;
  try {
    control->ui.SetCallback(ask, user_data);
  } catch (...) {
    // Out of memory: the previous choice stays.
  }
}

}  // extern "C"
