/*
 * Installs the native messaging host manifest for Chromium, Chrome and Firefox so the browser can
 * start this program, and tells the user where the browser extension is. RunBrowserSetup checks
 * its arguments, finds this program's file through /proc/self/exe, and picks one manifest folder
 * per chosen browser, or one inside a given Chromium user-data folder. It writes a manifest naming
 * that program into each folder, then reports the extension folder that ExtensionFolder finds.
 */
#include "host/browser_setup.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/native_host.h"
#include "platform/profile_files.h"

namespace tallowmark::host {
namespace {

// The browser name, which chooses the manifest's form, and the folder its manifest goes to.
struct Target {
  std::string browser;
  std::filesystem::path folder;
};

// An unset HOME gives an empty path, so the folders built on it become relative.
std::filesystem::path HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path();
}

std::filesystem::path ConfigFolder() {
  // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise .config under HOME is used.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  return HomeFolder() / ".config";
}

std::filesystem::path UserFolder(std::string_view browser) {
  if (browser == "chromium") return ConfigFolder() / "chromium" / "NativeMessagingHosts";
  if (browser == "chrome") return ConfigFolder() / "google-chrome" / "NativeMessagingHosts";
  // Any other name, firefox among the names RunBrowserSetup accepts, gets the per-user Mozilla
  // folder.
  return HomeFolder() / ".mozilla" / "native-messaging-hosts";
}

}  // namespace

std::string HostManifest(std::string_view browser, const std::filesystem::path& host_path) {
  nlohmann::ordered_json manifest;
  manifest["name"] = std::string(kNativeHostName);
  manifest["description"] = "Tallowmark signing control";
  manifest["path"] = host_path.string();
  manifest["type"] = "stdio";
  if (browser == "firefox") {
    manifest["allowed_extensions"] = {std::string(kFirefoxExtensionId)};
  } else {
    manifest["allowed_origins"] = {"chrome-extension://" + std::string(kChromiumExtensionId) + "/"};
  }
  return manifest.dump(2) + "\n";
}

std::optional<std::filesystem::path> ExtensionFolder(const std::filesystem::path& program) {
  std::error_code failed;
  // Two levels above the program, e.g. /usr/bin/tallowmark gives /usr/share/tallowmark/extension;
  // a build may also name a source folder to fall back to.
  const std::filesystem::path installed =
      program.parent_path().parent_path() / "share" / "tallowmark" / "extension";
  if (std::filesystem::is_regular_file(installed / "manifest.json", failed)) return installed;
#ifdef TALLOWMARK_SOURCE_EXTENSION_DIR
  const std::filesystem::path source(TALLOWMARK_SOURCE_EXTENSION_DIR);
  if (std::filesystem::is_regular_file(source / "manifest.json", failed)) return source;
#endif
  return std::nullopt;
}

int RunBrowserSetup(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  std::string browser = "all";
  std::optional<std::filesystem::path> profile;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Each option takes the next argument; an option with no value after it, or anything unknown,
    // prints the usage and returns 2.
    if (args[i] == "--browser" && i + 1 < args.size()) {
      browser = args[++i];
    } else if (args[i] == "--profile" && i + 1 < args.size()) {
      profile = args[++i];
    } else {
      std::fprintf(err,
                   "usage: tallowmark browser-setup [--browser chromium|chrome|firefox|all] "
                   "[--profile DIR]\n");
      return 2;
    }
  }
  if (browser != "all" && browser != "chromium" && browser != "chrome" && browser != "firefox") {
    std::fprintf(err, "tallowmark browser-setup: unknown browser '%s'\n", browser.c_str());
    return 2;
  }
  // --profile is refused only with firefox; with all or chrome it still writes the single chromium
  // target inside that folder.
  if (profile && browser == "firefox") {
    std::fprintf(err, "tallowmark browser-setup: --profile is a Chromium user-data folder\n");
    return 2;
  }

  std::error_code failed;
  // /proc/self/exe resolves to this program's actual file whatever path started it, which is what
  // the manifest's path must name.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) {
    std::fprintf(err, "tallowmark browser-setup: cannot tell where this program is\n");
    return 1;
  }

  std::vector<Target> targets;
  if (profile) {
    targets.push_back({"chromium", std::filesystem::absolute(*profile) / "NativeMessagingHosts"});
  } else {
    for (const char* name : {"chromium", "chrome", "firefox"}) {
      if (browser == "all" || browser == name) targets.push_back({name, UserFolder(name)});
    }
  }

  const std::string file = std::string(kNativeHostName) + ".json";
  for (const Target& target : targets) {
    const std::string manifest = HostManifest(target.browser, program);
    // A folder that cannot be created is not reported here; it shows up as the write below
    // failing.
    std::filesystem::create_directories(target.folder, failed);
    const std::filesystem::path path = target.folder / file;
    // The first manifest that cannot be written ends the run with status 1; manifests already
    // written stay in place.
    if (!platform::WriteFileAtomic(
            path, std::span(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()))) {
      std::fprintf(err, "tallowmark browser-setup: cannot write %s\n", path.c_str());
      return 1;
    }
    std::fprintf(out, "%s: %s\n", target.browser.c_str(), path.c_str());
  }
  // A missing extension folder is only reported; the status stays 0.
  if (std::optional<std::filesystem::path> extension = ExtensionFolder(program)) {
    std::fprintf(out, "extension: %s\n", extension->c_str());
    std::fprintf(out,
                 "load it unpacked (chrome://extensions, developer mode, \"Load unpacked\")\n");
  } else {
    std::fprintf(out, "extension: not found beside %s\n", program.c_str());
  }
  return 0;
}

}  // namespace tallowmark::host
