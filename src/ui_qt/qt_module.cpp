// The entries of libtallowmark-qt.so that the platform's loader looks up
// (see ui/gui_module.h). Everything else in the module is hidden.
#include <QLoggingCategory>
#include <QString>

#include "ui/gui_module.h"
#include "ui_qt/qt_ui.h"

#define TALLOWMARK_QT_EXPORT extern "C" __attribute__((visibility("default")))

TALLOWMARK_QT_EXPORT tallowmark::ui::UserInterface* tallowmark_qt_create_ui(int abi) {
  if (abi != tallowmark::ui::kGuiModuleAbi) return nullptr;
  if (!tallowmark::ui_qt::EnsureApplication()) return nullptr;
  return new tallowmark::ui_qt::QtUi();
}

TALLOWMARK_QT_EXPORT tallowmark::ui::UserInterface* tallowmark_qt_create_preview_ui(
    int abi, const char* out_dir) {
  if (abi != tallowmark::ui::kGuiModuleAbi || out_dir == nullptr) return nullptr;
  if (!tallowmark::ui_qt::EnsureApplication()) return nullptr;
  // Off screen, Qt warns about every window it cannot raise; that is expected.
  QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
  return new tallowmark::ui_qt::QtPreviewUi(QString::fromUtf8(out_dir));
}
