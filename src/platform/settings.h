// The control's settings: a file in the registry export syntax that stands
// for the control's settings key. The control only reads it.
//
//   "maxsize"=dword:00000064
//   "stubPath"="/srv/incoming/"
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark::platform {

class SettingsFile {
 public:
  // Open reads the whole file with read access only. nullopt when it is
  // missing or unreadable: the settings key cannot be opened.
  static std::optional<SettingsFile> Open(const std::filesystem::path& path);

  // DefaultPath: $TALLOWMARK_SETTINGS, else /etc/tallowmark/CtlSettings.reg.
  static std::filesystem::path DefaultPath();

  // Dword: a value written as dword:XXXXXXXX; any other type counts as missing.
  std::optional<uint32_t> Dword(std::string_view name) const;
  // String: a quoted value, UTF-8 as in the file; any other type counts as missing.
  std::optional<std::string> String(std::string_view name) const;

  // What a value was written as, whatever the caller expects (for checks
  // that tell a missing value from one of the wrong type).
  enum class Type { kMissing, kDword, kString };
  Type TypeOf(std::string_view name) const;
  // IgnoredLines: numbers (from 1) of the lines that are neither blank, a
  // comment, a key header nor a well-formed value, and so were ignored.
  const std::vector<int>& IgnoredLines() const { return ignored_lines_; }

 private:
  // ParseLine takes one value line; false for any other line.
  bool ParseLine(std::string_view line);

  struct Value {
    bool is_dword = false;
    uint32_t dword = 0;
    std::string text;
  };
  std::map<std::string, Value, std::less<>> values_;
  std::vector<int> ignored_lines_;
};

}  // namespace tallowmark::platform
