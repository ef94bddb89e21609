// The C functions of libtallowmark.so.1 (include/tallowmark.h), over the
// one call path of every host (host/call_line.h). Each is noexcept: a
// failure inside becomes an {"error":...} reply or, where nothing can be
// reported, leaves things as they were.
#include "tallowmark.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "control/control.h"
#include "dispatch/method_reference.h"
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

// MallocReply: a reply written straight into a block of malloc, which is
// handed to the caller as it is: a large reply (a whole signed document)
// is neither copied at the end nor held twice while it grows (realloc
// moves large blocks by remapping their pages).
class MallocReply final : public tallowmark::host::ReplySink {
 public:
  MallocReply() = default;
  MallocReply(const MallocReply&) = delete;
  MallocReply& operator=(const MallocReply&) = delete;
  ~MallocReply() override { std::free(data_); }

  // A reply that memory cannot hold is dropped whole (Release then gives
  // nullptr); nothing is thrown, so the writer may flush from anywhere.
  void Append(std::string_view text) noexcept override {
    if (failed_ || text.empty()) return;
    if (capacity_ - size_ <= text.size()) {
      const std::size_t wanted = std::max(size_ + text.size() + 1, 2 * capacity_);
      char* grown = static_cast<char*>(std::realloc(data_, wanted));
      if (grown == nullptr) {
        failed_ = true;
        return;
      }
      data_ = grown;
      capacity_ = wanted;
    }
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }

  // Release: the reply without its line feed, zero-terminated; nullptr
  // when there is none or it could not be held. The caller frees it.
  char* Release() noexcept {
    if (data_ == nullptr || failed_) return nullptr;
    if (size_ != 0 && data_[size_ - 1] == '\n') --size_;
    data_[size_] = '\0';
    return std::exchange(data_, nullptr);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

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
  // Nothing here throws: RunLine is noexcept and the reply grows with
  // realloc, dropping itself whole when memory runs out.
  MallocReply reply;
  {
    tallowmark::host::JsonWriter writer(&reply);
    tallowmark::host::RunLine(control->control, std::string_view(line), writer);
    writer.Flush();
  }
  char* text = reply.Release();
  if (text == nullptr) text = CopyOut(R"({"error":"out of memory"})");
  control->in_call = false;
  return text;
}

void tm_free(char* text) noexcept { std::free(text); }

char* tm_methods(void) noexcept {
  try {
    return CopyOut(tallowmark::dispatch::MethodReferenceJson());
  } catch (...) {
    return nullptr;  // only memory can run out here
  }
}

void tm_control_set_ui(tm_control* control, tm_ui_ask ask, void* user_data) noexcept {
  if (control == nullptr || control->in_call) return;
  try {
    control->ui.SetCallback(ask, user_data);
  } catch (...) {
    // Out of memory: the previous choice stays.
  }
}

}  // extern "C"
