// The form record: text fields and named files packed into one byte string
// with eight-digit decimal lengths, and its writer and reader.
//
//   record     = [F fields G files]          (zero bytes when both are empty)
//   F, G       = eight ASCII digits: total bytes of the entries that follow
//   field      = L(8 digits) bytes(L)
//   file       = E(8 digits) N(8 digits) name(N) content(E - N - 8)
//
// A record without fields starts with "00000000"; one without files ends
// with "00000000". No length may exceed 99,999,999: the writer refuses a
// record it cannot represent instead of writing a wider number.
//
// Every function returns an integer status and throws nothing; running out
// of memory is a status too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/text_buffers.h"

namespace tallowmark::forms {

namespace form_status {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;  // no such entry; not a record; out of memory while adding
inline constexpr int32_t kCannotWrite =
    -10000;  // out of memory, or a length needs more than eight digits
inline constexpr int32_t kMissingArgument = -10001;
}  // namespace form_status

// The largest number an eight-digit field holds.
inline constexpr int64_t kMaxFormNumber = 99'999'999;

// FormRecord: the fields in record order, and the files as two entries each
// (name, then content) in record order. Made empty; lives within one call.
class FormRecord {
 public:
  // Reset empties both lists.
  void Reset() {
    fields_.Clear();
    files_.Clear();
  }
  bool IsEmpty() const { return fields_.Count() == 0 && files_.Count() == 0; }

  TextList& fields() { return fields_; }
  const TextList& fields() const { return fields_; }
  TextList& files() { return files_; }
  const TextList& files() const { return files_; }

 private:
  TextList fields_;
  TextList files_;
};

// FormAddField appends a copy of `bytes` as a field. -10001 when they are
// empty; -1 when memory runs out (the caller then drops the record).
[[nodiscard]] int32_t FormAddField(FormRecord& record, std::string_view bytes);

// FormAddFile appends a file: -10001 when the name or the content is empty
// (a file entry always has both); -1 when memory runs out, after which the
// record must be dropped.
[[nodiscard]] int32_t FormAddFile(FormRecord& record, std::string_view name,
                                  std::string_view content);

int32_t FormFieldCount(const FormRecord& record);
int32_t FormFileCount(const FormRecord& record);

// FormGetField sets `out` to field `index` (from 0), borrowed from the
// record. -10001 when `out` is null; -1 when there is no such field.
[[nodiscard]] int32_t FormGetField(const FormRecord& record, int32_t index, std::string_view* out);

// FormGetFile sets `name` and `content` to file `index` (from 0), borrowed
// from the record. -10001 when either is null; -1 when there is no such file.
[[nodiscard]] int32_t FormGetFile(const FormRecord& record, int32_t index, std::string_view* name,
                                  std::string_view* content);

// FormWrite replaces `*out` with the record's bytes (empty for an empty
// record). -10001 when `out` is null; -10000 when memory runs out or a
// length would need more than eight digits; `*out` is then left as it was.
[[nodiscard]] int32_t FormWrite(const FormRecord& record, std::string* out);

// FormRead parses `bytes` into `record`, which is emptied first. -10001 when
// `bytes` has no data pointer (null); -1 when the bytes are not a form
// record, leaving `record` empty. Bytes after the last entry are ignored,
// as are declared totals larger than what follows.
[[nodiscard]] int32_t FormRead(FormRecord& record, std::string_view bytes);

}  // namespace tallowmark::forms
