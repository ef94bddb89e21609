// Reading and saving whole files, with the open and save dialogs, and the
// "stubPath" folder for saving without asking.
//
// Paths and names are code page 936 texts, as the control keeps them; they
// are converted to UTF-8 for the operating system. '/' separates folders; a
// file's name is the part after the last '/', and a path without '/' is
// refused, so a bare name never lands in whatever folder the host runs in.
// Files are read and written whole. A save writes a temporary file beside
// the target and renames it over the target, so the target is either the
// old file or the whole new one. None of these routines shows a message box.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/ui.h"

namespace tallowmark::files {

// Results of ReadFileWithDialog and SaveFileWithDialog.
namespace file_status {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;        // dialog error, file not readable/creatable, no '/'
inline constexpr int32_t kCancelled = -2;     // the open dialog was cancelled
inline constexpr int32_t kNoOutput = -10001;  // the output record is missing
}  // namespace file_status

// The file-type filter every dialog offers: all files.
inline constexpr std::string_view kAllFilesFilter = "*.*";

// The open and save dialogs' flags (recorded with the request).
inline constexpr uint32_t kOpenDialogFlags = 0x1800;  // path and file must exist
inline constexpr uint32_t kSaveDialogFlags =
    0x2802;  // overwrite and create prompts, path must exist
inline constexpr uint32_t kPlaintextDialogFlags = 0x2002;  // overwrite and create prompts
inline constexpr std::size_t kDialogPathBuffer = 1024;
inline constexpr std::size_t kPlaintextPathBuffer = 260;

// Files larger than this cannot be held in the control's buffers (signed
// 32-bit lengths with a terminating zero) and are refused.
inline constexpr uint64_t kMaxReadableFileBytes = 0x7FFFFFFE;

struct FileReadResult {
  std::string name;  // code page 936, without folder, never empty on success
  std::string data;  // the whole content, never empty on success
};

// ReadFileWithDialog reads a whole file into `out`: the one at `path` when
// given (no dialog), else the one the user chooses in the open dialog with
// `title` and `filter` (code page 936). Returns file_status::kOk;
// kCancelled when the dialog was cancelled; kFailed when the dialog failed,
// the path has no '/', the file is not a readable regular file, is empty or
// is larger than kMaxReadableFileBytes; kNoOutput when `out` is null. On
// every failure `out` is left empty.
[[nodiscard]] int32_t ReadFileWithDialog(FileReadResult* out, ui::UserInterface& ui,
                                         std::string_view title, std::string_view filter,
                                         std::optional<std::string_view> path);

// SaveFileWithDialog writes `data` to `path` when given (no dialog, an
// existing file is replaced without asking), else to the file the user
// chooses in the save dialog, which proposes `suggested` (a suggestion of
// 1024 bytes or more is not offered). Returns file_status::kOk, or kFailed
// when the dialog was cancelled or failed, the path has no '/', or the file
// could not be written whole.
[[nodiscard]] int32_t SaveFileWithDialog(ui::UserInterface& ui, std::string_view title,
                                         std::string_view filter, std::string_view suggested,
                                         std::span<const uint8_t> data,
                                         std::optional<std::string_view> path);

// The outcome of SavePlaintextWithDialog. Cancelling is not a failure.
enum class PlaintextSave { kSaved, kCancelled, kDialogFailed, kFileNotCreatable };

// SavePlaintextWithDialog asks for a file in the save dialog titled
// "验证通过，保存明文" and writes `data` there. The caller decides what the
// user sees for the two failures; PlaintextSaveFailureText gives their texts.
// For a web page (`origin` not empty) the dialog names the page and starts
// in the user's download folder, and a file is written as SaveFileForPage
// writes it.
[[nodiscard]] PlaintextSave SavePlaintextWithDialog(ui::UserInterface& ui,
                                                    std::span<const uint8_t> data,
                                                    std::string_view origin = {});

// PlaintextSaveFailureText: "无法打开文件对话框！" for kDialogFailed,
// "无法打开该文件！" for kFileNotCreatable (UTF-8); empty for the others.
std::string_view PlaintextSaveFailureText(PlaintextSave outcome);

// The outcome of the stubPath lookup: the folder (code page 936) or the
// code and text (UTF-8) the calling method fails with.
struct StubPathLookup {
  int32_t code = 0;
  std::string_view failure_text;  // empty on success
  std::string folder;
  bool ok() const { return code == 0; }
};

inline constexpr std::string_view kTextNoSettingsKey = "找不到包含文件保存路径的注册表记录项!";
inline constexpr std::string_view kTextNoStubPath = "在相应注册表记录项中找不到“tubPath”值域!";

// LookupStubPath reads the string value "stubPath" of the settings file at
// `settings_path`: -10006 with kTextNoSettingsKey when the file is missing
// or unreadable, -10006 with kTextNoStubPath when the value is missing or
// not a string.
[[nodiscard]] StubPathLookup LookupStubPath(const std::filesystem::path& settings_path);

// SilentSavePath: the folder text followed directly by the name; no
// separator is inserted, so the folder must end with '/'.
std::string SilentSavePath(std::string_view folder, std::string_view name);

// FileNameOf: the part of a path after its last '/' (all of it without one).
std::string_view FileNameOf(std::string_view path);

// --- For a web page's calls -------------------------------------------------
// A page never names a path: it may only suggest a file name, and every file
// is read or written where the user picks it in a dialog that names the page.

// SuggestedFileName: a name from outside input as a dialog may propose it:
// ReceivedFileName's part after the last separator, with control
// characters (below 0x20, and 0x7F) removed; empty when nothing is left.
std::string SuggestedFileName(std::string_view name);

// ChooseFileForPage shows the open dialog for the page `origin`, proposing
// SuggestedFileName(`argument`) and nothing else of it; `*path` receives
// the file the user picked. kOk, or kFailed when the dialog was cancelled
// or failed (as for a file that cannot be read: the page learns nothing
// else), kNoOutput when `path` is null.
[[nodiscard]] int32_t ChooseFileForPage(std::string* path, ui::UserInterface& ui,
                                        std::string_view title, std::string_view origin,
                                        std::string_view argument);

// ReadFileForPage: ChooseFileForPage, then the picked file read whole as
// ReadFileWithDialog reads it; every failure is kFailed.
[[nodiscard]] int32_t ReadFileForPage(FileReadResult* out, ui::UserInterface& ui,
                                      std::string_view title, std::string_view origin,
                                      std::string_view argument);

// SaveFileForPage always shows the save dialog for the page `origin`,
// starting in the user's download folder and proposing
// SuggestedFileName(`suggested`); the file goes where the user confirms it
// (the dialog asks before an existing file is replaced), with the user's
// usual mode for a new file whatever the replaced one had. kOk, or kFailed.
[[nodiscard]] int32_t SaveFileForPage(ui::UserInterface& ui, std::string_view title,
                                      std::string_view origin, std::string_view suggested,
                                      std::span<const uint8_t> data);

// kStaleSaveMinutes: a save temporary (".tallowmark-save-*") untouched this
// long is what a save that never finished left behind; the next save into
// its folder removes it.
inline constexpr int kStaleSaveMinutes = 10;

// ReceivedFileName: the name under which a file that came in a record may
// be saved. A record is outside input, so its name must not steer the save
// into another folder: only the part after the last '/' or '\\' is kept
// (the text is cut at a zero byte first, and '\\' is looked for as a
// character, not as the second byte of a double-byte one). nullopt when
// what is left is empty, "." or "..".
std::optional<std::string> ReceivedFileName(std::string_view name);

}  // namespace tallowmark::files
