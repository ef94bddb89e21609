/*
 * Reads and writes whole files for the control, with the path either given by the caller or chosen
 * by the user in an open or save dialog of the borrowed user interface. Paths arrive as code page
 * 936 text; OsPath converts them for the system after refusing embedded zero bytes, and ReadWhole
 * and WriteWhole do the I/O through the platform layer. Both require a '/' followed by a non-empty
 * last component. Every dialog-based entry point ends in ReadWhole or WriteWhole, and the
 * plaintext save maps its steps onto PlaintextSave, whose failure texts PlaintextSaveFailureText
 * supplies.
 */
#include "certificates/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "control/errors.h"
#include "platform/files_io.h"
#include "platform/settings.h"
#include "text/cp936.h"

namespace tallowmark {
namespace {

constexpr std::string_view kTitlePlaintext = "验证通过，保存明文";

// OsPath converts a code page 936 path for the operating system. nullopt
// when the path holds a zero byte, which the system would cut it at.
std::optional<std::string> OsPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return Utf8FromGbk(path);
}

// Fills `out` only on success, naming the file by the last component of the code page 936 path:
// "/home/u/a.txt" gives name "a.txt".
int32_t ReadWhole(FileReadResult& out, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "a.txt" (no slash) and "/tmp/" (nothing after the slash) both fail before any I/O.
  if (slash == std::string_view::npos || slash + 1 == path.size()) return file_status::kFailed;
  std::optional<std::string> os_path = OsPath(path);
  if (!os_path) return file_status::kFailed;

  // Non-blocking open: a named pipe must not hold the call; it is refused
  // as not a regular file.
  platform::ReadOptions options;
  options.max_bytes = kMaxReadableFileBytes;
  options.non_blocking = true;
  platform::ReadResult read = platform::ReadFileWhole(*os_path, options);
  // An empty file fails just like a read that did not succeed, so callers never receive an empty
  // `data`.
  if (read.status != platform::ReadStatus::kOk || read.bytes.empty()) return file_status::kFailed;
  std::string data(read.bytes.begin(), read.bytes.end());

  out.name = std::string(path.substr(slash + 1));
  out.data = std::move(data);
  return file_status::kOk;
}

// WriteWhole writes `data` to `path` through a temporary file in the same
// folder that is renamed over the target once it is complete. A replaced
// file keeps its mode; a new one gets the user's usual mode.
int32_t WriteWhole(std::string_view path, std::span<const uint8_t> data) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return file_status::kFailed;
  std::optional<std::string> os_path = OsPath(path);
  if (!os_path) return file_status::kFailed;

  platform::WriteOptions options;
  options.mode = platform::NewFileMode::kKeepExisting;
  options.temp_stem = ".tallowmark-save-";
  if (!platform::WriteFileAtomic(*os_path, data, options)) return file_status::kFailed;
  return file_status::kOk;
}

}  // namespace

// Borrows from `path`: "/a/b.txt" gives "b.txt", "dir/" gives an empty view, and a path without
// '/' is returned whole.
std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Reduces a received name to its last component, cut at the first zero byte, after the last '/' or
// '\'. "a\b/c.txt" gives "c.txt", while "x/" and "x/.." give nullopt.
std::optional<std::string> ReceivedFileName(std::string_view name) {
  // With no zero byte, find returns npos, so min keeps the whole name.
  name = name.substr(0, std::min(name.find('\0'), name.size()));
  std::size_t start = 0;
  // A lead byte 0x81 to 0xFE skips the byte after it, because a trail byte can equal '\' (0x5C)
  // without being a separator. A lead byte at the very end is not a separator either.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '/' || byte == '\\') {
      start = i + 1;
    } else if (byte >= 0x81 && byte <= 0xFE && i + 1 < name.size()) {
      ++i;  // the second byte of a double-byte character is never a separator
    }
  }
  const std::string_view base = name.substr(start);
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  return std::string(base);
}

// `*out` is reset first, so every failure leaves it empty. A given `path` skips the dialog
// entirely. Cancelling gives kCancelled, and any other dialog outcome except kChosen gives
// kFailed.
int32_t ReadFileWithDialog(FileReadResult* out, platform::UserInterface& ui, std::string_view title,
                           std::string_view filter, std::optional<std::string_view> path) {
  if (out == nullptr) return file_status::kNoOutput;
  *out = FileReadResult();

  std::string chosen;
  if (path) {
    chosen = std::string(*path);
  } else {
    platform::FileDialogRequest request;
    request.title = std::string(title);
    request.filter = std::string(filter);
    request.flags = kOpenDialogFlags;
    request.buffer_size = kDialogPathBuffer;
    platform::FileDialogResult result = ui.OpenFile(request);
    if (result.outcome == platform::FileDialogResult::kCancelled) return file_status::kCancelled;
    if (result.outcome != platform::FileDialogResult::kChosen) return file_status::kFailed;
    chosen = std::move(result.path);
  }

  // The read goes into a local, so `*out` is replaced only when the status is kOk.
  FileReadResult read;
  const int32_t status = ReadWhole(read, chosen);
  if (status == file_status::kOk) *out = std::move(read);
  return status;
}

// With `path` the data is written directly and `suggested` is ignored. Unlike reading, a cancelled
// dialog is reported as kFailed, the same as a failed one.
int32_t SaveFileWithDialog(platform::UserInterface& ui, std::string_view title,
                           std::string_view filter, std::string_view suggested,
                           std::span<const uint8_t> data, std::optional<std::string_view> path) {
  if (path) return WriteWhole(*path, data);

  platform::FileDialogRequest request;
  request.title = std::string(title);
  request.filter = std::string(filter);
  // The dialog's buffer holds the suggestion and its terminator; one that
  // does not fit is not offered rather than cut inside a character.
  if (suggested.size() < kDialogPathBuffer) request.suggested = std::string(suggested);
  request.flags = kSaveDialogFlags;
  request.buffer_size = kDialogPathBuffer;
  const platform::FileDialogResult result = ui.SaveFile(request);
  if (result.outcome != platform::FileDialogResult::kChosen) return file_status::kFailed;
  return WriteWhole(result.path, data);
}

// Always shows the dialog. The title literal is UTF-8 in the source and is converted to code page
// 936 like every other text passed to the dialog.
PlaintextSave SavePlaintextWithDialog(platform::UserInterface& ui, std::span<const uint8_t> data) {
  platform::FileDialogRequest request;
  request.title = GbkFromUtf8(kTitlePlaintext);
  request.filter = std::string(kAllFilesFilter);
  request.flags = kPlaintextDialogFlags;
  request.buffer_size = kPlaintextPathBuffer;
  const platform::FileDialogResult result = ui.SaveFile(request);
  switch (result.outcome) {
    case platform::FileDialogResult::kCancelled: return PlaintextSave::kCancelled;
    case platform::FileDialogResult::kFailed: return PlaintextSave::kDialogFailed;
    case platform::FileDialogResult::kChosen: break;
  }
  // A path that was chosen but cannot be written is reported separately from a dialog failure.
  if (WriteWhole(result.path, data) != file_status::kOk) return PlaintextSave::kFileNotCreatable;
  return PlaintextSave::kSaved;
}

// Only the two failure outcomes have texts; kSaved and kCancelled give an empty view.
std::string_view PlaintextSaveFailureText(PlaintextSave outcome) {
  switch (outcome) {
    case PlaintextSave::kDialogFailed: return "无法打开文件对话框！";
    case PlaintextSave::kFileNotCreatable: return "无法打开该文件！";
    default: return {};
  }
}

// A missing settings file and a missing "stubPath" value return the same code and differ only in
// failure_text. On success only `folder` is set.
StubPathLookup LookupStubPath(const std::filesystem::path& settings_path) {
  StubPathLookup lookup;
  std::optional<platform::SettingsFile> settings = platform::SettingsFile::Open(settings_path);
  if (!settings) {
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
  // The setting is read as UTF-8 and converted to code page 936 so it joins names in the same
  // encoding.
  lookup.folder = GbkFromUtf8(*folder);
  return lookup;
}

// Plain concatenation with no separator added: "/out/" and "a.txt" give "/out/a.txt", but "/out"
// gives "/outa.txt". The folder must end in '/'.
std::string SilentSavePath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path.append(name);
  return path;
}

}  // namespace tallowmark
