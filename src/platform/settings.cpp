// The settings file, read as the registry export syntax:
//
//   "name"=dword:0000abcd      eight hexadecimal digits, nothing else
//   "name"="text"              \\ and \" are the only escapes
//
// Any other line (blank, "; comment", "[key]") and any line that does not
// parse is ignored. Value names compare without regard to ASCII case, as the
// registry's do; when a name appears twice the later line wins, as a
// registry import would leave it.
#include "platform/settings.h"

#include <cstdlib>
#include <string>

#include "platform/files_io.h"

namespace tallowmark::platform {
namespace {

// A settings file is a handful of lines; anything far larger is not one and
// is not read into memory.
constexpr std::uintmax_t kMaxSettingsFileBytes = 1 << 20;

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ParseQuoted reads a quoted text at the front of `line` and advances `line`
// past the closing quote. nullopt (line left unspecified) when the text is
// not a well-formed quoted text.
std::optional<std::string> ParseQuoted(std::string_view& line) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\0') return std::nullopt;  // a value must be one zero-terminated text
    if (c == '"') {
      line.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      const char escaped = line[i + 1];
      if (escaped != '\\' && escaped != '"') return std::nullopt;
      out.push_back(escaped);
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return std::nullopt;  // no closing quote
}

std::optional<uint32_t> ParseDword(std::string_view digits) {
  if (digits.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t nibble = 0;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      nibble = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = (value << 4) | nibble;
  }
  return value;
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

std::optional<SettingsFile> SettingsFile::Open(const std::filesystem::path& path) {
  ReadOptions options;
  options.max_bytes = kMaxSettingsFileBytes;
  options.non_blocking = true;  // a named pipe is refused, not waited on
  ReadResult read = ReadFileWhole(path, options);
  if (read.status != ReadStatus::kOk) return std::nullopt;
  const std::string content(read.bytes.begin(), read.bytes.end());

  SettingsFile settings;
  std::string_view rest = content;
  int number = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = TrimLineEnd(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++number;
    if (!settings.ParseLine(line)) {
      const std::size_t first = line.find_first_not_of(" \t");
      const bool other = first == std::string_view::npos || line[first] == ';' ||
                         line[first] == '[' || line.starts_with("Windows Registry Editor") ||
                         line.starts_with("REGEDIT");
      if (!other) settings.ignored_lines_.push_back(number);
    }
  }
  return settings;
}

bool SettingsFile::ParseLine(std::string_view line) {
  std::optional<std::string> name = ParseQuoted(line);
  if (!name || line.empty() || line.front() != '=') return false;
  line.remove_prefix(1);

  Value value;
  constexpr std::string_view kDwordPrefix = "dword:";
  if (line.starts_with(kDwordPrefix)) {
    std::optional<uint32_t> dword = ParseDword(line.substr(kDwordPrefix.size()));
    if (!dword) return false;
    value.is_dword = true;
    value.dword = *dword;
  } else {
    std::optional<std::string> text = ParseQuoted(line);
    if (!text || !line.empty()) return false;
    value.text = std::move(*text);
  }
  values_[LowerAscii(*name)] = std::move(value);
  return true;
}

SettingsFile::Type SettingsFile::TypeOf(std::string_view name) const {
  const auto found = values_.find(LowerAscii(name));
  if (found == values_.end()) return Type::kMissing;
  return found->second.is_dword ? Type::kDword : Type::kString;
}

std::filesystem::path SettingsFile::DefaultPath() {
  const char* configured = std::getenv("TALLOWMARK_SETTINGS");
  if (configured != nullptr && *configured != '\0') return configured;
  return "/etc/tallowmark/CtlSettings.reg";
}

std::optional<uint32_t> SettingsFile::Dword(std::string_view name) const {
  const auto found = values_.find(LowerAscii(name));
  if (found == values_.end() || !found->second.is_dword) return std::nullopt;
  return found->second.dword;
}

std::optional<std::string> SettingsFile::String(std::string_view name) const {
  const auto found = values_.find(LowerAscii(name));
  if (found == values_.end() || found->second.is_dword) return std::nullopt;
  return found->second.text;
}

}  // namespace tallowmark::platform
