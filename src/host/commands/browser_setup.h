// `tallowmark browser-setup`: registers the native host with the user's
// browsers and says where the extension to load is.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tallowmark::host {

// HostManifest: the native messaging host manifest for `browser`
// ("chromium", "chrome" or "firefox") naming `host_path` as the program.
std::string HostManifest(std::string_view browser, const std::filesystem::path& host_path);

// ExtensionFolder: the unpacked extension beside an installed program
// (PREFIX/share/tallowmark/extension), else the source tree's web/extension
// for a program run from its build folder; nullopt when neither exists.
std::optional<std::filesystem::path> ExtensionFolder(const std::filesystem::path& program);

// ExtensionPackage: the Firefox add-on (tallowmark.xpi) beside an installed
// program (PREFIX/share/tallowmark/tallowmark.xpi) or in its build folder;
// nullopt when neither exists.
std::optional<std::filesystem::path> ExtensionPackage(const std::filesystem::path& program);

// RunBrowserSetup: `browser-setup [--browser chromium|chrome|firefox|all]
// [--profile DIR] [--remove]`. Writes the host manifest into the
// NativeMessagingHosts folder of each browser installed for the user (or
// into DIR/NativeMessagingHosts for a Chromium user-data folder DIR) and
// prints what it wrote and how that browser gets the extension; a browser
// that is not installed gets no folder. --remove deletes those manifests.
// 0 on success, 2 for bad arguments, 1 when a manifest cannot be written or
// removed, or a browser named with --browser is not installed.
int RunBrowserSetup(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
