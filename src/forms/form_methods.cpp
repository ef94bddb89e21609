// The form methods: collecting texts and paths for the confirmed signing,
// building a form record in `source`, and taking the record in `result`
// apart one entry per call.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "control/control.h"
#include "control/errors.h"
#include "control/method_frame.h"
#include "files/files.h"
#include "forms/form_record.h"
#include "text/byte_view.h"
#include "text/cp936.h"

namespace tallowmark::forms {
namespace {

constexpr std::string_view kTitleChooseFile = "选择文件";
constexpr std::string_view kTitleSaveFile = "保存文件";
constexpr std::string_view kTextNoFileChosen = "没有选择文件或者文件没有找到";
constexpr std::string_view kTextReadFailed = "读取文件失败";
constexpr std::string_view kTextAddFailed = "加入表单失败";
constexpr std::string_view kTextEncodeFailed = "数据编码失败";
constexpr std::string_view kTextResultEmpty = "原文为空";
constexpr std::string_view kTextNotAForm = "不是约定原文，不可分解";
constexpr std::string_view kTextSaveFailed = "保存文件失败";

// The eight-digit length prefix of a form entry; the caller has checked
// that the length fits.
std::string EightDigits(std::size_t length) {
  std::string digits(8, '0');
  for (int i = 7; i >= 0 && length > 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + length % 10);
    length /= 10;
  }
  return digits;
}

// ReadSourceRecord: `source` as a form record, or an empty record when it is
// empty or holds something else; that content is then dropped.
FormRecord ReadSourceRecord(const ControlState& state) {
  FormRecord record;
  if (!state.source.IsEmpty()) {
    if (FormRead(record, state.source.View()) != form_status::kOk) record.Reset();
  }
  return record;
}

// WriteRecord: the record's bytes, or a raised "数据编码失败".
ByteBuf WriteRecord(const FormRecord& record) {
  std::string bytes;
  const int32_t status = FormWrite(record, &bytes);
  if (status != form_status::kOk) Raise(status, kTextEncodeFailed);
  return ByteBuf(std::move(bytes));
}

// ReadResultRecord: `result` as a form record; an empty or unreadable
// `result` fails the method and keeps errorCode.
FormRecord ReadResultRecord(const ControlState& state) {
  if (state.result.IsEmpty()) RaiseKeepingCode(kTextResultEmpty);
  FormRecord record;
  if (FormRead(record, state.result.View()) != form_status::kOk) RaiseKeepingCode(kTextNotAForm);
  return record;
}

void AddFieldOrRaise(FormRecord& record, std::string_view bytes) {
  const int32_t status = FormAddField(record, bytes);
  if (status != form_status::kOk) Raise(status, kTextAddFailed);
}

void AddFileOrRaise(FormRecord& record, std::string_view name, std::string_view content) {
  const int32_t status = FormAddFile(record, name, content);
  if (status != form_status::kOk) Raise(status, kTextAddFailed);
}

// ---------------------------------------------------------------------------
// Records the methods wrote themselves
//
// Building a record one entry per call, or taking one apart, would read and
// write the whole record at every call. Instead the methods remember the
// layout of the record they leave in `source` or `result` (FormPosition,
// valid while nothing else changed the buffer) and change the bytes in
// place: a field goes in before G, a file at the end, and taking an entry
// moves only the few bytes in front of it. The bytes are those the record
// writer would make of the same entries. A buffer changed by anything else
// is looked over once: in the writer's layout it is used the same way,
// otherwise it is read whole and written again as before.

constexpr std::size_t kNumber = 8;  // an eight-digit length

// NumberAt: the eight digits at `at` of a record the methods wrote.
int64_t NumberAt(std::string_view bytes, std::size_t at) {
  int64_t value = 0;
  for (std::size_t i = 0; i < kNumber; ++i) value = value * 10 + (bytes[at + i] - '0');
  return value;
}

void PutNumber(char* at, int64_t value) {
  for (int i = static_cast<int>(kNumber) - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// WriterLayout: F and G of `bytes` when they are laid out exactly as the
// record writer lays out entries (reading them then gives those entries,
// and writing those gives the same bytes); nullopt for anything else.
std::optional<std::pair<int64_t, int64_t>> WriterLayout(std::string_view bytes) {
  const auto size = static_cast<int64_t>(bytes.size());
  const auto number = [&](int64_t at) -> int64_t {
    if (at < 0 || size - at < static_cast<int64_t>(kNumber)) return -1;
    int64_t value = 0;
    for (std::size_t i = 0; i < kNumber; ++i) {
      const char c = bytes[static_cast<std::size_t>(at) + i];
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const auto n = static_cast<int64_t>(kNumber);
  const int64_t fields = number(0);
  if (fields < 0 || fields > size - 2 * n) return std::nullopt;
  for (int64_t at = n; at < n + fields;) {
    const int64_t length = number(at);
    if (length <= 0 || length > fields - at) return std::nullopt;  // past F's end
    at += n + length;
  }
  const int64_t files = number(n + fields);
  if (files < 0 || size != 2 * n + fields + files || fields + files == 0) return std::nullopt;
  for (int64_t at = 2 * n + fields; at < size;) {
    const int64_t entry = number(at);
    const int64_t name_length = number(at + n);
    // A file entry has a name and content, neither empty.
    if (entry < 0 || name_length <= 0 || entry - n - name_length <= 0 || entry > size - at - n) {
      return std::nullopt;
    }
    at += n + entry;
  }
  return std::pair{fields, files};
}

// Known: whether `position` describes `buffer`, learning it when the
// buffer changed but holds a record in the writer's layout.
bool Known(FormPosition& position, const ByteBuf& buffer) {
  if (position.revision != 0 && position.revision == buffer.Revision()) return true;
  const auto layout = WriterLayout(buffer.View());
  if (!layout) return false;
  position = {buffer.Revision(), layout->first, layout->second};
  return true;
}

// Remember notes the layout of the record just written into `buffer`.
void Remember(FormPosition& position, const ByteBuf& buffer) {
  position = {};
  const std::string_view bytes = buffer.View();
  if (bytes.size() < 2 * kNumber) return;
  const int64_t fields = NumberAt(bytes, 0);
  if (static_cast<int64_t>(bytes.size()) < 2 * static_cast<int64_t>(kNumber) + fields) return;
  const int64_t files = NumberAt(bytes, kNumber + static_cast<std::size_t>(fields));
  if (static_cast<int64_t>(bytes.size()) != 2 * static_cast<int64_t>(kNumber) + fields + files)
    return;
  position = {buffer.Revision(), fields, files};
}

// GrowRecord makes room for `count` more bytes at `at` of the record in
// `buffer` (an empty buffer becomes an empty record's F and G first), and
// hands back the bytes.
std::string& GrowRecord(ByteBuf& buffer, std::size_t at, std::size_t count) {
  try {
    std::string& bytes = buffer.Storage();
    if (bytes.empty()) bytes.assign(2 * kNumber, '0');
    const std::size_t old_size = bytes.size();
    bytes.resize(old_size + count);  // the capacity doubles when it runs out
    std::memmove(bytes.data() + at + count, bytes.data() + at, old_size - at);
    return bytes;
  } catch (const std::bad_alloc&) {
    Raise(form_status::kCannotWrite, kTextEncodeFailed);
  }
}

// AppendField adds a field to the record in `source`, which is empty or
// one the methods wrote (`position`).
void AppendField(ByteBuf& source, FormPosition& position, std::string_view field) {
  if (field.empty()) Raise(form_status::kMissingArgument, kTextAddFailed);
  const int64_t fields = source.IsEmpty() ? 0 : position.field_bytes;
  const int64_t files = source.IsEmpty() ? 0 : position.file_bytes;
  const auto length = static_cast<int64_t>(field.size());
  if (length > kMaxFormNumber || fields + static_cast<int64_t>(kNumber) + length > kMaxFormNumber) {
    Raise(form_status::kCannotWrite, kTextEncodeFailed);
  }
  const std::size_t at = kNumber + static_cast<std::size_t>(fields);
  std::string& bytes = GrowRecord(source, at, kNumber + field.size());
  PutNumber(bytes.data() + at, length);
  std::memcpy(bytes.data() + at + kNumber, field.data(), field.size());
  const int64_t new_fields = fields + static_cast<int64_t>(kNumber) + length;
  PutNumber(bytes.data(), new_fields);
  position = {source.Revision(), new_fields, files};
}

// AppendFile adds a file to the record in `source`, as AppendField.
void AppendFile(ByteBuf& source, FormPosition& position, std::string_view name,
                std::string_view content) {
  if (name.empty() || content.empty()) Raise(form_status::kMissingArgument, kTextAddFailed);
  const int64_t fields = source.IsEmpty() ? 0 : position.field_bytes;
  const int64_t files = source.IsEmpty() ? 0 : position.file_bytes;
  const int64_t entry = static_cast<int64_t>(kNumber) + static_cast<int64_t>(name.size()) +
                        static_cast<int64_t>(content.size());
  if (entry > kMaxFormNumber || files + static_cast<int64_t>(kNumber) + entry > kMaxFormNumber) {
    Raise(form_status::kCannotWrite, kTextEncodeFailed);
  }
  const std::size_t at = 2 * kNumber + static_cast<std::size_t>(fields + files);
  std::string& bytes = GrowRecord(source, at, 2 * kNumber + name.size() + content.size());
  PutNumber(bytes.data() + at, entry);
  PutNumber(bytes.data() + at + kNumber, static_cast<int64_t>(name.size()));
  std::memcpy(bytes.data() + at + 2 * kNumber, name.data(), name.size());
  std::memcpy(bytes.data() + at + 2 * kNumber + name.size(), content.data(), content.size());
  const int64_t new_files = files + static_cast<int64_t>(kNumber) + entry;
  PutNumber(bytes.data() + kNumber + static_cast<std::size_t>(fields), new_files);
  position = {source.Revision(), fields, new_files};
}

// TakeFirstField takes the first field out of the record in `result`, one
// the methods wrote (`position`); nullopt when it has none.
std::optional<std::string> TakeFirstField(ByteBuf& result, FormPosition& position) {
  const int64_t fields = position.field_bytes;
  const int64_t files = position.file_bytes;
  if (fields == 0) return std::nullopt;
  const std::string_view bytes = result.View();
  const int64_t length = NumberAt(bytes, kNumber);
  std::string first(bytes.substr(2 * kNumber, static_cast<std::size_t>(length)));
  const int64_t rest = fields - static_cast<int64_t>(kNumber) - length;
  if (rest == 0 && files == 0) {
    result.Clear();
    position = {};
    return first;
  }
  // The rest begins where the first field's last eight bytes were: its F
  // goes there.
  result.DropFront(kNumber + static_cast<std::size_t>(length));
  PutNumber(result.Writable().data(), rest);
  position = {result.Revision(), rest, files};
  return first;
}

// TakeFirstFile takes the first file out of the record in `result`, as
// TakeFirstField; `name` stays nullopt when it has none.
void TakeFirstFile(ByteBuf& result, FormPosition& position, std::optional<std::string>& name,
                   std::string& content) {
  const int64_t fields = position.field_bytes;
  const int64_t files = position.file_bytes;
  if (files == 0) return;
  const std::string_view bytes = result.View();
  const std::size_t at = 2 * kNumber + static_cast<std::size_t>(fields);
  const int64_t entry = NumberAt(bytes, at);
  const int64_t name_length = NumberAt(bytes, at + kNumber);
  name = std::string(bytes.substr(at + 2 * kNumber, static_cast<std::size_t>(name_length)));
  content = std::string(
      bytes.substr(at + 2 * kNumber + static_cast<std::size_t>(name_length),
                   static_cast<std::size_t>(entry - static_cast<int64_t>(kNumber) - name_length)));
  const int64_t rest = files - static_cast<int64_t>(kNumber) - entry;
  if (fields == 0 && rest == 0) {
    result.Clear();
    position = {};
    return;
  }
  // F, the fields and G move up over the file's entry.
  const std::size_t gap = kNumber + static_cast<std::size_t>(entry);
  const std::span<char> writable = result.Writable();
  std::memmove(writable.data() + gap, writable.data(), at);
  result.DropFront(gap);
  PutNumber(result.Writable().data() + kNumber + static_cast<std::size_t>(fields), rest);
  position = {result.Revision(), fields, rest};
}

// TakeFirstFileByReading: TakeFirstFile for a `result` the methods know
// nothing of: the record is read whole and written again.
void TakeFirstFileByReading(ControlState& state, std::optional<std::string>& name,
                            std::string& content) {
  const FormRecord received = ReadResultRecord(state);

  FormRecord rest;
  for (int32_t i = 0; i < FormFieldCount(received); ++i) {
    std::string_view field;
    if (FormGetField(received, i, &field) != form_status::kOk)
      Raise(form_status::kFailed, kTextAddFailed);
    AddFieldOrRaise(rest, field);
  }
  for (int32_t i = 0; i < FormFileCount(received); ++i) {
    std::string_view file_name, file_content;
    if (FormGetFile(received, i, &file_name, &file_content) != form_status::kOk) {
      Raise(form_status::kFailed, kTextAddFailed);
    }
    if (i == 0) {
      name = std::string(file_name);
      content = std::string(file_content);
    } else {
      AddFileOrRaise(rest, file_name, file_content);
    }
  }
  state.result = WriteRecord(rest);
  Remember(state.resultForm, state.result);
}

// AddFileToSource appends a file read whole to the record in `source`.
void AddFileToSource(ControlState& state, const files::FileReadResult& file) {
  if (state.source.IsEmpty() || Known(state.sourceForm, state.source)) {
    AppendFile(state.source, state.sourceForm, file.name, file.data);
    return;
  }
  FormRecord record = ReadSourceRecord(state);
  AddFileOrRaise(record, file.name, file.data);
  state.source = WriteRecord(record);
  Remember(state.sourceForm, state.source);
}

// AddFormFileForPage: AddFormFile for a page: the file is the one the user
// picks in the open dialog; the argument only suggests its name.
int32_t AddFormFileForPage(ControlState& state, const Bstr& argument) {
  try {
    std::string chosen;
    const std::string suggested = argument.IsNull() ? std::string() : WideToMb(argument).Take();
    if (files::ChooseFileForPage(&chosen, state.ui, GbkFromUtf8(kTitleChooseFile), state.pageOrigin,
                                 suggested) != files::file_status::kOk ||
        chosen.empty() || chosen.find('\t') != std::string::npos) {
      state.errorCode = files::file_status::kFailed;
      state.errorText = Bstr::FromUtf8(kTextReadFailed);
      return 1;
    }
    std::string entry = state.formFiles.IsEmpty() ? std::string() : std::string("\t");
    entry.append(chosen);
    state.formFiles.Append(entry);
  } catch (const std::bad_alloc&) {
    state.errorCode = code::kOutOfMemory;
    return 1;
  }
  state.errorCode = code::kOk;
  return 0;
}

}  // namespace
}  // namespace tallowmark::forms

namespace tallowmark {

int32_t Control::AddFormText(const Bstr& text) {
  if (CheckedLength(text) == 0) {
    state_.errorCode = code::kNoSourceData;
    return 1;
  }
  try {
    const MbText converted = WideToMb(text, CodePage::kGbk);
    // A form entry's length has eight digits; a longer text cannot be
    // packed, and writing a ninth digit would corrupt the record.
    if (static_cast<int64_t>(converted.size()) > forms::kMaxFormNumber) {
      state_.errorCode = code::kNoSourceData;
      return 1;
    }
    std::string entry = forms::EightDigits(converted.size());
    entry.append(converted.View());
    state_.formText.Append(entry);  // one append: formText stays whole if it fails
  } catch (const std::bad_alloc&) {
    state_.errorCode = code::kOutOfMemory;
    return 1;
  }
  state_.errorCode = code::kOk;
  return 0;
}

int32_t Control::AddFormFile(const Bstr& path) {
  if (!state_.pageOrigin.empty()) return forms::AddFormFileForPage(state_, path);
  if (CheckedLength(path) == 0) {
    state_.errorCode = code::kNoSourceData;
    return 1;
  }
  try {
    std::string entry = state_.formFiles.IsEmpty() ? std::string() : std::string("\t");
    entry.append(WideToMb(path).View());
    state_.formFiles.Append(entry);
  } catch (const std::bad_alloc&) {
    state_.errorCode = code::kOutOfMemory;
    return 1;
  }
  state_.errorCode = code::kOk;
  return 0;
}

int32_t Control::AddSourceFile(const Bstr& path) {
  return RunMethodFrame(state_, nullptr, [&] {
    if (!state_.pageOrigin.empty()) {
      // A page's argument only suggests a name in the dialog: whatever it
      // names, a cancelled dialog fails as a file that cannot be read.
      files::FileReadResult file;
      const int32_t status = files::ReadFileForPage(
          &file, state_.ui, GbkFromUtf8(forms::kTitleChooseFile), state_.pageOrigin,
          path.IsNull() ? std::string() : WideToMb(path).Take());
      if (status != files::file_status::kOk)
        Raise(files::file_status::kFailed, forms::kTextReadFailed);
      forms::AddFileToSource(state_, file);
      return;
    }
    std::optional<std::string> given;
    if (CheckedLength(path) != 0) {
      given = WideToMb(path).Take();
    } else if (state_.silentMode != 0) {
      Raise(code::kNoSourceData, kTextNoSource);
    }

    files::FileReadResult file;
    const int32_t status = files::ReadFileWithDialog(
        &file, state_.ui, GbkFromUtf8(forms::kTitleChooseFile), files::kAllFilesFilter,
        given ? std::optional<std::string_view>(*given) : std::nullopt);
    if (status == files::file_status::kCancelled)
      Raise(code::kNoFileChosen, forms::kTextNoFileChosen);
    if (status != files::file_status::kOk) Raise(status, forms::kTextReadFailed);
    forms::AddFileToSource(state_, file);
  });
}

int32_t Control::AddSourceField(const Bstr& text) {
  return RunMethodFrame(state_, nullptr, [&] {
    if (text.IsAbsent()) Raise(code::kNoSourceData, kTextNoSource);
    const MbText converted = WideToMb(text);
    if (converted.IsNull() || CheckedLength(text) == 0) Raise(code::kNoSourceData, kTextNoSource);
    if (state_.source.IsEmpty() || forms::Known(state_.sourceForm, state_.source)) {
      forms::AppendField(state_.source, state_.sourceForm, converted.View());
      return;
    }
    forms::FormRecord record = forms::ReadSourceRecord(state_);
    forms::AddFieldOrRaise(record, converted.View());
    state_.source = forms::WriteRecord(record);
    forms::Remember(state_.sourceForm, state_.source);
  });
}

int32_t Control::SaveResultFile(Bstr& out) {
  return RunMethodFrame(state_, &out, [&] {
    // The entry leaves `result` before it is saved: a failed save does not
    // put it back.
    std::optional<std::string> name;
    std::string content;
    if (!state_.result.IsEmpty() && forms::Known(state_.resultForm, state_.result)) {
      forms::TakeFirstFile(state_.result, state_.resultForm, name, content);
    } else {
      forms::TakeFirstFileByReading(state_, name, content);
    }

    if (!name) {
      out = Bstr();
      return;
    }
    // The name comes from a received record: it may name a file, never a
    // folder to write into. The caller gets the name the file is saved
    // under, never the one received.
    if (!state_.pageOrigin.empty()) {
      // A page's save always asks, in the download folder; silent mode and
      // stubPath are for local callers only.
      const std::string suggested = files::SuggestedFileName(*name);
      out = suggested.empty() ? Bstr() : MbToWide(suggested);
      if (content.empty()) return;
      const int32_t status = files::SaveFileForPage(state_.ui, GbkFromUtf8(forms::kTitleSaveFile),
                                                    state_.pageOrigin, suggested, AsBytes(content));
      if (status != files::file_status::kOk)
        Raise(files::file_status::kFailed, forms::kTextSaveFailed);
      return;
    }
    const std::optional<std::string> safe_name = files::ReceivedFileName(*name);
    out = safe_name ? MbToWide(*safe_name) : Bstr();
    if (content.empty()) return;
    std::optional<std::string> silent_path;
    if (state_.silentMode != 0) {
      const files::StubPathLookup lookup = files::LookupStubPath(state_.settingsPath);
      if (!lookup.ok()) Raise(lookup.code, lookup.failure_text);
      if (safe_name) silent_path = files::SilentSavePath(lookup.folder, *safe_name);
    }
    if (!safe_name) Raise(files::file_status::kFailed, forms::kTextSaveFailed);

    const std::span<const uint8_t> bytes = AsBytes(content);
    const int32_t status = files::SaveFileWithDialog(
        state_.ui, GbkFromUtf8(forms::kTitleSaveFile), files::kAllFilesFilter, *safe_name, bytes,
        silent_path ? std::optional<std::string_view>(*silent_path) : std::nullopt);
    if (status != files::file_status::kOk) Raise(status, forms::kTextSaveFailed);
  });
}

int32_t Control::TakeResultField(Bstr& out) {
  return RunMethodFrame(state_, &out, [&] {
    std::optional<std::string> first;
    if (!state_.result.IsEmpty() && forms::Known(state_.resultForm, state_.result)) {
      first = forms::TakeFirstField(state_.result, state_.resultForm);
      out = first ? MbToWide(*first) : Bstr();
      return;
    }
    const forms::FormRecord received = forms::ReadResultRecord(state_);

    forms::FormRecord rest;
    for (int32_t i = 0; i < forms::FormFieldCount(received); ++i) {
      std::string_view field;
      if (forms::FormGetField(received, i, &field) != forms::form_status::kOk)
        Raise(forms::form_status::kFailed, forms::kTextAddFailed);
      if (i == 0) {
        first = std::string(field);
      } else {
        forms::AddFieldOrRaise(rest, field);
      }
    }
    for (int32_t i = 0; i < forms::FormFileCount(received); ++i) {
      std::string_view file_name, file_content;
      if (forms::FormGetFile(received, i, &file_name, &file_content) != forms::form_status::kOk) {
        Raise(forms::form_status::kFailed, forms::kTextAddFailed);
      }
      forms::AddFileOrRaise(rest, file_name, file_content);
    }
    state_.result = forms::WriteRecord(rest);
    forms::Remember(state_.resultForm, state_.result);

    out = first ? MbToWide(*first) : Bstr();
  });
}

}  // namespace tallowmark
