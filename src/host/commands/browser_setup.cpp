/*
 * Registers or removes the native messaging host manifest for each browser the user asked for and
 * tells them how to get the extension. RunBrowserSetup parses the options and finds the running
 * program's path. It then narrows KnownBrowsers to the targets and, for each target, writes a
 * HostManifest with platform::WriteFileAtomic or deletes the manifest file. ExtensionFolder and
 * ExtensionPackage each look first beside an installed program and then in build or source
 * folders; PrintInstructions uses them to say what to load. Output for the user goes to `out`,
 * errors go to `err`, and the exit code is 0, 1 or 2.
 */
#include "host/commands/browser_setup.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/bridge/browsers.h"
#include "host/bridge/native_host.h"
#include "platform/files_io.h"

namespace tallowmark::host {

// Uses ordered_json so the keys come out in insertion order (name, description, path, type, then
// the allowed list), giving the same text on every run.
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
  // Dumps with a two-space indent and adds a final line feed so the file ends in a newline.
  return manifest.dump(2) + "\n";
}

// The error_code overloads make an unreadable or missing path count as "not there" instead of
// throwing.
std::optional<std::filesystem::path> ExtensionFolder(const std::filesystem::path& program) {
  std::error_code failed;
  const std::filesystem::path installed =
      program.parent_path().parent_path() / "share" / "tallowmark" / "extension";
  // The installed layout is the program's grandparent folder: for /usr/bin/tallowmark it checks
  // /usr/share/tallowmark/extension/manifest.json.
  if (std::filesystem::is_regular_file(installed / "manifest.json", failed)) return installed;
#ifdef TALLOWMARK_SOURCE_EXTENSION_DIR
  // This fallback exists only in builds that define TALLOWMARK_SOURCE_EXTENSION_DIR; otherwise
  // only the installed layout is tried.
  const std::filesystem::path source(TALLOWMARK_SOURCE_EXTENSION_DIR);
  if (std::filesystem::is_regular_file(source / "manifest.json", failed)) return source;
#endif
  return std::nullopt;
}

namespace {

constexpr std::string_view kUsage =
    "usage: tallowmark browser-setup [--browser chromium|chrome|firefox|all] [--profile DIR] "
    "[--remove]\n";

// Instructions: how the user gets the extension into `browser`, or that it
// is there already.
void PrintInstructions(const Browser& browser, const std::filesystem::path& program,
                       std::FILE* out) {
  // A Browser entry that already carries an extension path needs no loading steps, only a restart.
  if (browser.extension) {
    std::fprintf(out, "  the extension is installed for %s (%s); restart %s to use it\n",
                 browser.name.c_str(), browser.extension->c_str(), browser.name.c_str());
    return;
  }
  // The Firefox add-on is a packaged .xpi found by ExtensionPackage, not the unpacked folder the
  // other browsers load.
  if (browser.id == "firefox") {
    const std::optional<std::filesystem::path> xpi = ExtensionPackage(program);
    if (!xpi) {
      std::fprintf(out, "  the Firefox add-on (tallowmark.xpi) is not installed beside %s\n",
                   program.c_str());
      return;
    }
    std::fprintf(out,
                 "  add the extension to Firefox ESR: in about:config set "
                 "xpinstall.signatures.required to false, then in about:addons choose "
                 "\"Install Add-on From File\" and pick %s\n"
                 "  (an administrator can install it for everyone by enterprise policy: see "
                 "man tallowmark)\n",
                 xpi->c_str());
    return;
  }
  if (const std::optional<std::filesystem::path> extension = ExtensionFolder(program)) {
    std::fprintf(out,
                 "  load the extension into %s: open chrome://extensions, turn on developer "
                 "mode, choose \"Load unpacked\" and pick %s\n",
                 browser.name.c_str(), extension->c_str());
  } else {
    std::fprintf(out, "  the extension is not installed beside %s\n", program.c_str());
  }
}

}  // namespace

// Looks in the same installed layout as ExtensionFolder, then falls back to the program's own
// folder.
std::optional<std::filesystem::path> ExtensionPackage(const std::filesystem::path& program) {
  std::error_code failed;
  const std::filesystem::path installed =
      program.parent_path().parent_path() / "share" / "tallowmark" / "tallowmark.xpi";
  if (std::filesystem::is_regular_file(installed, failed)) return installed;
  // A program run from its build folder: the package is built beside it.
  const std::filesystem::path built = program.parent_path() / "tallowmark.xpi";
  if (std::filesystem::is_regular_file(built, failed)) return built;
  return std::nullopt;
}

int RunBrowserSetup(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  std::string browser = "all";
  std::optional<std::filesystem::path> profile;
  bool remove = false;
  // Each option value must follow its flag. A flag at the end with no value, or any other word,
  // prints the usage and returns 2. A repeated --browser or --profile keeps the last value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--browser" && i + 1 < args.size()) {
      browser = args[++i];
    } else if (args[i] == "--profile" && i + 1 < args.size()) {
      profile = args[++i];
    } else if (args[i] == "--remove") {
      remove = true;
    } else {
      std::fputs(kUsage.data(), err);
      return 2;
    }
  }
  if (browser != "all" && browser != "chromium" && browser != "chrome" && browser != "firefox") {
    std::fprintf(
        err, "tallowmark browser-setup: unknown browser '%s' (chromium, chrome, firefox or all)\n",
        browser.c_str());
    return 2;
  }
  // --profile always rewrites the "chromium" entry only, so it is refused when Firefox alone is
  // asked for.
  if (profile && browser == "firefox") {
    std::fprintf(err, "tallowmark browser-setup: --profile is a Chromium user-data folder\n");
    return 2;
  }

  std::error_code failed;
  // The manifest must name the running program's absolute path, and the kernel's link for the
  // current process gives it. Without it nothing can be registered, so the command returns 1.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) {
    std::fprintf(err, "tallowmark browser-setup: cannot tell where this program is\n");
    return 1;
  }

  // The browsers asked for; with --profile, Chromium with that user-data
  // folder (which the user names, so it counts as installed).
  std::vector<Browser> targets;
  // With --profile, every entry except "chromium" is skipped whatever --browser said. Otherwise an
  // entry is kept when "all" is asked for or its id matches.
  for (Browser& known : KnownBrowsers(UserHome())) {
    if (profile) {
      if (known.id != "chromium") continue;
      known.installed = true;
      // Keeps the manifest's file name and only moves the folder. `--profile p` run from /home/u
      // gives /home/u/p/NativeMessagingHosts/<same file name>.
      known.user_manifest = std::filesystem::absolute(*profile) / "NativeMessagingHosts" /
                            known.user_manifest.filename();
    } else if (browser != "all" && browser != known.id) {
      continue;
    }
    targets.push_back(std::move(known));
  }

  int status = 0;
  bool any = false;
  for (const Browser& target : targets) {
    const std::filesystem::path& path = target.user_manifest;
    if (remove) {
      // remove() returns false both when the file is absent and on an error; `failed` tells the
      // two apart. Removal ignores `installed`, so every target is tried.
      if (std::filesystem::remove(path, failed)) {
        std::fprintf(out, "%s: removed %s\n", target.id.c_str(), path.c_str());
      } else if (failed) {
        std::fprintf(err, "tallowmark browser-setup: cannot remove %s: %s\n", path.c_str(),
                     failed.message().c_str());
        status = 1;
      } else {
        std::fprintf(out, "%s: not registered (%s does not exist)\n", target.id.c_str(),
                     path.c_str());
      }
      continue;
    }
    // A missing browser makes the run fail only when it was named with --browser; under "all" the
    // status stays 0.
    if (!target.installed) {
      // Named on the command line: say so; with "all", skip it quietly but visibly.
      std::fprintf(browser == "all" ? out : err,
                   "%s: not installed for this user, not registered (install %s first, then run "
                   "tallowmark browser-setup again)\n",
                   target.id.c_str(), target.name.c_str());
      if (browser != "all") status = 1;
      continue;
    }
    const std::string manifest = HostManifest(target.id, program);
    // A failure here is left in `failed` and shows up through the write failing just below.
    std::filesystem::create_directories(path.parent_path(), failed);
    // The first write failure returns 1 at once. Later targets are not tried, and manifests
    // already written stay in place.
    if (!platform::WriteFileAtomic(
            path, std::span(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()),
            platform::WriteOptions{})) {
      std::fprintf(err, "tallowmark browser-setup: cannot write %s\n", path.c_str());
      return 1;
    }
    any = true;
    std::fprintf(out, "%s: %s\n", target.id.c_str(), path.c_str());
    PrintInstructions(target, program, out);
  }
  // Reached with "all" when no target was installed. A named browser that is missing has already
  // set status 1 and printed its own message.
  if (!remove && !any && status == 0) {
    std::fprintf(out,
                 "no Chromium, Chrome or Firefox found for this user: install one, then run "
                 "tallowmark browser-setup again\n");
  }
  // The extension folder is printed once after all targets, and only if at least one manifest was
  // written.
  if (any) {
    if (std::optional<std::filesystem::path> extension = ExtensionFolder(program)) {
      std::fprintf(out, "extension: %s\n", extension->c_str());
    }
  }
  return status;
}

}  // namespace tallowmark::host
