// Whether a desktop is there: a display variable counts only when its
// server accepts a connection.
#include "ui/gui_module.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace tallowmark::ui {
namespace {

namespace fs = std::filesystem;
using ::tallowmark::testing::ScopedEnv;

// A listening Unix socket in a folder of its own, removed with it.
class ListeningSocket {
 public:
  // mkdtemp gives a fresh folder for the socket. If it fails, path_ stays empty and the test stops
  // at its ASSERT.
  ListeningSocket() {
    char pattern[] = "/tmp/tallowmark-display-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    path_ = (dir_ / "wayland-test").string();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address, with the copy limited to one less than sun_path, keeps the path
    // terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // Any failure to create, bind or listen clears path_, the only failure sign the test reads.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0) {
      path_.clear();
    }
  }
  ~ListeningSocket() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    // Removing the folder also removes the socket file bound inside it.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  const std::string& path() const { return path_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string path_;
  int fd_ = -1;
};

TEST(HasDisplay, OnlyADisplayThatAnswersCounts) {
  ListeningSocket compositor;
  ASSERT_FALSE(compositor.path().empty());
  struct Case {
    const char* name;
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    std::optional<std::string> runtime_dir;
    bool expected;
    const char* reason_names;  // in the reason when there is none
  };
  // A Wayland socket counts by absolute path without XDG_RUNTIME_DIR, or by a name looked up in
  // XDG_RUNTIME_DIR. It wins even when DISPLAY names an X server nobody serves. Each reason names
  // the variable and value tried.
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, false, "未设置"},
      {"an X display nobody serves", ":9997", std::nullopt, std::nullopt, false, "DISPLAY=:9997"},
      {"malformed DISPLAY", "no-colon", std::nullopt, std::nullopt, false, "DISPLAY=no-colon"},
      {"a Wayland name with no socket", std::nullopt, "wayland-none", compositor.dir().string(),
       false, "WAYLAND_DISPLAY=wayland-none"},
      {"a Wayland socket by path", std::nullopt, compositor.path(), std::nullopt, true, ""},
      {"a Wayland socket by name", ":9997", "wayland-test", compositor.dir().string(), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // QT_QPA_PLATFORM is cleared in every case so it plays no part in the answer.
    ScopedEnv qpa("QT_QPA_PLATFORM", std::nullopt);
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
    std::string why;
    EXPECT_EQ(HasDisplay(&why), c.expected);
    if (!c.expected) {
      EXPECT_NE(why.find(c.reason_names), std::string::npos) << why;
    }
  }
}

TEST(HasDisplay, AnUnopenableDisplayNeverStartsTheDesktopFrontEnd) {
  ScopedEnv qpa("QT_QPA_PLATFORM", std::nullopt);
  ScopedEnv display("DISPLAY", ":9997");
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  std::string error;
  // The loader returns null, and its error names both the display that failed and the --ui tty
  // option.
  EXPECT_EQ(LoadGuiUserInterface(error), nullptr);
  EXPECT_NE(error.find("DISPLAY=:9997"), std::string::npos) << error;
  EXPECT_NE(error.find("--ui tty"), std::string::npos) << error;  // names the mend
}

}  // namespace
}  // namespace tallowmark::ui
