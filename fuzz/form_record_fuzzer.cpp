// Fuzzes the form record reader: no input may make it read outside its
// bytes, and whatever it accepts must survive a write and a second read
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "forms/form_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tallowmark;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  forms::FormRecord record;
  const int32_t status = forms::FormRead(record, size == 0 ? std::string_view("", 0) : bytes);
  if (status != forms::form_status::kOk) {
    if (status != forms::form_status::kFailed || !record.IsEmpty()) std::abort();
    return 0;
  }

  std::string written;
  if (forms::FormWrite(record, &written) != forms::form_status::kOk) std::abort();
  forms::FormRecord again;
  if (record.IsEmpty()) {
    // An empty record writes as zero bytes, which are no record.
    if (!written.empty() || forms::FormRead(again, written) == forms::form_status::kOk)
      std::abort();
    return 0;
  }
  if (forms::FormRead(again, written) != forms::form_status::kOk) std::abort();
  if (forms::FormFieldCount(again) != forms::FormFieldCount(record) ||
      forms::FormFileCount(again) != forms::FormFileCount(record)) {
    std::abort();
  }
  for (int32_t i = 0; i < forms::FormFieldCount(record); ++i) {
    std::string_view a, b;
    if (forms::FormGetField(record, i, &a) != 0 || forms::FormGetField(again, i, &b) != 0 || a != b)
      std::abort();
  }
  for (int32_t i = 0; i < forms::FormFileCount(record); ++i) {
    std::string_view an, ac, bn, bc;
    if (forms::FormGetFile(record, i, &an, &ac) != 0 ||
        forms::FormGetFile(again, i, &bn, &bc) != 0 || an != bn || ac != bc) {
      std::abort();
    }
  }
  return 0;
}
