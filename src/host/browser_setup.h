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

// RunBrowserSetup: `browser-setup [--browser chromium|chrome|firefox|all]
// [--profile DIR]`. Writes the host manifest into each browser's
// NativeMessagingHosts folder of the user (or into DIR/NativeMessagingHosts
// for a Chromium user-data folder DIR) and prints what it wrote and the
// extension's folder. 0 on success, 2 for bad arguments, 1 when a manifest
// cannot be written.
int RunBrowserSetup(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
