// Running the built `tallowmark` (or a piece of the test itself) in a child
// process under resource limits, to see how it ends.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallowmark::testing {

struct ChildLimit {
  int resource;  // RLIMIT_AS, RLIMIT_FSIZE, ...
  rlim_t value;
};

struct ChildOutcome {
  bool exited = false;  // by exit(); else killed by `signal`
  int status = -1;      // exit status when exited
  int signal = 0;
  std::string out;
  std::string err;
};

// RunHost runs TALLOWMARK_BINARY with `args` in a child with `limits` set,
// stdin from `stdin_path` (or /dev/null), inheriting the environment.
ChildOutcome RunHost(const std::vector<std::string>& args, const std::vector<ChildLimit>& limits,
                     const std::string& stdin_path = "/dev/null");

// RunInChild runs `body` in a forked child with `limits` set; the child
// exits with what `body` returns. Output of the child is collected.
ChildOutcome RunInChild(const std::function<int()>& body, const std::vector<ChildLimit>& limits);

// Whether this build runs under AddressSanitizer, which cannot run under
// an address-space limit.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace tallowmark::testing
