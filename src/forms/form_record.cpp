/*
 * Packs text fields and named files into the eight-digit-length byte format and reads them back.
 * FormAddField and FormAddFile copy entries into the record's two TextLists. Each file is stored
 * as a name entry followed by a content entry, so file i sits at positions 2i and 2i+1. FormWrite
 * emits F, the fields, G, then the files, reserving each total as zeros and patching it once its
 * section is measured. FormRead empties the record, runs Parse, and empties it again on any
 * failure, so a failed read leaves nothing behind.
 */
#include "forms/form_record.h"

#include <new>

namespace tallowmark::forms {
namespace {

constexpr int64_t kDigits = 8;

// Digits writes `value` (0 to kMaxFormNumber) as eight ASCII digits.
void Digits(int64_t value, char (&out)[kDigits]) {
  // Fills from the last digit backwards, so 42 becomes "00000042"; only the low eight digits are
  // kept, so callers keep the value within 0 to kMaxFormNumber.
  for (int64_t i = kDigits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// AppendNumber writes `value` as eight digits; false when it needs more.
bool AppendNumber(std::string& out, int64_t value) {
  // The range check keeps Digits within its eight places; for example, 100,000,000 returns false
  // and nothing is appended.
  if (value < 0 || value > kMaxFormNumber) return false;
  char digits[kDigits];
  Digits(value, digits);
  out.append(digits, kDigits);
  return true;
}

// PutNumber overwrites the placeholder at `at`; the caller has checked the range.
void PutNumber(std::string& out, std::size_t at, int64_t value) {
  char digits[kDigits];
  Digits(value, digits);
  // Replaces exactly eight placeholder bytes, so the string's length and every later offset stay
  // the same.
  out.replace(at, kDigits, digits, kDigits);
}

// ReadNumber: the eight digits at `at`, or 0 when they do not all lie
// within the data or are not all ASCII digits. 0 also stands for "absent".
int64_t ReadNumber(std::string_view data, int64_t at) {
  // The position is checked before the remaining-count comparison, so a negative or past-the-end
  // position returns 0 before any index is formed.
  if (at < 0 || at > static_cast<int64_t>(data.size()) ||
      static_cast<int64_t>(data.size()) - at < kDigits) {
    return 0;
  }
  int64_t value = 0;
  for (int64_t i = 0; i < kDigits; ++i) {
    const char c = data[static_cast<std::size_t>(at + i)];
    // Any non-digit, such as a sign or a space, makes the whole number read as 0, which callers
    // treat as the end of a section or as a failure.
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Parse follows the reader's rules step by step; false: not a record.
bool Parse(FormRecord& record, std::string_view data) {
  const int64_t size = static_cast<int64_t>(data.size());
  int64_t n = size;  // bytes not yet consumed
  int64_t p = 0;     // reading position
  // At least one eight-digit number is needed; shorter input, including empty input, is not a
  // record.
  if (n < kDigits) return false;

  bool fields_first = true;
  int64_t total = 0;
  // A leading zero F means there are no fields, so the next number is G and the field loop is
  // skipped.
  if (data.substr(0, kDigits) == "00000000") {
    fields_first = false;
    p += kDigits;
    n -= kDigits;
  }
  total = ReadNumber(data, p);
  // The total is compared before its own digits are consumed; for example, "00000020" followed by
  // four bytes gives n = 12 and total 20, which fails.
  if (total == 0 || total > n) return false;
  p += kDigits;
  n -= kDigits;

  if (fields_first) {
    int64_t sum = 0;
    for (;;) {
      // A zero or unreadable length ends the fields; a real empty field cannot occur, because
      // FormAddField refuses empty bytes.
      const int64_t length = ReadNumber(data, p);
      if (length == 0) break;
      // Each field needs its eight-digit length plus its bytes; for example, length 3 needs at
      // least 11 remaining bytes.
      if (kDigits + length > n) return false;
      if (FormAddField(record, data.substr(static_cast<std::size_t>(p + kDigits),
                                           static_cast<std::size_t>(length))) != form_status::kOk) {
        return false;
      }
      p += kDigits + length;
      n -= kDigits + length;
      sum += kDigits + length;
      // Stops once the input is used up, or when exactly eight bytes remain, which is the room for
      // G.
      if (n <= 0 || n == kDigits) break;
      // Field sizes add up the way FormWrite computes F: eight plus the length for each field.
      if (sum == total) break;
    }
    // Only an eight-digit G, or nothing, is left: the record has no files.
    if (n <= 0 || n == kDigits) return true;
    total = ReadNumber(data, p);
    if (total == 0 || total > n) return false;
    p += kDigits;
    n -= kDigits;
  }

  int64_t sum = 0;
  // A zero or unreadable E ends the files.
  for (int64_t entry = ReadNumber(data, p); entry != 0; entry = ReadNumber(data, p)) {
    if (kDigits + entry > n) return false;
    const int64_t name_length = ReadNumber(data, p + kDigits);
    // An unreadable N reads as 0, which gives an empty name that FormAddFile rejects; otherwise
    // content_length is at least zero.
    if (name_length > entry - kDigits) return false;
    const int64_t content_length = entry - name_length - kDigits;
    const std::string_view name = data.substr(static_cast<std::size_t>(p + 2 * kDigits),
                                              static_cast<std::size_t>(name_length));
    const std::string_view content =
        data.substr(static_cast<std::size_t>(p + 2 * kDigits + name_length),
                    static_cast<std::size_t>(content_length));
    if (FormAddFile(record, name, content) != form_status::kOk) return false;
    // For example, name "a" with 2 content bytes gives E = 8 + 1 + 2 = 11, and p advances by 19.
    p += entry + kDigits;
    n -= entry + kDigits;
    sum += entry + kDigits;
    if (n <= 0 || sum == total) break;
  }
  return true;  // bytes left over are ignored
}

}  // namespace

int32_t FormAddField(FormRecord& record, std::string_view bytes) {
  if (bytes.empty()) return form_status::kMissingArgument;
  try {
    if (!record.fields().Append(bytes)) return form_status::kFailed;
  } catch (const std::bad_alloc&) {
    return form_status::kFailed;
  }
  return form_status::kOk;
}

int32_t FormAddFile(FormRecord& record, std::string_view name, std::string_view content) {
  if (name.empty() || content.empty()) return form_status::kMissingArgument;
  try {
    // If the content append fails after the name was added, the name is left unpaired, which is
    // why the record must then be dropped.
    if (!record.files().Append(name) || !record.files().Append(content)) {
      return form_status::kFailed;
    }
  } catch (const std::bad_alloc&) {
    return form_status::kFailed;
  }
  return form_status::kOk;
}

int32_t FormFieldCount(const FormRecord& record) { return record.fields().Count(); }

// For example, 6 stored entries are 3 files.
int32_t FormFileCount(const FormRecord& record) { return record.files().Count() / 2; }

int32_t FormGetField(const FormRecord& record, int32_t index, std::string_view* out) {
  if (out == nullptr) return form_status::kMissingArgument;
  std::optional<std::string_view> field = record.fields().Get(index);
  if (!field) return form_status::kFailed;
  *out = *field;
  return form_status::kOk;
}

int32_t FormGetFile(const FormRecord& record, int32_t index, std::string_view* name,
                    std::string_view* content) {
  if (name == nullptr || content == nullptr) return form_status::kMissingArgument;
  // The range is checked before indexing, so a trailing unpaired name is never returned as a file.
  if (index < 0 || index >= FormFileCount(record)) return form_status::kFailed;
  std::optional<std::string_view> file_name = record.files().Get(2 * index);
  std::optional<std::string_view> file_content = record.files().Get(2 * index + 1);
  if (!file_name || !file_content) return form_status::kFailed;
  *name = *file_name;
  *content = *file_content;
  return form_status::kOk;
}

int32_t FormWrite(const FormRecord& record, std::string* out) {
  if (out == nullptr) return form_status::kMissingArgument;
  const int32_t field_count = FormFieldCount(record);
  const int32_t file_count = FormFileCount(record);
  // The bytes are built in a local string, so `*out` is untouched on every error return.
  try {
    std::string bytes;
    // An empty record writes zero bytes; a record with only files gets a zero F, and one with only
    // fields gets a zero G.
    if (field_count > 0) {
      bytes.append(kDigits, '0');  // F, filled in below
      int64_t total = 0;
      for (int32_t i = 0; i < field_count; ++i) {
        const std::string_view field = *record.fields().Get(i);
        const auto length = static_cast<int64_t>(field.size());
        if (!AppendNumber(bytes, length)) return form_status::kCannotWrite;
        bytes.append(field);
        total += kDigits + length;
        // Checked after each field; for example, one field of 99,999,995 bytes gives a total of
        // 100,000,003, which fails.
        if (total > kMaxFormNumber) return form_status::kCannotWrite;
      }
      PutNumber(bytes, 0, total);
    } else if (file_count > 0) {
      bytes.append(kDigits, '0');  // F of a record without fields
    }
    if (file_count > 0) {
      // G's offset depends on whether fields were written, so it is remembered for the patch.
      const std::size_t g_at = bytes.size();
      bytes.append(kDigits, '0');  // G, filled in below
      int64_t total = 0;
      for (int32_t i = 0; i < file_count; ++i) {
        const std::string_view name = *record.files().Get(2 * i);
        const std::string_view content = *record.files().Get(2 * i + 1);
        const auto name_length = static_cast<int64_t>(name.size());
        // E counts N's digits, the name and the content, but not its own eight digits; those are
        // added to the total instead.
        const int64_t entry = kDigits + name_length + static_cast<int64_t>(content.size());
        if (!AppendNumber(bytes, entry) || !AppendNumber(bytes, name_length)) {
          return form_status::kCannotWrite;
        }
        bytes.append(name);
        bytes.append(content);
        total += kDigits + entry;
        if (total > kMaxFormNumber) return form_status::kCannotWrite;
      }
      PutNumber(bytes, g_at, total);
    } else if (field_count > 0) {
      bytes.append(kDigits, '0');  // G of a record without files
    }
    *out = std::move(bytes);
  } catch (const std::bad_alloc&) {
    return form_status::kCannotWrite;
  }
  return form_status::kOk;
}

int32_t FormRead(FormRecord& record, std::string_view bytes) {
  // The record is emptied before the null check, so even kMissingArgument leaves it empty.
  record.Reset();
  if (bytes.data() == nullptr) return form_status::kMissingArgument;
  bool parsed = false;
  try {
    parsed = Parse(record, bytes);
  } catch (const std::bad_alloc&) {
    parsed = false;
  }
  if (!parsed) {
    // Parse may have added entries before failing, so the record is emptied again.
    record.Reset();
    return form_status::kFailed;
  }
  return form_status::kOk;
}

}  // namespace tallowmark::forms
