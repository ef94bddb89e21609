/*
 * Reads and writes whole files for the control, either at a given path or through open and save
 * dialogs. Paths arrive in code page 936 and pass through OsPath to UTF-8 before any system call.
 * Every public reader ends in ReadWhole and every writer in WriteWhole, which first clears stale
 * save temporaries from the target folder. The page variants build dialog requests that carry the
 * page's origin and a sanitized name suggestion, and SavePlaintextWithDialog reuses the page
 * request when it has an origin. LookupStubPath reads the folder used for saves without a dialog.
 */
#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "control/errors.h"
#include "platform/files_io.h"
#include "platform/settings.h"
#include "platform/user_folders.h"
#include "text/cp936.h"

namespace tallowmark::files {
namespace {

constexpr std::string_view kTitlePlaintext = "验证通过，保存明文";
// Passed to WriteFileAtomic as the temporary's name prefix and matched by RemoveStaleTemporaries,
// so one constant serves both.
constexpr std::string_view kSaveTempStem = ".tallowmark-save-";

// OsPath converts a code page 936 path for the operating system. nullopt
// when the path holds a zero byte, which the system would cut it at.
std::optional<std::string> OsPath(std::string_view path) {
  // Checked before conversion, because a system call would stop at the zero and act on a shorter
  // path.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return Utf8FromGbk(path);
}

int32_t ReadWhole(FileReadResult& out, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // A path needs a '/' and a non-empty name after it: "a" and "dir/" are refused, while "/a" is
  // accepted with the name "a".
  if (slash == std::string_view::npos || slash + 1 == path.size()) return file_status::kFailed;
  std::optional<std::string> os_path = OsPath(path);
  if (!os_path) return file_status::kFailed;

  // Non-blocking open: a named pipe must not hold the call; it is refused
  // as not a regular file.
  platform::ReadOptions options;
  options.max_bytes = kMaxReadableFileBytes;
  options.non_blocking = true;
  platform::ReadResult read = platform::ReadFileWhole(*os_path, options);
  // Any read status other than kOk, and also an empty file, counts as kFailed, so a successful
  // result never has empty data.
  if (read.status != platform::ReadStatus::kOk || read.bytes.empty()) return file_status::kFailed;
  std::string data(read.bytes.begin(), read.bytes.end());

  // The name comes from the code page 936 path, not the converted one. `out` is filled only here,
  // after success, so a failure leaves it as the caller set it.
  out.name = std::string(path.substr(slash + 1));
  out.data = std::move(data);
  return file_status::kOk;
}

// RemoveStaleTemporaries: save temporaries in `folder` that no save has
// touched for kStaleSaveMinutes (a host killed while it saved leaves one
// behind). Only regular files are removed, never through a link; a save
// still running keeps writing to its own and so keeps it fresh.
void RemoveStaleTemporaries(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // An unreadable folder skips the cleanup without stopping the save that called it.
  if (error) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto stale = std::chrono::minutes(kStaleSaveMinutes);
  for (const std::filesystem::directory_entry& entry : entries) {
    if (!entry.path().filename().string().starts_with(kSaveTempStem)) continue;
    // is_regular_file follows links, so is_symlink is checked as well, keeping a link to a regular
    // file from being removed. An error from either call also skips the entry.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    const auto written = entry.last_write_time(error);
    // With kStaleSaveMinutes at 10, a temporary last written 12 minutes ago is removed and one
    // written 9 minutes ago is kept. A failed remove is ignored.
    if (error || now - written < stale) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

// WriteWhole writes `data` to `path` through a temporary file in the same
// folder that is renamed over the target once it is complete. With
// kKeepExisting a replaced file keeps its mode; a new one gets the user's
// usual mode.
int32_t WriteWhole(std::string_view path, std::span<const uint8_t> data,
                   platform::NewFileMode mode = platform::NewFileMode::kKeepExisting) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return file_status::kFailed;
  std::optional<std::string> os_path = OsPath(path);
  if (!os_path) return file_status::kFailed;
  // Cleanup runs in the target's folder before the write, and its errors never fail the save.
  RemoveStaleTemporaries(std::filesystem::path(*os_path).parent_path());

  platform::WriteOptions options;
  options.mode = mode;
  options.temp_stem = kSaveTempStem.data();
  // Any failure of the atomic write is reported only as kFailed.
  if (!platform::WriteFileAtomic(*os_path, data, options)) return file_status::kFailed;
  return file_status::kOk;
}

}  // namespace

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> ReceivedFileName(std::string_view name) {
  // Cuts at the first zero byte; with none, find gives npos and min keeps the whole text.
  name = name.substr(0, std::min(name.find('\0'), name.size()));
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '/' || byte == '\\') {
      start = i + 1;
    } else if (byte >= 0x81 && byte <= 0xFE && i + 1 < name.size()) {
      ++i;  // the second byte of a double-byte character is never a separator
    }
  }
  const std::string_view base = name.substr(start);
  // "dir/" leaves an empty name and "..\.." leaves "..", and both give nullopt.
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  return std::string(base);
}

std::string SuggestedFileName(std::string_view name) {
  const std::optional<std::string> base = ReceivedFileName(name);
  if (!base) return {};
  std::string clean;
  for (std::size_t i = 0; i < base->size(); ++i) {
    const auto byte = static_cast<unsigned char>((*base)[i]);
    // A double-byte pair is kept whole even when its second byte is below 0x20.
    if (byte >= 0x81 && byte <= 0xFE && i + 1 < base->size()) {
      clean.append(*base, i, 2);  // a double-byte character, whatever its second byte
      ++i;
    } else if (byte >= 0x20 && byte != 0x7F) {
      clean.push_back(static_cast<char>(byte));
    }
  }
  // Dropping control bytes can form a dot name again: "." 0x01 "." becomes "..". So the check is
  // repeated here.
  if (clean == "." || clean == "..") return {};
  return clean;
}

int32_t ChooseFileForPage(std::string* path, ui::UserInterface& ui, std::string_view title,
                          std::string_view origin, std::string_view argument) {
  if (path == nullptr) return file_status::kNoOutput;
  // Cleared first, so every failure leaves `path` empty.
  path->clear();
  ui::FileDialogRequest request;
  request.title = std::string(title);
  request.filter = std::string(kAllFilesFilter);
  const std::string suggested = SuggestedFileName(argument);
  // The buffer must also hold a terminator, so a suggestion of 1024 bytes or more is dropped
  // rather than cut.
  if (suggested.size() < kDialogPathBuffer) request.suggested = suggested;
  request.flags = kOpenDialogFlags;
  request.buffer_size = kDialogPathBuffer;
  request.origin = std::string(origin);
  ui::FileDialogResult result = ui.OpenFile(request);
  // Cancelling and a failed dialog give the same kFailed, so the page cannot tell them apart.
  if (result.outcome != ui::FileDialogResult::kChosen) return file_status::kFailed;
  *path = std::move(result.path);
  return file_status::kOk;
}

int32_t ReadFileForPage(FileReadResult* out, ui::UserInterface& ui, std::string_view title,
                        std::string_view origin, std::string_view argument) {
  if (out == nullptr) return file_status::kNoOutput;
  *out = FileReadResult();
  std::string chosen;
  // ChooseFileForPage's own status is discarded, and any failure becomes kFailed.
  if (ChooseFileForPage(&chosen, ui, title, origin, argument) != file_status::kOk) {
    return file_status::kFailed;
  }
  FileReadResult read;
  if (ReadWhole(read, chosen) != file_status::kOk) return file_status::kFailed;
  *out = std::move(read);
  return file_status::kOk;
}

namespace {

// PageSaveRequest: a save dialog for a page, in the download folder.
ui::FileDialogRequest PageSaveRequest(std::string_view title, std::string_view origin) {
  ui::FileDialogRequest request;
  request.title = std::string(title);
  request.filter = std::string(kAllFilesFilter);
  request.origin = std::string(origin);
  const std::filesystem::path folder = platform::DownloadFolder();
  // The platform gives the folder in UTF-8, and it is converted because dialog requests carry code
  // page 936 text. An empty folder leaves the dialog's starting folder unset.
  if (!folder.empty()) request.folder = GbkFromUtf8(folder.string());
  return request;
}

}  // namespace

int32_t SaveFileForPage(ui::UserInterface& ui, std::string_view title, std::string_view origin,
                        std::string_view suggested, std::span<const uint8_t> data) {
  ui::FileDialogRequest request = PageSaveRequest(title, origin);
  const std::string name = SuggestedFileName(suggested);
  if (name.size() < kDialogPathBuffer) request.suggested = name;
  request.flags = kSaveDialogFlags;
  request.buffer_size = kDialogPathBuffer;
  const ui::FileDialogResult result = ui.SaveFile(request);
  if (result.outcome != ui::FileDialogResult::kChosen) return file_status::kFailed;
  // kFromUmask gives the file the user's usual mode even when it replaces one with a different
  // mode.
  return WriteWhole(result.path, data, platform::NewFileMode::kFromUmask);
}

int32_t ReadFileWithDialog(FileReadResult* out, ui::UserInterface& ui, std::string_view title,
                           std::string_view filter, std::optional<std::string_view> path) {
  if (out == nullptr) return file_status::kNoOutput;
  *out = FileReadResult();

  std::string chosen;
  if (path) {
    // A given path skips the dialog but still goes through ReadWhole's '/' and regular-file
    // checks.
    chosen = std::string(*path);
  } else {
    ui::FileDialogRequest request;
    request.title = std::string(title);
    request.filter = std::string(filter);
    request.flags = kOpenDialogFlags;
    request.buffer_size = kDialogPathBuffer;
    ui::FileDialogResult result = ui.OpenFile(request);
    // Only this reader reports cancellation separately; the page reader folds it into kFailed.
    if (result.outcome == ui::FileDialogResult::kCancelled) return file_status::kCancelled;
    if (result.outcome != ui::FileDialogResult::kChosen) return file_status::kFailed;
    chosen = std::move(result.path);
  }

  FileReadResult read;
  const int32_t status = ReadWhole(read, chosen);
  if (status == file_status::kOk) *out = std::move(read);
  return status;
}

int32_t SaveFileWithDialog(ui::UserInterface& ui, std::string_view title, std::string_view filter,
                           std::string_view suggested, std::span<const uint8_t> data,
                           std::optional<std::string_view> path) {
  // A given path replaces an existing file without asking and keeps that file's mode (the
  // kKeepExisting default).
  if (path) return WriteWhole(*path, data);

  ui::FileDialogRequest request;
  request.title = std::string(title);
  request.filter = std::string(filter);
  // The dialog's buffer holds the suggestion and its terminator; one that
  // does not fit is not offered rather than cut inside a character.
  if (suggested.size() < kDialogPathBuffer) request.suggested = std::string(suggested);
  request.flags = kSaveDialogFlags;
  request.buffer_size = kDialogPathBuffer;
  const ui::FileDialogResult result = ui.SaveFile(request);
  if (result.outcome != ui::FileDialogResult::kChosen) return file_status::kFailed;
  return WriteWhole(result.path, data);
}

PlaintextSave SavePlaintextWithDialog(ui::UserInterface& ui, std::span<const uint8_t> data,
                                      std::string_view origin) {
  ui::FileDialogRequest request;
  // With an origin, the request starts from the page request, which supplies the origin and
  // download folder; its title and filter are then set again below. A local caller gets a request
  // without origin or folder.
  if (!origin.empty()) request = PageSaveRequest(GbkFromUtf8(kTitlePlaintext), origin);
  request.title = GbkFromUtf8(kTitlePlaintext);
  request.filter = std::string(kAllFilesFilter);
  request.flags = kPlaintextDialogFlags;
  // The plaintext dialog uses a 260-byte path buffer and proposes no file name.
  request.buffer_size = kPlaintextPathBuffer;
  const ui::FileDialogResult result = ui.SaveFile(request);
  switch (result.outcome) {
    case ui::FileDialogResult::kCancelled: return PlaintextSave::kCancelled;
    case ui::FileDialogResult::kFailed: return PlaintextSave::kDialogFailed;
    case ui::FileDialogResult::kChosen: break;
  }
  const platform::NewFileMode mode =
      origin.empty() ? platform::NewFileMode::kKeepExisting : platform::NewFileMode::kFromUmask;
  if (WriteWhole(result.path, data, mode) != file_status::kOk) {
    return PlaintextSave::kFileNotCreatable;
  }
  return PlaintextSave::kSaved;
}

std::string_view PlaintextSaveFailureText(PlaintextSave outcome) {
  switch (outcome) {
    case PlaintextSave::kDialogFailed: return "无法打开文件对话框！";
    case PlaintextSave::kFileNotCreatable: return "无法打开该文件！";
    // kSaved and kCancelled give empty text, so the caller shows nothing for them.
    default: return {};
  }
}

StubPathLookup LookupStubPath(const std::filesystem::path& settings_path) {
  StubPathLookup lookup;
  std::optional<platform::SettingsFile> settings = platform::SettingsFile::Open(settings_path);
  if (!settings) {
    // A missing or unreadable settings file and a missing value share the code kNoStubPath; only
    // the texts differ.
    lookup.code = code::kNoStubPath;
    lookup.failure_text = kTextNoSettingsKey;
    return lookup;
  }
  std::optional<std::string> folder = settings->String("stubPath");
  if (!folder) {
    lookup.code = code::kNoStubPath;
    lookup.failure_text = kTextNoStubPath;
    return lookup;
  }
  // The settings value is UTF-8 and is converted so it can be joined with code page 936 names in
  // SilentSavePath.
  lookup.folder = GbkFromUtf8(*folder);
  return lookup;
}

std::string SilentSavePath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // Plain concatenation: "docs/" and "a.txt" give "docs/a.txt", while "docs" would give
  // "docsa.txt".
  path.append(name);
  return path;
}

}  // namespace tallowmark::files
