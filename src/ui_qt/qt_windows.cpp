#include "ui_qt/qt_windows.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "platform/consent_text.h"
#include "platform/ui_transcript.h"
#include "text/cp936.h"

namespace tallowmark::ui_qt {
namespace {

// A label that shows its text as it is (no markup) and wraps long lines.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A widget stays on screen: at most this share of the available width.
int ScreenWidthLimit() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry().width() * 9 / 10 : 1600;
}

}  // namespace

QString QtText(std::string_view gbk) {
  const std::u16string text = Utf16FromGbk(gbk);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void KeepOnTop(QWidget& window) {
  window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Once the window is up, bring it forward and give it the keyboard.
  QTimer::singleShot(0, &window, [&window] {
    window.raise();
    window.activateWindow();
  });
}

// --- message boxes ---------------------------------------------------------

std::unique_ptr<QMessageBox> MakeMessageBox(std::string_view text, std::string_view caption,
                                            uint32_t style) {
  auto box = std::make_unique<QMessageBox>();
  box->setTextFormat(Qt::PlainText);
  // Short texts still get a box wide enough to show its caption.
  box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: 16em; }"));
  box->setWindowTitle(QtText(caption));
  box->setText(QtText(text));
  switch (style & 0xF0) {
    case 0x10: box->setIcon(QMessageBox::Critical); break;
    case 0x20: box->setIcon(QMessageBox::Question); break;
    case 0x30: box->setIcon(QMessageBox::Warning); break;
    case 0x40: box->setIcon(QMessageBox::Information); break;
    default: box->setIcon(QMessageBox::NoIcon); break;
  }
  if (platform::IsYesNoBox(style)) {
    QPushButton* yes = box->addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
    box->setDefaultButton(yes);  // the first button
    box->setEscapeButton(no);
  } else {
    QPushButton* ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
  }
  KeepOnTop(*box);
  return box;
}

platform::BoxAnswer BoxAnswerOf(const QMessageBox& box, uint32_t style) {
  const QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return platform::DefaultBoxAnswer(style);
  if (!platform::IsYesNoBox(style)) return platform::kAnswerOk;
  return box.buttonRole(const_cast<QAbstractButton*>(clicked)) == QMessageBox::YesRole
             ? platform::kAnswerYes
             : platform::kAnswerNo;
}

// --- certificate dialogs -----------------------------------------------------

// Control 201: the prompt above the list, and the list of items.
class CertificateWindow::ListCombo : public platform::ComboBox {
 public:
  ListCombo(QLabel& prompt, QListWidget& list) : prompt_(prompt), list_(list) {}
  void SetText(std::string_view text) override { prompt_.setText(QtText(text)); }
  void AddString(std::string_view item) override { list_.addItem(QtText(item)); }
  int GetCurSel() const override {
    const QList<QListWidgetItem*> selected = list_.selectedItems();
    return selected.isEmpty() ? -1 : list_.row(selected.front());
  }
  void SetDroppedWidth(int width) override {
    list_.setMinimumWidth(std::clamp(width + 40, 0, ScreenWidthLimit()));
  }

 private:
  QLabel& prompt_;
  QListWidget& list_;
};

// The dialogs have no other control; any other identifier gets this one.
class CertificateWindow::SpareCombo : public platform::ComboBox {
 public:
  void SetText(std::string_view) override {}
  void AddString(std::string_view) override {}
  int GetCurSel() const override { return -1; }
  void SetDroppedWidth(int) override {}
};

CertificateWindow::CertificateWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("选择证书"));
  auto* layout = new QVBoxLayout(this);
  prompt_ = PlainLabel(QString(), this);
  list_ = new QListWidget(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSortingEnabled(false);  // the position is the candidate number
  list_->setMinimumWidth(420);
  list_->setTextElideMode(Qt::ElideMiddle);
  prompt_->setBuddy(list_);
  list_->installEventFilter(this);
  layout->addWidget(prompt_);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  cancel_ = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  ok_->setDefault(true);
  layout->addWidget(buttons);
  combo_ = std::make_unique<ListCombo>(*prompt_, *list_);
  spare_ = std::make_unique<SpareCombo>();

  connect(ok_, &QPushButton::clicked, this, [this] { Command(platform::kDialogOk); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Command(platform::kDialogCancel); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    list_->setCurrentItem(item);
    item->setSelected(true);
    Command(platform::kDialogOk);
  });
  KeepOnTop(*this);
}

CertificateWindow::~CertificateWindow() = default;

bool CertificateWindow::Start(platform::DialogHandler& handler) {
  handler_ = &handler;
  handler.OnInitDialog(*this);
  if (end_value_) return false;
  // Nothing selected until the user picks, as the dialog class expects; the
  // keyboard lands in the list.
  list_->setCurrentRow(-1);
  list_->clearSelection();
  list_->setFocus();
  const int rows = std::clamp(list_->count(), 3, 12);
  list_->setMinimumHeight(list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) * rows + 8 : 120);
  adjustSize();
  if (center_) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  return true;
}

int CertificateWindow::Run(platform::DialogHandler& handler) {
  if (!Start(handler)) return *end_value_;
  exec();
  return end_value_.value_or(-1);
}

void CertificateWindow::SetCaption(std::string_view caption) { setWindowTitle(QtText(caption)); }

platform::ComboBox& CertificateWindow::Combo(int id) {
  if (id == platform::kCertificateCombo) return *combo_;
  return *spare_;
}

int CertificateWindow::MeasureText(std::string_view text) {
  return fontMetrics().horizontalAdvance(QtText(text));
}

void CertificateWindow::CenterOverOwner() { center_ = true; }

void CertificateWindow::EndDialog(int value) {
  if (end_value_) return;
  end_value_ = value;
  done(value);
}

void CertificateWindow::Command(int command) {
  if (handler_ == nullptr || end_value_) return;
  handler_->OnCommand(*this, command);
  // A dialog class that does not end on Cancel still lets the user out.
  if (command == platform::kDialogCancel && !end_value_) EndDialog(-1);
}

bool CertificateWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::FocusIn) {
    // Qt marks the first item as current when the list gets the focus,
    // which reads as if it were chosen; with nothing chosen the mark goes.
    QTimer::singleShot(0, this, [this] {
      if (list_->selectedItems().isEmpty()) {
        list_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
      }
    });
  }
  if (watched == list_ && event->type() == QEvent::KeyPress && list_->count() > 0 &&
      list_->selectedItems().isEmpty()) {
    // With nothing chosen yet, the first arrow picks the first item, as in
    // a drop-down list.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_Home) {
      list_->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CertificateWindow::reject() { Command(platform::kDialogCancel); }

// --- open and save -------------------------------------------------------------

std::unique_ptr<QFileDialog> MakeFileDialog(bool save, const platform::FileDialogRequest& request,
                                            bool native) {
  auto dialog = std::make_unique<QFileDialog>();
  dialog->setWindowTitle(QtText(request.title));
  dialog->setOption(QFileDialog::DontUseNativeDialog, !native);
  // The control's filters are patterns ("*.*"); "*.*" means every file here.
  QStringList patterns;
  for (const QString& pattern : QtText(request.filter).split(u';', Qt::SkipEmptyParts)) {
    patterns << (pattern.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*")
                                                            : pattern.trimmed());
  }
  if (patterns.isEmpty()) patterns << QStringLiteral("*");
  if (save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    constexpr uint32_t kOverwritePrompt = 0x2;
    dialog->setOption(QFileDialog::DontConfirmOverwrite, (request.flags & kOverwritePrompt) == 0);
    if (!request.suggested.empty()) dialog->selectFile(QtText(request.suggested));
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  // After the mode, which resets the buttons: Qt's own dialog speaks the
  // control's language (the desktop's dialog keeps its own).
  dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("查找范围："));
  dialog->setLabelText(QFileDialog::FileName, QStringLiteral("文件名(&N)："));
  dialog->setLabelText(QFileDialog::FileType, QStringLiteral("文件类型(&T)："));
  dialog->setLabelText(QFileDialog::Accept,
                       save ? QStringLiteral("保存(&S)") : QStringLiteral("打开(&O)"));
  dialog->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(QtText(request.filter), patterns.join(u' ')));
  KeepOnTop(*dialog);
  return dialog;
}

// --- consent -----------------------------------------------------------------------

ConsentWindow::ConsentWindow(const platform::ConsentRequest& request, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("网页请求"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);

  auto* intro = PlainLabel(QStringLiteral("以下网页请求使用签名控件："), this);
  auto* origin = PlainLabel(FromUtf8(request.origin), this);
  QFont big = origin->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  origin->setFont(big);
  layout->addWidget(intro);
  layout->addWidget(origin);

  auto* details = new QFormLayout();
  details->setLabelAlignment(Qt::AlignRight);
  details->addRow(QStringLiteral("请求："),
                  PlainLabel(FromUtf8(platform::ConsentMethodLine(request.method)), this));
  if (!request.certificate.empty()) {
    details->addRow(QStringLiteral("证书："), PlainLabel(QtText(request.certificate), this));
  }
  if (!request.issuer.empty()) {
    details->addRow(QStringLiteral("签发者："), PlainLabel(QtText(request.issuer), this));
  }
  if (!request.validity.empty()) {
    details->addRow(QStringLiteral("有效期："), PlainLabel(FromUtf8(request.validity), this));
  }
  layout->addLayout(details);
  if (!request.summary.empty()) {
    layout->addWidget(PlainLabel(QStringLiteral("将要签名或打开的内容："), this));
    auto* summary = new QPlainTextEdit(this);
    summary->setPlainText(QtText(request.summary));
    summary->setReadOnly(true);
    summary->setTabChangesFocus(true);
    const int line = summary->fontMetrics().lineSpacing();
    summary->setFixedHeight(std::min(8, 1 + static_cast<int>(request.summary.size() / 60)) * line +
                            16);
    layout->addWidget(summary);
  }

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  allow_ = new QPushButton(QStringLiteral("允许(&A)"), this);
  if (request.offer_always) always_ = new QPushButton(QStringLiteral("总是允许(&W)"), this);
  deny_ = new QPushButton(QStringLiteral("拒绝(&D)"), this);
  buttons->addWidget(allow_);
  if (always_ != nullptr) buttons->addWidget(always_);
  buttons->addWidget(deny_);
  layout->addLayout(buttons);
  allow_->setAutoDefault(false);
  if (always_ != nullptr) always_->setAutoDefault(false);
  deny_->setDefault(true);
  deny_->setFocus();

  connect(allow_, &QPushButton::clicked, this, [this] {
    answer_ = platform::ConsentAnswer::kAllow;
    accept();
  });
  if (always_ != nullptr) {
    connect(always_, &QPushButton::clicked, this, [this] {
      answer_ = platform::ConsentAnswer::kAlways;
      accept();
    });
  }
  connect(deny_, &QPushButton::clicked, this, [this] {
    answer_ = platform::ConsentAnswer::kDeny;
    reject();
  });
  setMinimumWidth(440);
  KeepOnTop(*this);
}

// --- PIN ------------------------------------------------------------------------------

PinWindow::PinWindow(const platform::PinRequest& request, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("输入 PIN"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignRight);
  form->addRow(QStringLiteral("设备："), PlainLabel(QtText(request.token), this));
  if (!request.certificate.empty()) {
    form->addRow(QStringLiteral("证书："), PlainLabel(QtText(request.certificate), this));
  }
  layout->addLayout(form);

  QString warning;
  if (request.after_wrong) warning = QStringLiteral("PIN 不正确。");
  if (request.final_try) {
    warning += QStringLiteral("警告：这是最后一次尝试，再输错一次设备将被锁定。");
  } else if (request.retries_left) {
    warning += QStringLiteral("警告：还剩 %1 次尝试机会。").arg(*request.retries_left);
  }
  if (!warning.isEmpty()) {
    warning_ = PlainLabel(warning, this);
    warning_->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
    layout->addWidget(warning_);
  }

  auto* prompt = PlainLabel(QStringLiteral("请输入设备的 PIN(&P)："), this);
  prompt->setTextFormat(Qt::PlainText);
  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setMaxLength(256);
  prompt->setBuddy(field_);
  layout->addWidget(prompt);
  layout->addWidget(field_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  field_->setFocus();
  setMinimumWidth(360);
  KeepOnTop(*this);
}

std::optional<platform::SecretText> PinWindow::TakePin() {
  // Take the field's own buffer, then empty the field so that this copy is
  // the only one left and can be overwritten in place.
  QString typed = field_->text();
  field_->clear();
  std::optional<platform::SecretText> pin;
  if (result() == QDialog::Accepted && !typed.isEmpty()) {
    QByteArray bytes = typed.toUtf8();
    // Reserved past the short-string size so the PIN stays in this one heap
    // buffer, which SecretText takes over and wipes.
    std::string plain;
    plain.reserve(std::max<std::size_t>(static_cast<std::size_t>(bytes.size()), 32));
    plain.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    pin.emplace(std::move(plain));
    bytes.fill('\0');
  }
  typed.fill(QChar(u'\0'));
  return pin;
}

}  // namespace tallowmark::ui_qt
