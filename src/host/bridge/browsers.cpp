#include "host/bridge/browsers.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "host/bridge/native_host.h"
#include "platform/files_io.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;

// Preferences and add-on lists are read whole; a larger file is no
// browser's and is not looked into.
constexpr std::uintmax_t kMaxListFile = 64U << 20;

fs::path Under(const fs::path& root, const fs::path& absolute) {
  return root / absolute.relative_path();
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Holds: whether the file exists and names `text` (an extension's id).
bool Holds(const fs::path& path, std::string_view text) {
  platform::ReadOptions options;
  options.max_bytes = kMaxListFile;
  options.non_blocking = true;
  const platform::ReadResult read = platform::ReadFileWhole(path, options);
  if (read.status != platform::ReadStatus::kOk) return false;
  const std::string_view content(reinterpret_cast<const char*>(read.bytes.data()),
                                 read.bytes.size());
  return content.find(text) != std::string_view::npos;
}

// InSomeProfile: the first `file` of a profile folder below `folder` (one
// level down, as browsers keep them) that names `text`.
std::optional<fs::path> InSomeProfile(const fs::path& folder,
                                      std::initializer_list<std::string_view> files,
                                      std::string_view text) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_directory(error)) continue;
    for (std::string_view file : files) {
      const fs::path path = it->path() / file;
      if (Holds(path, text)) return path;
    }
  }
  return std::nullopt;
}

// A folder of Debian's Chromium system extensions holding ours: each entry
// is an unpacked extension; ours is known by its Firefox id, which the one
// manifest of both browsers carries.
std::optional<fs::path> ChromiumSystemExtension(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (Holds(it->path() / "manifest.json", kFirefoxExtensionId)) return it->path();
  }
  return std::nullopt;
}

}  // namespace

fs::path UserHome() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? fs::path(home) : fs::path();
}

std::vector<Browser> KnownBrowsers(const fs::path& home, const fs::path& system_root) {
  const std::string file = std::string(kNativeHostName) + ".json";
  const fs::path& root = system_root;
  std::vector<Browser> browsers;

  Browser chromium;
  chromium.id = "chromium";
  chromium.name = "Chromium";
  chromium.installed =
      Exists(Under(root, "/usr/bin/chromium")) || Exists(home / ".config/chromium");
  chromium.user_manifest = home / ".config/chromium/NativeMessagingHosts" / file;
  chromium.system_manifests = {Under(root, "/etc/chromium/native-messaging-hosts") / file};
  chromium.extension = ChromiumSystemExtension(Under(root, "/usr/share/chromium/extensions"));
  if (!chromium.extension) {
    chromium.extension = InSomeProfile(home / ".config/chromium",
                                       {"Secure Preferences", "Preferences"}, kChromiumExtensionId);
  }
  browsers.push_back(std::move(chromium));

  Browser chrome;
  chrome.id = "chrome";
  chrome.name = "Chrome";
  chrome.installed = Exists(Under(root, "/usr/bin/google-chrome")) ||
                     Exists(Under(root, "/opt/google/chrome")) ||
                     Exists(home / ".config/google-chrome");
  chrome.user_manifest = home / ".config/google-chrome/NativeMessagingHosts" / file;
  chrome.system_manifests = {Under(root, "/etc/opt/chrome/native-messaging-hosts") / file};
  chrome.extension = InSomeProfile(home / ".config/google-chrome",
                                   {"Secure Preferences", "Preferences"}, kChromiumExtensionId);
  browsers.push_back(std::move(chrome));

  Browser firefox;
  firefox.id = "firefox";
  firefox.name = "Firefox";
  firefox.installed = Exists(Under(root, "/usr/bin/firefox")) ||
                      Exists(Under(root, "/usr/bin/firefox-esr")) || Exists(home / ".mozilla");
  firefox.user_manifest = home / ".mozilla/native-messaging-hosts" / file;
  firefox.system_manifests = {Under(root, "/usr/lib/mozilla/native-messaging-hosts") / file};
  firefox.extension =
      InSomeProfile(home / ".mozilla/firefox", {"extensions.json"}, kFirefoxExtensionId);
  // An administrator's enterprise policy that installs it for everyone.
  for (const char* policies :
       {"/etc/firefox/policies/policies.json", "/etc/firefox-esr/policies/policies.json"}) {
    if (!firefox.extension && Holds(Under(root, policies), kFirefoxExtensionId)) {
      firefox.extension = Under(root, policies);
    }
  }
  browsers.push_back(std::move(firefox));
  return browsers;
}

}  // namespace tallowmark::host
