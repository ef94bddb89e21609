/*
 * Loads the Qt desktop interface from a separately built module, but only once a display server
 * has been seen to accept a connection. ProbeDisplays treats the offscreen platforms as enough.
 * Otherwise it tries DISPLAY (local or TCP X socket) and WAYLAND_DISPLAY with nonblocking connects
 * bounded by a timeout. LoadGuiUserInterface uses the result either to refuse early with a reason
 * or to point Qt at the one platform that answered. Symbol then finds the module file, loads it
 * and looks up an entry, whose factory is called with the ABI number and returns the interface or
 * null.
 */
#include "ui/gui_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "ui/module_folders.h"

namespace tallowmark::ui {
namespace {

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

std::vector<std::filesystem::path> Candidates() {
  std::vector<std::filesystem::path> paths;
  // An explicit module path replaces the search, and is then the only path reported as tried.
  if (std::string_view given = Env("TALLOWMARK_QT_MODULE"); !given.empty()) {
    paths.emplace_back(given);
    return paths;
  }
  return ModuleCandidates(kGuiModuleFile);
}

// The module stays loaded for the life of the process: Qt does not support
// being unloaded and started again.
void* Symbol(const char* entry, std::string& error) {
  std::string tried;
  for (const std::filesystem::path& path : Candidates()) {
    std::error_code failed;
    // A missing file is noted and the next candidate tried. A file that exists but fails to load,
    // or lacks the entry, ends the search with that error.
    if (!std::filesystem::is_regular_file(path, failed)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      error = "无法加载桌面界面模块 " + path.string() + "：" + (why != nullptr ? why : "原因不明") +
              "；请重新安装 tallowmark";
      return nullptr;
    }
    void* symbol = dlsym(module, entry);
    if (symbol == nullptr) {
      error = path.string() + " 不是桌面界面模块（缺少 " + entry +
              "）；请检查 TALLOWMARK_QT_MODULE 或重新安装";
      return nullptr;
    }
    return symbol;
  }
  error = "桌面界面模块未安装（查找过 " + tried +
          "）；请安装 tallowmark 的桌面界面，或改用 --ui tty 或 --ui none";
  return nullptr;
}

// A display server that does not answer within this time counts as absent.
constexpr int kConnectTimeoutMs = 2000;

// Connected: whether a stream socket of `address` accepts a connection
// within the timeout. The socket is closed again at once.
bool Connected(int family, const sockaddr* address, socklen_t length) {
  // Nonblocking, so connect returns EINPROGRESS instead of waiting, and poll bounds the wait.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, address, length) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // Writable means the connect finished. SO_ERROR then tells success from refusal, and a timeout
    // makes poll return 0.
    ok = ::poll(&waiting, 1, kConnectTimeoutMs) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return ok;
}

// LocalSocketAccepts: a Unix socket at `path`; a leading '@' names the
// abstract namespace.
bool LocalSocketAccepts(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path socket needs room for its terminating zero in sun_path.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  // An abstract name starts with a zero byte in place of the '@'.
  if (path.front() == '@') address.sun_path[0] = '\0';
  // Abstract names are counted exactly, path names with their terminating zero:
  // "/tmp/.X11-unix/X0" (17 bytes) gives the offset plus 18.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                             (path.front() == '@' ? 0 : 1));
  return Connected(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

bool TcpAccepts(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  // Each resolved address is tried until one connects.
  for (const addrinfo* at = found; at != nullptr && !ok; at = at->ai_next) {
    ok = Connected(at->ai_family, at->ai_addr, at->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return ok;
}

// XServerAccepts: DISPLAY is [host]:N[.screen]; no host (or "unix") means
// the local socket of display N, a host name its TCP port.
bool XServerAccepts(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  // The screen suffix is dropped: ":0.1" gives "0".
  number = number.substr(0, number.find('.'));
  // At most five digits, so stoi cannot overflow.
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const int n = std::stoi(std::string(number));
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::string(number);
    // The filesystem socket is tried first, then the abstract socket of the same name.
    return LocalSocketAccepts(path) || LocalSocketAccepts("@" + path);
  }
  if (host.front() == '/') return LocalSocketAccepts(display);  // a socket path
  // X display N listens on TCP port 6000+N, so "host:1" uses port 6001. The bound keeps the port
  // within 65535.
  return n <= 65535 - 6000 && TcpAccepts(std::string(host), 6000 + n);
}

bool WaylandAccepts(std::string_view name) {
  // Callers pass a non-empty name, which front() needs. An absolute name is the socket itself; any
  // other name lies under XDG_RUNTIME_DIR.
  if (name.front() == '/') return LocalSocketAccepts(name);
  const std::string_view runtime = Env("XDG_RUNTIME_DIR");
  if (runtime.empty()) return false;
  return LocalSocketAccepts(std::string(runtime) + "/" + std::string(name));
}

struct Displays {
  bool offscreen = false;
  bool x11 = false;
  bool wayland = false;
  bool any() const { return offscreen || x11 || wayland; }
};

Displays ProbeDisplays(std::string* why) {
  Displays found;
  const std::string_view platform = Env("QT_QPA_PLATFORM");
  // These platforms need no display, so no socket is probed.
  if (platform == "offscreen" || platform == "minimal") {
    found.offscreen = true;
    return found;
  }
  const std::string_view x11 = Env("DISPLAY");
  const std::string_view wayland = Env("WAYLAND_DISPLAY");
  found.x11 = !x11.empty() && XServerAccepts(x11);
  found.wayland = !wayland.empty() && WaylandAccepts(wayland);
  // A reason is written only when nothing answered and a pointer was given.
  if (!found.any() && why != nullptr) {
    if (x11.empty() && wayland.empty()) {
      *why = "没有桌面：DISPLAY 和 WAYLAND_DISPLAY 都未设置";
    } else {
      *why = "无法打开桌面显示";
      if (!x11.empty()) *why += " DISPLAY=" + std::string(x11);
      if (!wayland.empty()) *why += " WAYLAND_DISPLAY=" + std::string(wayland);
    }
  }
  return found;
}

}  // namespace

bool HasDisplay(std::string* why) { return ProbeDisplays(why).any(); }

std::unique_ptr<UserInterface> LoadGuiUserInterface(std::string& error) {
  std::string why;
  const Displays displays = ProbeDisplays(&why);
  if (!displays.any()) {
    error =
        "--ui gui 无法显示窗口（" + why + "）：请在桌面会话中运行，或改用 --ui tty 或 --ui none";
    return nullptr;
  }
  // Where only one of the two answers, Qt is pointed at it instead of
  // trying the other first (a failed platform plugin ends the process).
  if (Env("QT_QPA_PLATFORM").empty() && displays.x11 != displays.wayland) {
    setenv("QT_QPA_PLATFORM", displays.x11 ? "xcb" : "wayland", /*overwrite=*/0);
  }
  void* symbol = Symbol(kGuiCreateEntry, error);
  if (symbol == nullptr) return nullptr;
  // A null result means the module refused to start.
  std::unique_ptr<UserInterface> ui(reinterpret_cast<GuiCreateFunction>(symbol)(kGuiModuleAbi));
  if (!ui)
    error =
        "桌面界面无法启动（模块来自另一次构建，或显示不可用）；请重新安装，或改用 --ui tty 或 --ui "
        "none";
  return ui;
}

std::unique_ptr<UserInterface> LoadPreviewUserInterface(const std::string& out_dir,
                                                        std::string& error) {
  // The preview skips the display probe entirely.
  void* symbol = Symbol(kGuiPreviewEntry, error);
  if (symbol == nullptr) return nullptr;
  std::unique_ptr<UserInterface> ui(
      reinterpret_cast<GuiPreviewFunction>(symbol)(kGuiModuleAbi, out_dir.c_str()));
  if (!ui) error = "桌面界面无法绘图（模块可能来自另一次构建）；请重新安装";
  return ui;
}

}  // namespace tallowmark::ui
