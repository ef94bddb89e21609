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

 private:
  struct Value {
    bool is_dword = false;
    uint32_t dword = 0;
    std::string text;
  };
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace tallowmark::platform
