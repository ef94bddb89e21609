/*
 * Loads the desktop front end from a shared module at run time and builds a UserInterface from one
 * of its entry points. Candidates gives the module paths to try: the single path in
 * TALLOWMARK_QT_MODULE, or otherwise the usual module folders. Symbol loads the first candidate
 * that is a regular file and looks up the requested entry. Both loaders call that entry with
 * kGuiModuleAbi and report any failure through the error string. Only the desktop loader checks
 * for a display first.
 */
#include "platform/gui_module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/module_folders.h"

namespace tallowmark::platform {
namespace {

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

std::vector<std::filesystem::path> Candidates() {
  std::vector<std::filesystem::path> paths;
  // An override is used on its own, with no fallback to the usual folders.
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
    // A path that is missing, or whose check fails, is only noted for the final message, and the
    // search moves on.
    if (!std::filesystem::is_regular_file(path, failed)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than in a
    // later call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The first regular file settles it: a failed load or lookup there ends the search without
    // trying later candidates.
    if (module == nullptr) {
      const char* why = dlerror();
      error = "cannot load the desktop front end " + path.string() + ": " +
              (why != nullptr ? why : "unknown error");
      return nullptr;
    }
    void* symbol = dlsym(module, entry);
    if (symbol == nullptr) {
      error = path.string() + " is not the desktop front end (no " + entry + ")";
      return nullptr;
    }
    return symbol;
  }
  error = "the desktop front end is not installed (looked for " + tried + ")";
  return nullptr;
}

}  // namespace

bool HasDisplay() {
  const std::string_view platform = Env("QT_QPA_PLATFORM");
  // These Qt platforms draw without a desktop, so no display variable is needed.
  if (platform == "offscreen" || platform == "minimal") return true;
  return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty();
}

std::unique_ptr<UserInterface> LoadGuiUserInterface(std::string& error) {
  if (!HasDisplay()) {
    error = "--ui gui needs a desktop: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return nullptr;
  }
  void* symbol = Symbol(kGuiCreateEntry, error);
  if (symbol == nullptr) return nullptr;
  std::unique_ptr<UserInterface> ui(reinterpret_cast<GuiCreateFunction>(symbol)(kGuiModuleAbi));
  // A null result from the entry is reported as a different build or an unusable display.
  if (!ui) error = "the desktop front end could not start (another build, or no usable display)";
  return ui;
}

std::unique_ptr<UserInterface> LoadPreviewUserInterface(const std::string& out_dir,
                                                        std::string& error) {
  void* symbol = Symbol(kGuiPreviewEntry, error);
  if (symbol == nullptr) return nullptr;
  std::unique_ptr<UserInterface> ui(
      reinterpret_cast<GuiPreviewFunction>(symbol)(kGuiModuleAbi, out_dir.c_str()));
  if (!ui) error = "the desktop front end could not start drawing (another build?)";
  return ui;
}

}  // namespace tallowmark::platform
