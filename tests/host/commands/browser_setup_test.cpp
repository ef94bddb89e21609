// `tallowmark browser-setup`, run as a user would.
#include "host/commands/browser_setup.h"
#include "host/bridge/browsers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;

// Per-test folder with an empty home. The binary is run with HOME pointed there and
// XDG_CONFIG_HOME removed, so every write it makes lands inside the folder.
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

  // Exit status of the command, or -1 if it did not exit normally. Output and errors go together
  // into dir_/out, replaced on each run. Args are spliced into the shell line as they are, so
  // paths must be quoted by the caller.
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
    // Parsed without exceptions: a missing or malformed file yields a discarded value that fails
    // the comparisons.
    return nlohmann::json::parse(Read(path), nullptr, /*allow_exceptions=*/false);
  }

  fs::path dir_;
};

// Each browser counts as installed here by its profile folder in the home.
void MakeBrowserFolders(const fs::path& home) {
  // create_directories also makes .config, so one call per folder is enough.
  for (const char* folder : {".config/chromium", ".config/google-chrome", ".mozilla"}) {
    fs::create_directories(home / folder);
  }
}

TEST_F(BrowserSetupTest, RegistersTheHostWithEachBrowserAndNamesTheExtension) {
  MakeBrowserFolders(dir_ / "home");
  ASSERT_EQ(Run(""), 0) << Read(dir_ / "out");
  // The manifests must carry the resolved absolute path of the binary.
  const fs::path binary = fs::canonical(TALLOWMARK_BINARY);
  const std::string origin = "chrome-extension://bokliogocgfiphfgnjjaocgnjdijpemc/";
  for (const char* folder :
       {".config/chromium/NativeMessagingHosts", ".config/google-chrome/NativeMessagingHosts"}) {
    const nlohmann::json manifest = Manifest(dir_ / "home" / folder / "org.tallowmark.bridge.json");
    EXPECT_EQ(manifest["name"], "org.tallowmark.bridge") << folder;
    EXPECT_EQ(manifest["type"], "stdio") << folder;
    EXPECT_EQ(manifest["path"], binary.string()) << folder;
    // Chromium and Chrome admit the extension by origin; Firefox, checked below, admits it by id
    // and has no allowed_origins.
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

// What each browser is told: Chromium and Chrome load the unpacked folder,
// Firefox installs the .xpi (nothing about "Load unpacked").
TEST_F(BrowserSetupTest, EachBrowserGetsItsOwnInstructions) {
  MakeBrowserFolders(dir_ / "home");
  // `says` must appear in that browser's output, and `never` must not.
  struct Case {
    const char* browser;
    const char* says;
    const char* never;
  };
  const Case cases[] = {
      {"chromium", "\"Load unpacked\" and pick " TALLOWMARK_SOURCE_DIR "/web/extension",
       "xpinstall"},
      {"chrome", "load the extension into Chrome: open chrome://extensions", "xpinstall"},
      {"firefox", "set xpinstall.signatures.required to false", "Load unpacked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser);
    // Each run replaces dir_/out, so `out` holds only this browser's instructions.
    ASSERT_EQ(Run(std::string("--browser ") + c.browser), 0) << Read(dir_ / "out");
    const std::string out = Read(dir_ / "out");
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find(c.never), std::string::npos) << out;
  }
  // After the loop the output file is from the last case, Firefox, which must also name the .xpi.
  const std::string firefox = Read(dir_ / "out");
  EXPECT_NE(firefox.find("tallowmark.xpi"), std::string::npos) << firefox;
}

// A browser that is not installed gets no folder: with --browser it is an
// error, with "all" a line of the output.
TEST_F(BrowserSetupTest, AnAbsentBrowserGetsNoFolder) {
  for (const char* program : {"/usr/bin/google-chrome", "/opt/google/chrome"}) {
    // The test needs Chrome absent, so it is skipped on a machine where either of these paths
    // exists.
    if (fs::exists(program)) GTEST_SKIP() << "Chrome is installed on this machine: " << program;
  }
  // An explicit --browser for an absent browser exits with 1, and no profile folder is made for
  // it.
  EXPECT_EQ(Run("--browser chrome"), 1);
  EXPECT_NE(Read(dir_ / "out")
                .find("chrome: not installed for this user, not registered (install "
                      "Chrome first"),
            std::string::npos)
      << Read(dir_ / "out");
  EXPECT_FALSE(fs::exists(dir_ / "home/.config/google-chrome"));
  // With only the Firefox folder present, a default run still exits with 0. It reports Chrome as
  // not installed and registers Firefox alone.
  fs::create_directories(dir_ / "home/.mozilla");
  ASSERT_EQ(Run(""), 0) << Read(dir_ / "out");
  EXPECT_NE(Read(dir_ / "out").find("chrome: not installed"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "home/.config/google-chrome"));
  EXPECT_TRUE(fs::exists(dir_ / "home/.mozilla/native-messaging-hosts/org.tallowmark.bridge.json"));
}

// --remove takes back what browser-setup wrote, and nothing else.
TEST_F(BrowserSetupTest, RemoveUnregisters) {
  MakeBrowserFolders(dir_ / "home");
  ASSERT_EQ(Run(""), 0) << Read(dir_ / "out");
  // A manifest of some other host in the same folder must survive --remove.
  const fs::path other = dir_ / "home/.mozilla/native-messaging-hosts/other.json";
  std::ofstream(other) << "{}";
  // Removing one browser touches only that browser's manifest; Chrome's is checked to be still
  // there.
  ASSERT_EQ(Run("--browser chromium --remove"), 0) << Read(dir_ / "out");
  EXPECT_FALSE(
      fs::exists(dir_ / "home/.config/chromium/NativeMessagingHosts/org.tallowmark.bridge.json"));
  EXPECT_TRUE(fs::exists(
      dir_ / "home/.config/google-chrome/NativeMessagingHosts/org.tallowmark.bridge.json"));
  // The second --remove finds Chromium already gone and reports it as not registered without
  // failing.
  ASSERT_EQ(Run("--remove"), 0) << Read(dir_ / "out");
  const std::string out = Read(dir_ / "out");
  EXPECT_NE(out.find("chromium: not registered"), std::string::npos) << out;
  EXPECT_NE(out.find("firefox: removed "), std::string::npos) << out;
  EXPECT_FALSE(
      fs::exists(dir_ / "home/.mozilla/native-messaging-hosts/org.tallowmark.bridge.json"));
  EXPECT_TRUE(fs::exists(other));
}

// Where each browser's extension is found, in a made-up system root.
TEST_F(BrowserSetupTest, FindsTheExtensionWhereEachBrowserKeepsIt) {
  // KnownBrowsers is called directly with a fake home and root, so every path it looks at is under
  // dir_.
  const fs::path root = dir_ / "root";
  const fs::path home = dir_ / "home";
  // Returns the `extension` field of the browser with that id; an unknown id records a failure and
  // returns nullopt.
  auto extension_of = [&](const std::string& id) -> std::optional<fs::path> {
    for (const Browser& b : KnownBrowsers(home, root)) {
      if (b.id == id) return b.extension;
    }
    ADD_FAILURE() << "no browser " << id;
    return std::nullopt;
  };
  auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  // With an empty root and home, no browser finds the extension.
  for (const char* id : {"chromium", "chrome", "firefox"}) EXPECT_FALSE(extension_of(id)) << id;

  // Debian's Chromium folder, holding a link to the installed extension.
  const fs::path shipped = root / "usr/share/tallowmark/extension";
  fs::create_directories(shipped);
  // The manifest is copied from the source tree so the shipped folder holds the real extension
  // manifest.
  fs::copy_file(TALLOWMARK_SOURCE_DIR "/web/extension/manifest.json", shipped / "manifest.json");
  // An unrelated extension in the same folder must not be taken for this one.
  write(root / "usr/share/chromium/extensions/other/manifest.json", R"({"name":"Other"})");
  fs::create_directories(root / "usr/share/chromium/extensions");
  // The relative link resolves from usr/share/chromium/extensions to
  // usr/share/tallowmark/extension. The expected result is the link's own path, not its target.
  fs::create_directory_symlink("../../tallowmark/extension",
                               root / "usr/share/chromium/extensions/tallowmark");
  EXPECT_EQ(extension_of("chromium"), root / "usr/share/chromium/extensions/tallowmark");
  // The system Chromium folder does not count for Chrome.
  EXPECT_FALSE(extension_of("chrome"));

  // A user's Chrome profile whose preferences name the extension's id.
  write(home / ".config/google-chrome/Profile 1/Secure Preferences",
        R"({"extensions":{"settings":{"bokliogocgfiphfgnjjaocgnjdijpemc":{}}}})");
  // The result is the preferences file that names the id, not the profile folder.
  EXPECT_EQ(extension_of("chrome"), home / ".config/google-chrome/Profile 1/Secure Preferences");

  // Firefox: a profile's add-on list, or an administrator's policy.
  write(home / ".mozilla/firefox/abc.default-esr/extensions.json", R"({"addons":[]})");
  // An add-on list without the id is not enough.
  EXPECT_FALSE(extension_of("firefox"));
  write(root / "etc/firefox/policies/policies.json",
        R"({"policies":{"ExtensionSettings":{"bridge@tallowmark.org":{}}}})");
  // The policy file alone is enough while the profile's add-on list lacks the id.
  EXPECT_EQ(extension_of("firefox"), root / "etc/firefox/policies/policies.json");
  write(home / ".mozilla/firefox/abc.default-esr/extensions.json",
        R"({"addons":[{"id":"bridge@tallowmark.org"}]})");
  // Once both name the id, the profile's add-on list is returned rather than the policy file.
  EXPECT_EQ(extension_of("firefox"), home / ".mozilla/firefox/abc.default-esr/extensions.json");
}

TEST_F(BrowserSetupTest, AProfileFolderGetsOnlyItsOwnManifest) {
  // The quotes around the path are needed because Run splices args into a shell line.
  ASSERT_EQ(Run("--profile '" + (dir_ / "udd").string() + "'"), 0) << Read(dir_ / "out");
  EXPECT_TRUE(fs::exists(dir_ / "udd/NativeMessagingHosts/org.tallowmark.bridge.json"));
  EXPECT_FALSE(fs::exists(dir_ / "home/.config"));
  EXPECT_FALSE(fs::exists(dir_ / "home/.mozilla"));
}

TEST_F(BrowserSetupTest, BadArgumentsChangeNothing) {
  for (const char* args :
       {"--browser opera", "--browser", "--profile x --browser firefox", "extra", "--remove x"}) {
    EXPECT_EQ(Run(args), 2) << args;
  }
  // The empty home shows that every rejection happened before anything was written.
  EXPECT_TRUE(fs::is_empty(dir_ / "home"));
}

}  // namespace
}  // namespace tallowmark::host
