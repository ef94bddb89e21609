/*
 * Runs code in a forked child with stdout and stderr going to pipes and optional resource limits
 * set. The parent polls both pipes until each reaches end of file, then waits for the child and
 * records its exit code or signal. RunHost runs TALLOWMARK_BINARY with the given arguments and
 * stdin read from a file. RunInChild runs a function and exits with its return value. Child exit
 * codes: 125 means stdin could not be set, 126 means a limit failed, and 127 means the callable
 * returned.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tallowmark::testing {

namespace {

// Output goes through pipes, not files, so that a file-size limit of the
// child does not cut what it says.
ChildOutcome Run(const std::function<void()>& child, const std::vector<ChildLimit>& limits) {
  ChildOutcome outcome;
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0) return outcome;
  if (::pipe(err_pipe) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return outcome;
  }
  // Flushing before fork keeps buffered stdio output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Closing every original pipe end leaves only stdout and stderr holding the write ends, so the
    // parent sees end of file when the child exits.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    for (const ChildLimit& limit : limits) {
      // Soft and hard limit are set to the same value.
      const struct rlimit value = {limit.value, limit.value};
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(126);
    }
    child();
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_pipes = 2;
  // If fork failed (pid -1), no reading happens.
  while (pid > 0 && open_pipes > 0) {
    // A timeout of -1 blocks until a pipe is ready.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // poll ignores a negative fd, so -1 marks a pipe as finished.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[k]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  if (pid > 0) {
    // waitpid is retried while it is interrupted by a signal.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exited = WIFEXITED(status);
    // A child that did not exit normally gets status -1.
    outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return outcome;
}

}  // namespace

ChildOutcome RunHost(const std::vector<std::string>& args, const std::vector<ChildLimit>& limits,
                     const std::string& stdin_path) {
  std::vector<std::string> words = {TALLOWMARK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  return Run(
      [&] {
        // stdin is opened in the child, after fork.
        const int in = ::open(stdin_path.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(125);
        std::vector<char*> argv;
        // argv points into the words' buffers, which are valid in the child's copy of memory.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
      },
      limits);
}

ChildOutcome RunInChild(const std::function<int()>& body, const std::vector<ChildLimit>& limits) {
  return Run(
      [&] {
        const int code = body();
        // _exit skips stdio flushing, so output the body buffered is flushed here first.
        std::fflush(nullptr);
        ::_exit(code);
      },
      limits);
}

}  // namespace tallowmark::testing
