#include "certificates/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "control/errors.h"
#include "platform/settings.h"
#include "text/cp936.h"

namespace tallowmark {
namespace {

constexpr std::string_view kTitlePlaintext = "验证通过，保存明文";

// A file descriptor with one owner.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Close reports whether the last writes reached the file.
  [[nodiscard]] bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// OsPath converts a code page 936 path for the operating system. nullopt
// when the path holds a zero byte, which the system would cut it at.
std::optional<std::string> OsPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return Utf8FromGbk(path);
}

int32_t ReadWhole(FileReadResult& out, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return file_status::kFailed;
  std::optional<std::string> os_path = OsPath(path);
  if (!os_path) return file_status::kFailed;

  // Non-blocking open: a named pipe must not hold the call; it is refused
  // below as not a regular file.
  Fd fd(::open(os_path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return file_status::kFailed;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return file_status::kFailed;
  if (info.st_size <= 0 || static_cast<uint64_t>(info.st_size) > kMaxReadableFileBytes) {
    return file_status::kFailed;
  }

  std::string data(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t got = ::read(fd.get(), data.data() + done, data.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return file_status::kFailed;
    }
    if (got == 0) break;  // the file shrank since it was measured
    done += static_cast<std::size_t>(got);
  }
  if (done == 0) return file_status::kFailed;
  data.resize(done);

  out.name = std::string(path.substr(slash + 1));
  out.data = std::move(data);
  return file_status::kOk;
}

mode_t NewFileMode(const std::string& os_path) {
  struct stat existing {};
  if (::stat(os_path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// WriteWhole writes `data` to `path` through a temporary file in the same
// folder that is renamed over the target once it is complete.
int32_t WriteWhole(std::string_view path, std::span<const uint8_t> data) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return file_status::kFailed;
  std::optional<std::string> os_path = OsPath(path);
  if (!os_path) return file_status::kFailed;

  const std::size_t os_slash = os_path->rfind('/');
  std::string temp = os_path->substr(0, os_slash + 1) + ".tallowmark-save-XXXXXX";
  std::vector<char> temp_name(temp.begin(), temp.end());
  temp_name.push_back('\0');
  Fd fd(::mkstemp(temp_name.data()));
  if (!fd.valid()) return file_status::kFailed;
  const std::string temp_path(temp_name.data());

  bool written = ::fchmod(fd.get(), NewFileMode(*os_path)) == 0;
  std::size_t done = 0;
  while (written && done < data.size()) {
    const ssize_t put = ::write(fd.get(), data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      written = false;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  written = written && ::fsync(fd.get()) == 0;
  written = fd.Close() && written;
  if (!written || ::rename(temp_path.c_str(), os_path->c_str()) != 0) {
    ::unlink(temp_path.c_str());
    return file_status::kFailed;
  }
  return file_status::kOk;
}

}  // namespace

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> ReceivedFileName(std::string_view name) {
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
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  return std::string(base);
}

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

  FileReadResult read;
  const int32_t status = ReadWhole(read, chosen);
  if (status == file_status::kOk) *out = std::move(read);
  return status;
}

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
  if (WriteWhole(result.path, data) != file_status::kOk) return PlaintextSave::kFileNotCreatable;
  return PlaintextSave::kSaved;
}

std::string_view PlaintextSaveFailureText(PlaintextSave outcome) {
  switch (outcome) {
    case PlaintextSave::kDialogFailed: return "无法打开文件对话框！";
    case PlaintextSave::kFileNotCreatable: return "无法打开该文件！";
    default: return {};
  }
}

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
  lookup.folder = GbkFromUtf8(*folder);
  return lookup;
}

std::string SilentSavePath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path.append(name);
  return path;
}

}  // namespace tallowmark
