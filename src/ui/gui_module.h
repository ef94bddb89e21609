// The desktop front end is a module of its own (libtallowmark-qt.so, built
// from src/ui_qt) so that nothing else ever links Qt: it is loaded with
// dlopen() only when a host asks for "gui".
//
// The module and its loader are built together by the same compiler from the
// same headers, so the module hands out a C++ object (a UserInterface made
// with new, deleted through its virtual destructor) across the extern "C"
// entries below; the ABI number catches a module left over from another
// build of the interface.
#pragma once

#include <memory>
#include <string>

#include "ui/ui.h"

namespace tallowmark::ui {

// Raised whenever ui.h changes in a way the module must follow.
inline constexpr int kGuiModuleAbi = 2;

// The module's entries (extern "C", looked up by name):
//   UserInterface* tallowmark_qt_create_ui(int abi);
//     the desktop front end; nullptr when `abi` differs or Qt cannot start.
//   UserInterface* tallowmark_qt_create_preview_ui(int abi, const char* out_dir);
//     a front end that draws every box and dialog into a PNG file in out_dir
//     instead of showing it, and answers with the default.
inline constexpr const char* kGuiCreateEntry = "tallowmark_qt_create_ui";
inline constexpr const char* kGuiPreviewEntry = "tallowmark_qt_create_preview_ui";
using GuiCreateFunction = UserInterface* (*)(int abi);
using GuiPreviewFunction = UserInterface* (*)(int abi, const char* out_dir);

inline constexpr const char* kGuiModuleFile = "libtallowmark-qt.so";

// HasDisplay: a desktop session is reachable, or Qt is told to draw off
// screen. A display counts only when its socket accepts a connection: the
// X server named by DISPLAY (local socket, or TCP port 6000 + N for a
// host name), the Wayland compositor named by WAYLAND_DISPLAY (a path, or a
// name in XDG_RUNTIME_DIR). A variable that names nothing reachable is no
// display, so that Qt is never started where it would abort. `why`, when
// given, receives a one-line Chinese reason when there is none.
bool HasDisplay(std::string* why = nullptr);

// LoadGuiUserInterface loads the module and makes the desktop front end.
// The module is looked for in $TALLOWMARK_QT_MODULE (a file), else where
// ModuleCandidates() (module_folders.h) says: beside the program or library
// holding this code, then in the installed module folder. nullptr with
// `error` set when there is no display or the module cannot be loaded.
std::unique_ptr<UserInterface> LoadGuiUserInterface(std::string& error);

// LoadPreviewUserInterface: the same module's drawing front end, writing
// PNG files into `out_dir`. Needs no display.
std::unique_ptr<UserInterface> LoadPreviewUserInterface(const std::string& out_dir,
                                                        std::string& error);

}  // namespace tallowmark::ui
