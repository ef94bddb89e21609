/*
 * Loads the Secret Service module once per process. LoadSecretModule, under the state's mutex,
 * lists candidate paths (ui::ModuleCandidates, or the test folders), opens the first that is a
 * regular file through Open, and caches its entries or a problem sentence. SecretModuleProblem
 * reads that cache, and SearchOnlyIn resets it so the next load searches again.
 */
#include "platform/secret_module.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include "ui/module_folders.h"

namespace tallowmark::platform {
namespace {

// tried makes the search run once; module and problem then stay fixed until SearchOnlyIn clears
// them.
struct LoaderState {
  std::mutex mutex;
  bool tried = false;
  std::optional<SecretModule> module;
  std::string problem;
  // nullopt means the normal search; an empty vector means no candidates at all.
  std::optional<std::vector<std::filesystem::path>> test_folders;
};

LoaderState& State() {
  static LoaderState state;
  return state;
}

std::vector<std::filesystem::path> Candidates(const LoaderState& state) {
  if (!state.test_folders) return ui::ModuleCandidates(kSecretModuleFile);
  std::vector<std::filesystem::path> paths;
  for (const std::filesystem::path& folder : *state.test_folders) {
    paths.push_back(folder / kSecretModuleFile);
  }
  return paths;
}

// Open: the module at `path`, or nullopt with `problem` set. A module that
// is loaded stays loaded: GLib cannot be unloaded.
std::optional<SecretModule> Open(const std::filesystem::path& path, std::string& problem) {
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here; the handle is
  // never closed, even when a check below fails.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    problem = "the Secret Service module " + path.string() +
              " cannot be loaded: " + (why != nullptr ? why : "unknown error");
    return std::nullopt;
  }
  const auto abi = reinterpret_cast<SecretAbiFunction>(::dlsym(handle, kSecretAbiEntry));
  SecretModule module;
  module.probe = reinterpret_cast<SecretProbeFunction>(::dlsym(handle, kSecretProbeEntry));
  module.lookup = reinterpret_cast<SecretLookupFunction>(::dlsym(handle, kSecretLookupEntry));
  module.store = reinterpret_cast<SecretStoreFunction>(::dlsym(handle, kSecretStoreEntry));
  if (abi == nullptr || module.probe == nullptr || module.lookup == nullptr ||
      module.store == nullptr) {
    problem = path.string() + " is not the Secret Service module";
    return std::nullopt;
  }
  // The ABI is asked only after all four entries resolved.
  if (abi() != kSecretModuleAbi) {
    problem = "the Secret Service module " + path.string() + " is from another build";
    return std::nullopt;
  }
  return module;
}

}  // namespace

std::optional<SecretModule> LoadSecretModule() {
  LoaderState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (!state.tried) {
    state.tried = true;
    std::string tried;
    for (const std::filesystem::path& path : Candidates(state)) {
      std::error_code failed;
      // With the error_code overload a missing or unreadable path counts as absent and joins the
      // list of paths tried.
      if (!std::filesystem::is_regular_file(path, failed)) {
        tried += (tried.empty() ? "" : ", ") + path.string();
        continue;
      }
      // The first module found is the one used, even when it fails: a
      // broken install is reported, not hidden by an older copy elsewhere.
      state.module = Open(path, state.problem);
      // Clearing tried keeps the not-installed sentence below from replacing Open's own problem.
      tried.clear();
      break;
    }
    // Reached when no candidate existed, or when there were no candidates at all, in which case
    // the list in parentheses is empty.
    if (!tried.empty() || (!state.module && state.problem.empty())) {
      state.problem = "the Secret Service module is not installed (looked for " + tried + ")";
    }
  }
  // Later calls skip the search and return a copy of the same cached entries.
  return state.module;
}

std::string SecretModuleProblem() {
  LoaderState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.module ? std::string() : state.problem;
}

namespace secret_module_testing {
void SearchOnlyIn(std::optional<std::vector<std::filesystem::path>> folders) {
  LoaderState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.test_folders = std::move(folders);
  // Resetting tried makes the next LoadSecretModule search again under the new folders.
  state.tried = false;
  state.module.reset();
  state.problem.clear();
}
}  // namespace secret_module_testing

}  // namespace tallowmark::platform
