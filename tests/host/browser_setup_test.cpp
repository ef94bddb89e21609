// `tallowmark browser-setup`, run as a user would.
#include "host/browser_setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;

// The binary runs in a shell with HOME pointing into the test folder and XDG_CONFIG_HOME removed.
// The manifests are then checked under that folder's .config and .mozilla.
class BrowserSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallowmark-setup-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the exit status, or -1 if the process did not exit normally. Stdout and stderr both go
  // to dir_/out, which each run overwrites. Args are pasted into the shell line unquoted, so
  // callers quote paths themselves.
  int Run(const std::string& args) {
    const std::string command = "env -u XDG_CONFIG_HOME HOME='" + (dir_ / "home").string() +
                                "' " TALLOWMARK_BINARY " browser-setup " + args + " > '" +
                                (dir_ / "out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  nlohmann::json Manifest(const fs::path& path) {
    // Exceptions are off, so a missing or broken file gives a discarded value and the field
    // expectations fail instead of throwing.
    return nlohmann::json::parse(Read(path), nullptr, /*allow_exceptions=*/false);
  }

  fs::path dir_;
};

TEST_F(BrowserSetupTest, RegistersTheHostWithEachBrowserAndNamesTheExtension) {
  ASSERT_EQ(Run(""), 0) << Read(dir_ / "out");
  // The manifest's path must be the resolved absolute binary, not the path as given at build time.
  const fs::path binary = fs::canonical(TALLOWMARK_BINARY);
  const std::string origin = "chrome-extension://bokliogocgfiphfgnjjaocgnjdijpemc/";
  for (const char* folder :
       {".config/chromium/NativeMessagingHosts", ".config/google-chrome/NativeMessagingHosts"}) {
    const nlohmann::json manifest = Manifest(dir_ / "home" / folder / "org.tallowmark.bridge.json");
    EXPECT_EQ(manifest["name"], "org.tallowmark.bridge") << folder;
    EXPECT_EQ(manifest["type"], "stdio") << folder;
    EXPECT_EQ(manifest["path"], binary.string()) << folder;
    // The Chromium-style manifests admit an origin. The Firefox manifest admits an extension id
    // instead and must not carry allowed_origins.
    EXPECT_EQ(manifest["allowed_origins"], nlohmann::json::array({origin})) << folder;
  }
  const nlohmann::json firefox =
      Manifest(dir_ / "home/.mozilla/native-messaging-hosts/org.tallowmark.bridge.json");
  EXPECT_EQ(firefox["allowed_extensions"], nlohmann::json::array({"bridge@tallowmark.org"}));
  EXPECT_FALSE(firefox.contains("allowed_origins"));
  EXPECT_NE(Read(dir_ / "out").find("extension: " TALLOWMARK_SOURCE_DIR "/web/extension"),
            std::string::npos)
      << Read(dir_ / "out");
}

TEST_F(BrowserSetupTest, AProfileFolderGetsOnlyItsOwnManifest) {
  // With --profile only that folder's NativeMessagingHosts gets a manifest, and neither
  // per-browser folder under home is created.
  ASSERT_EQ(Run("--profile '" + (dir_ / "udd").string() + "'"), 0) << Read(dir_ / "out");
  EXPECT_TRUE(fs::exists(dir_ / "udd/NativeMessagingHosts/org.tallowmark.bridge.json"));
  EXPECT_FALSE(fs::exists(dir_ / "home/.config"));
  EXPECT_FALSE(fs::exists(dir_ / "home/.mozilla"));
}

TEST_F(BrowserSetupTest, BadArgumentsChangeNothing) {
  // Each malformed form must exit with 2. The empty home afterwards shows nothing was written
  // before the arguments were rejected.
  for (const char* args :
       {"--browser opera", "--browser", "--profile x --browser firefox", "extra"}) {
    EXPECT_EQ(Run(args), 2) << args;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "home"));
}

}  // namespace
}  // namespace tallowmark::host
