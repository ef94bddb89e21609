// ScopedEnv: an environment variable set (or, with nullopt, unset) for one
// scope; what it was before comes back at the end.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

namespace tallowmark::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const char* name, std::nullptr_t) : ScopedEnv(name, std::nullopt) {}
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace tallowmark::testing
