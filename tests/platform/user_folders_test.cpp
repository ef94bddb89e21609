// The download folder the save dialogs of web pages start in.
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "support/scoped_env.h"

namespace tallowmark::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Each case rewrites user-dirs.dirs and sets HOME, XDG_CONFIG_HOME and PATH before asking for the
// download folder.
TEST(DownloadFolder, IsTheDesktopsFolderElseHome) {
  const fs::path home =
      fs::temp_directory_path() / ("tallowmark-folders-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "config");
  fs::create_directories(home / "Downloads");
  // A folder with no programs, used as PATH in the last case.
  fs::create_directories(home / "empty-path");
  const struct {
    const char* name;
    std::string dirs;              // user-dirs.dirs
    std::optional<fs::path> path;  // PATH; nullopt leaves it
    fs::path expected;
  } cases[] = {
      {"configured", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt, home / "Downloads"},
      {"configured but missing", "XDG_DOWNLOAD_DIR=\"$HOME/gone\"\n", std::nullopt, home},
      {"not configured", "", std::nullopt, home},
      {"no such program", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "empty-path", home},
  };
  for (const auto& c : cases) {
    // The file is rewritten on every pass, so an empty string leaves no entry configured.
    std::ofstream(home / "config/user-dirs.dirs") << c.dirs;
    const ScopedEnv home_env("HOME", home.string());
    const ScopedEnv config_env("XDG_CONFIG_HOME", (home / "config").string());
    // Cases that give no PATH keep the inherited one, so programs can still be found.
    const char* inherited = std::getenv("PATH");
    const ScopedEnv path_env("PATH", c.path      ? std::optional<std::string>(c.path->string())
                                     : inherited ? std::optional<std::string>(inherited)
                                                 : std::nullopt);
    EXPECT_EQ(DownloadFolder(), c.expected) << c.name;
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace tallowmark::platform
