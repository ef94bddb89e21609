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
  FormRecord record;
  const int32_t status = FormRead(record, size == 0 ? std::string_view("", 0) : bytes);
  if (status != form_status::kOk) {
    if (status != form_status::kFailed || !record.IsEmpty()) std::abort();
    return 0;
  }

  std::string written;
  if (FormWrite(record, &written) != form_status::kOk) std::abort();
  FormRecord again;
  if (record.IsEmpty()) {
    // An empty record writes as zero bytes, which are no record.
    if (!written.empty() || FormRead(again, written) == form_status::kOk) std::abort();
    return 0;
  }
  if (FormRead(again, written) != form_status::kOk) std::abort();
  if (FormFieldCount(again) != FormFieldCount(record) ||
      FormFileCount(again) != FormFileCount(record)) {
    std::abort();
  }
  for (int32_t i = 0; i < FormFieldCount(record); ++i) {
    std::string_view a, b;
    if (FormGetField(record, i, &a) != 0 || FormGetField(again, i, &b) != 0 || a != b) std::abort();
  }
  for (int32_t i = 0; i < FormFileCount(record); ++i) {
    std::string_view an, ac, bn, bc;
    if (FormGetFile(record, i, &an, &ac) != 0 || FormGetFile(again, i, &bn, &bc) != 0 || an != bn ||
        ac != bc) {
      std::abort();
    }
  }
  return 0;
}
