#include "ui_qt/qt_ui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <memory>

#include "ui/ui_transcript.h"
#include "ui_qt/qt_windows.h"

namespace tallowmark::ui_qt {

bool EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  }
  // QApplication keeps references to these for its whole life.
  static int argc = 1;
  static char name[] = "tallowmark";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's own texts (the file dialogs' columns, context menus) in Chinese,
  // whatever the session's language: the control speaks Chinese throughout.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  static QTranslator qt_texts;
  if (qt_texts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                    QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&qt_texts);
  }
  return application != nullptr;
}

// --- the desktop ------------------------------------------------------------------

namespace {

// Qt's windows live on the thread that made the application; a call from
// any other thread gets the default answer instead of a window.
bool OnWindowThread() {
  const QCoreApplication* application = QCoreApplication::instance();
  return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace

ui::BoxAnswer QtUi::Box(const ui::BoxRequest& request) {
  if (!OnWindowThread()) return ui::DefaultBoxAnswer(request.style);
  BoxWindow window(request);
  window.exec();
  return window.answer();
}

int QtUi::RunDialog(int resource, ui::DialogHandler& handler) {
  if (!OnWindowThread()) return -1;
  if (resource != ui::kResourceCertChoice && resource != ui::kResourceCertSelect) {
    return -1;  // no such dialog resource
  }
  CertificateWindow window;
  return window.Run(handler);
}

ui::FileDialogResult QtUi::RunFileDialog(bool save, const ui::FileDialogRequest& request) {
  ui::FileDialogResult result;  // cancelled
  if (!OnWindowThread()) return result;
  std::unique_ptr<QFileDialog> dialog = MakeFileDialog(save, request, /*native=*/true);
  if (dialog->exec() != QDialog::Accepted) return result;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return result;
  const QByteArray path = chosen.front().toUtf8();
  return ui::ChosenPath(request,
                        std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
}

ui::FileDialogResult QtUi::OpenFile(const ui::FileDialogRequest& request) {
  return RunFileDialog(false, request);
}

ui::FileDialogResult QtUi::SaveFile(const ui::FileDialogRequest& request) {
  return RunFileDialog(true, request);
}

ui::ConsentAnswer QtUi::Consent(const ui::ConsentRequest& request) {
  if (!OnWindowThread()) return ui::ConsentAnswer::kDeny;
  ConsentWindow window(request);
  window.exec();
  return window.answer();
}

std::optional<ui::SecretText> QtUi::Pin(const ui::PinRequest& request) {
  if (!OnWindowThread()) return std::nullopt;
  PinWindow window(request);
  window.exec();
  return window.TakePin();
}

// --- pictures ---------------------------------------------------------------------

QtPreviewUi::QtPreviewUi(QString out_dir) : out_dir_(std::move(out_dir)) {}

namespace {

// Framed draws the window's client area inside a plain frame with its title
// bar, since off screen there is no window manager to draw one and the
// caption is part of what the user reads.
QImage Framed(const QWidget& window, const QPixmap& client) {
  constexpr int kBorder = 1;
  const QFontMetrics metrics(window.font());
  const int bar = metrics.height() + 12;
  QImage framed(client.width() + 2 * kBorder, client.height() + bar + 2 * kBorder,
                QImage::Format_ARGB32);
  framed.fill(QColor(0x6b, 0x6b, 0x6b));
  QPainter painter(&framed);
  painter.fillRect(kBorder, kBorder, client.width(), bar, QColor(0xe4, 0xe7, 0xeb));
  QFont title = window.font();
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(QColor(0x20, 0x20, 0x20));
  const QRect text_area(kBorder + 10, kBorder, client.width() - 40, bar);
  painter.drawText(
      text_area, Qt::AlignVCenter | Qt::AlignLeft,
      QFontMetrics(title).elidedText(window.windowTitle(), Qt::ElideRight, text_area.width()));
  painter.drawText(QRect(kBorder + client.width() - 28, kBorder, 20, bar), Qt::AlignCenter,
                   QStringLiteral("✕"));
  painter.drawPixmap(kBorder, kBorder + bar, client);
  return framed;
}

}  // namespace

void QtPreviewUi::Save(QWidget& window, const std::string& name,
                       const std::function<void()>& arrange) {
  window.show();
  // Let the window lay itself out and paint once, as it would on screen.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  if (arrange) {
    arrange();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  const QPixmap client = window.grab();
  window.hide();
  const QImage picture = client.isNull() ? QImage() : Framed(window, client);
  int& count = seen_[name];
  ++count;
  const std::string file = count == 1 ? name : name + "-" + std::to_string(count);
  const QString path =
      QDir(out_dir_).filePath(QString::fromStdString(file) + QStringLiteral(".png"));
  if (picture.isNull() || !picture.save(path, "PNG")) ++failures_;
}

ui::BoxAnswer QtPreviewUi::Box(const ui::BoxRequest& request) {
  const uint32_t style = request.style;
  BoxWindow window(request);
  if (window.content() != nullptr) {
    // A long text is drawn scrolled half way, as a reader sees it midway.
    Save(window, request.form != nullptr ? "box-form" : "box-long", [&window] {
      QScrollBar* bar = window.content()->verticalScrollBar();
      bar->setValue(bar->maximum() / 2);
    });
    return ui::DefaultBoxAnswer(style);
  }
  const char* name = "box-plain";
  switch (style & 0xF0) {
    case 0x10: name = "box-stop"; break;
    case 0x20: name = "box-question"; break;
    case 0x30: name = "box-exclamation"; break;
  }
  Save(window, name);
  return ui::DefaultBoxAnswer(style);
}

int QtPreviewUi::RunDialog(int resource, ui::DialogHandler& handler) {
  CertificateWindow window;
  if (!window.Start(handler)) return window.end_value().value_or(-1);
  // A list with token or unusable certificates gets a picture of its own.
  bool marked = false;
  for (const ui::CertItemDetail& item : handler.Context().items) {
    marked = marked || !item.token.empty() || item.mark != ui::CertItemDetail::kUsable;
  }
  Save(window, "dialog-" + std::to_string(resource) + (marked ? "-marks" : ""));
  window.reject();
  return window.end_value().value_or(-1);
}

ui::FileDialogResult QtPreviewUi::PreviewFile(bool save, const ui::FileDialogRequest& request) {
  std::unique_ptr<QFileDialog> dialog = MakeFileDialog(save, request, /*native=*/false);
  // A folder of its own, so the picture shows sample files and nothing of
  // the machine it was made on.
  QTemporaryDir scratch;
  const QString folder = QDir(scratch.path()).filePath(QStringLiteral("文档"));
  if (scratch.isValid() && QDir().mkpath(folder)) {
    for (const char* sample : {"合同.pdf", "报表.xlsx", "签名数据.p7s", "申请表.txt"}) {
      QFile file(QDir(folder).filePath(QString::fromUtf8(sample)));
      if (file.open(QIODevice::WriteOnly)) file.write("sample\n");
    }
    dialog->setDirectory(folder);
    dialog->setSidebarUrls({QUrl::fromLocalFile(folder)});
    if (save && !request.suggested.empty()) dialog->selectFile(QtText(request.suggested));
    // The folder is listed by a worker thread; wait for it, briefly.
    auto* model = dialog->findChild<QFileSystemModel*>();
    QElapsedTimer waited;
    waited.start();
    while (model != nullptr && model->rowCount(model->index(folder)) < 4 &&
           waited.elapsed() < 2000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  }
  dialog->resize(860, 440);
  Save(*dialog, save ? "save" : "open");
  return {};
}

ui::FileDialogResult QtPreviewUi::OpenFile(const ui::FileDialogRequest& request) {
  return PreviewFile(false, request);
}

ui::FileDialogResult QtPreviewUi::SaveFile(const ui::FileDialogRequest& request) {
  return PreviewFile(true, request);
}

ui::ConsentAnswer QtPreviewUi::Consent(const ui::ConsentRequest& request) {
  ConsentWindow window(request);
  std::string name = request.offer_always ? "consent-always" : "consent";
  if (request.content.kind == ui::ConsentContent::kForm) name = "consent-form";
  if (request.content.kind == ui::ConsentContent::kText && request.content.text.size() > 1000) {
    name = "consent-long";
  }
  Save(window, name);
  return ui::ConsentAnswer::kDeny;
}

std::optional<ui::SecretText> QtPreviewUi::Pin(const ui::PinRequest& request) {
  PinWindow window(request);
  // Typed once the window is up (shown masked), so the focus does not mark
  // it as selected.
  QTimer::singleShot(0, &window, [&window] {
    window.field().setText(QStringLiteral("123456"));
    window.field().deselect();
  });
  Save(window, request.retries_left || request.final_try ? "pin-retries" : "pin");
  window.field().clear();
  return std::nullopt;
}

}  // namespace tallowmark::ui_qt
