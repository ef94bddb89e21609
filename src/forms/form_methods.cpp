// The form methods: collecting texts and paths for the confirmed signing,
// building a form record in `source`, and taking the record in `result`
// apart one entry per call.
#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "certificates/files.h"
#include "control/control.h"
#include "text/cp936.h"
#include "control/errors.h"
#include "control/method_frame.h"
#include "forms/form_record.h"
#include "text/byte_view.h"

namespace tallowmark {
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

}  // namespace

int32_t Control::AddFormText(const Bstr& text) {
  if (CheckedLength(text) == 0) {
    state_.errorCode = code::kNoSourceData;
    return 1;
  }
  try {
    const MbText converted = WideToMb(text, CodePage::kGbk);
    // A form entry's length has eight digits; a longer text cannot be
    // packed, and writing a ninth digit would corrupt the record.
    if (static_cast<int64_t>(converted.size()) > kMaxFormNumber) {
      state_.errorCode = code::kNoSourceData;
      return 1;
    }
    std::string entry = EightDigits(converted.size());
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
    std::optional<std::string> given;
    if (CheckedLength(path) != 0) {
      given = WideToMb(path).Take();
    } else if (state_.silentMode != 0) {
      Raise(code::kNoSourceData, kTextNoSource);
    }

    FileReadResult file;
    const int32_t status =
        ReadFileWithDialog(&file, state_.ui, GbkFromUtf8(kTitleChooseFile), kAllFilesFilter,
                           given ? std::optional<std::string_view>(*given) : std::nullopt);
    if (status == file_status::kCancelled) Raise(code::kNoFileChosen, kTextNoFileChosen);
    if (status != file_status::kOk) Raise(status, kTextReadFailed);

    FormRecord record = ReadSourceRecord(state_);
    AddFileOrRaise(record, file.name, file.data);
    state_.source = WriteRecord(record);
  });
}

int32_t Control::AddSourceField(const Bstr& text) {
  return RunMethodFrame(state_, nullptr, [&] {
    FormRecord record = ReadSourceRecord(state_);
    if (text.IsAbsent()) Raise(code::kNoSourceData, kTextNoSource);
    const MbText converted = WideToMb(text);
    if (converted.IsNull() || CheckedLength(text) == 0) Raise(code::kNoSourceData, kTextNoSource);
    AddFieldOrRaise(record, converted.View());
    state_.source = WriteRecord(record);
  });
}

int32_t Control::SaveResultFile(Bstr& out) {
  return RunMethodFrame(state_, &out, [&] {
    const FormRecord received = ReadResultRecord(state_);

    FormRecord rest;
    std::optional<std::string> name;
    std::string content;
    for (int32_t i = 0; i < FormFieldCount(received); ++i) {
      std::string_view field;
      if (FormGetField(received, i, &field) != form_status::kOk) Raise(form_status::kFailed, kTextAddFailed);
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
    // The entry leaves `result` before it is saved: a failed save does not
    // put it back.
    state_.result = WriteRecord(rest);

    out = name ? MbToWide(*name) : Bstr();
    if (!name || content.empty()) return;

    // The name comes from a received record: it may name a file, never a
    // folder to write into.
    const std::optional<std::string> safe_name = ReceivedFileName(*name);
    std::optional<std::string> silent_path;
    if (state_.silentMode != 0) {
      const StubPathLookup lookup = LookupStubPath(state_.settingsPath);
      if (!lookup.ok()) Raise(lookup.code, lookup.failure_text);
      if (safe_name) silent_path = SilentSavePath(lookup.folder, *safe_name);
    }
    if (!safe_name) Raise(file_status::kFailed, kTextSaveFailed);

    const std::span<const uint8_t> bytes = AsBytes(content);
    const int32_t status = SaveFileWithDialog(
        state_.ui, GbkFromUtf8(kTitleSaveFile), kAllFilesFilter, *safe_name, bytes,
        silent_path ? std::optional<std::string_view>(*silent_path) : std::nullopt);
    if (status != file_status::kOk) Raise(status, kTextSaveFailed);
  });
}

int32_t Control::TakeResultField(Bstr& out) {
  return RunMethodFrame(state_, &out, [&] {
    const FormRecord received = ReadResultRecord(state_);

    FormRecord rest;
    std::optional<std::string> first;
    for (int32_t i = 0; i < FormFieldCount(received); ++i) {
      std::string_view field;
      if (FormGetField(received, i, &field) != form_status::kOk) Raise(form_status::kFailed, kTextAddFailed);
      if (i == 0) {
        first = std::string(field);
      } else {
        AddFieldOrRaise(rest, field);
      }
    }
    for (int32_t i = 0; i < FormFileCount(received); ++i) {
      std::string_view file_name, file_content;
      if (FormGetFile(received, i, &file_name, &file_content) != form_status::kOk) {
        Raise(form_status::kFailed, kTextAddFailed);
      }
      AddFileOrRaise(rest, file_name, file_content);
    }
    state_.result = WriteRecord(rest);

    out = first ? MbToWide(*first) : Bstr();
  });
}

}  // namespace tallowmark
