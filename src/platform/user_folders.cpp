/*
 * Finds the user's download folder by running xdg-user-dir with its output sent through a pipe and
 * its stdin and stderr set to /dev/null. The output is accepted only when the program exits with 0
 * and prints a single line that names an existing absolute folder. Otherwise $HOME is used under
 * the same folder check, and failing both gives an empty path.
 */
#include "platform/user_folders.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

// posix_spawnp passes the process's own environment to the child through this variable.
extern char** environ;

namespace tallowmark::platform {
namespace {

// A folder name is short; anything longer is not believed.
constexpr std::size_t kMaxOutput = 4096;

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return path.is_absolute() && std::filesystem::is_directory(path, error);
}

// XdgUserDir: what `xdg-user-dir DOWNLOAD` prints, without its line feed;
// empty when it cannot be run or fails.
std::string XdgDownloadDir() {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; dup2 gives the child a copy of the write end
  // as stdout, and that copy is not close-on-exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {};
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-user-dir";
  char folder[] = "DOWNLOAD";
  char* argv[] = {program, folder, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  if (spawned == 0) {
    std::array<char, 512> chunk{};
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Output over kMaxOutput bytes is thrown away entirely rather than cut, so a partial path is
      // never used.
      if (out.size() + static_cast<std::size_t>(n) > kMaxOutput) {
        out.clear();
        break;
      }
      out.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(pipe_fds[0]);
  // Returns only after the read end is closed. When the spawn failed there is no child to wait
  // for.
  if (spawned != 0) return {};
  int status = 0;
  // Retries waitpid when a signal interrupts it, so the child is always reaped after a successful
  // spawn.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // After trailing line feeds are removed, any remaining line feed or NUL means the output is not
  // a single folder name.
  if (out.find('\n') != std::string::npos || out.find('\0') != std::string::npos) return {};
  return out;
}

}  // namespace

// IsFolder also rejects a relative path. For example, printed output "Downloads" fails the check
// and falls through to $HOME.
std::filesystem::path DownloadFolder() {
  std::filesystem::path download = XdgDownloadDir();
  if (!download.empty() && IsFolder(download)) return download;
  const char* home = std::getenv("HOME");
  if (home != nullptr && IsFolder(home)) return home;
  return {};
}

}  // namespace tallowmark::platform
