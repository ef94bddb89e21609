#include "ui/module_folders.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <system_error>

#ifndef TALLOWMARK_MODULE_DIR
#define TALLOWMARK_MODULE_DIR "/usr/lib/tallowmark"
#endif

namespace tallowmark::ui {
namespace {

// The address whose shared object is looked up: any object defined here.
const char kAnchor = 0;

// OwnFolder: the folder of the program or library this code was linked
// into; empty when it cannot be told.
std::filesystem::path OwnFolder() {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(&kAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return {};
  }
  std::error_code failed;
  std::filesystem::path file;
  if (map->l_name == nullptr || map->l_name[0] == '\0') {
    // The program itself (dladdr would give argv[0]).
    file = std::filesystem::read_symlink("/proc/self/exe", failed);
  } else {
    file = std::filesystem::canonical(map->l_name, failed);
  }
  if (failed || !file.is_absolute()) return {};
  return file.parent_path();
}

}  // namespace

std::vector<std::filesystem::path> ModuleCandidates(std::string_view file) {
  std::vector<std::filesystem::path> paths;
  auto add = [&paths](std::filesystem::path path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
      paths.push_back(std::move(path));
  };
  if (const std::filesystem::path own = OwnFolder(); !own.empty()) {
    add(own / file);
    add(own / "tallowmark" / file);
  }
  add(std::filesystem::path(TALLOWMARK_MODULE_DIR) / file);
  return paths;
}

}  // namespace tallowmark::ui
