/*
 * Builds the Qt windows used by both front ends: message boxes, certificate choice dialogs, file
 * dialogs, consent prompts and PIN prompts. Control text arrives as GBK and goes through QtText,
 * while origins, byte counts and hashes arrive as UTF-8 and go through FromUtf8. ContentView shows
 * long texts, forms and byte summaries and reports when the reader has reached the end; BoxWindow
 * uses that report to keep "No" as the Enter default until then. CertificateWindow is the window a
 * ui::DialogHandler drives: Start runs OnInitDialog and then annotates the list from the handler's
 * Context, buttons go through Command to OnCommand, and EndDialog records the first end value.
 * PinWindow::TakePin reads result(), so it only yields a PIN after exec has returned.
 */
#include "ui_qt/qt_windows.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTextCursor>
#include <QTextTable>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "text/cp936.h"
#include "ui/consent_text.h"
#include "ui/ui_transcript.h"

namespace tallowmark::ui_qt {
namespace {

// A label that shows its text as it is (no markup) and wraps long lines.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Plain text format keeps page-supplied strings such as origins and captions from being read as
  // rich text markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  // The label is selectable by mouse, so its text can be copied.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Passing the size explicitly means the view need not be null-terminated, and embedded nulls are
// kept.
QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A widget stays on screen: at most this share of the available width.
int ScreenWidthLimit() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // For example, an available width of 1920 pixels gives 1728; with no primary screen the fixed
  // limit is 1600.
  return screen != nullptr ? screen->availableGeometry().width() * 9 / 10 : 1600;
}

}  // namespace

// Utf16FromGbk yields UTF-16, which QString takes directly. Every caption, text and name that
// comes from the control is converted here.
QString QtText(std::string_view gbk) {
  const std::u16string text = Utf16FromGbk(gbk);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void KeepOnTop(QWidget& window) {
  // The flag is set before the window is shown, since changing window flags on a visible widget
  // hides it.
  window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Once the window is up, bring it forward and give it the keyboard.
  QTimer::singleShot(0, &window, [&window] {
    window.raise();
    window.activateWindow();
  });
}

// --- whole texts and forms -------------------------------------------------

namespace {

// About 64 columns: 32 ideographs.
int ReadableWidth(const QFontMetrics& metrics) {
  // Measures 32 copies of one full-width ideograph, about 64 Latin columns; box text and
  // ContentView widths are sized against this.
  return metrics.horizontalAdvance(QString(32, QChar(0x4E2D)));
}

int ScreenHeightLimit() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Takes 70% of the available height, or 600 pixels with no screen. This caps ContentView's
  // height so a long text scrolls instead of pushing the window off screen.
  return screen != nullptr ? screen->availableGeometry().height() * 7 / 10 : 600;
}

void InsertHeading(QTextCursor& cursor, const QString& text) {
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  cursor.insertText(text, bold);
  // The newline gets a fresh default format so the bold does not carry into the text that follows.
  cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
}

}  // namespace

ContentView::ContentView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  // Text is always set as plain text; ShowForm builds its table through a cursor instead.
  setAcceptRichText(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The view is read-only, so Tab moves focus on to the buttons rather than being typed.
  setTabChangesFocus(true);
  setLineWrapMode(QTextEdit::WidgetWidth);
  // The extra 24 pixels leave room for the frame and the scroll bar beside the readable width.
  setMinimumWidth(ReadableWidth(fontMetrics()) + 24);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ContentView::ShowText(const QString& text) { setPlainText(text); }

void ContentView::ShowForm(const ui::FormView& form) {
  // Clearing first matters because the cursor writes into the existing document; without it, a
  // second call would append after the first form.
  clear();
  QTextCursor cursor(document());
  // The heading carries the count; three fields give "（3 项）".
  InsertHeading(cursor, QStringLiteral("表单字段（%1 项）").arg(form.fields.size()));
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    cursor.insertText(QStringLiteral("%1. ").arg(i + 1) + QtText(form.fields[i]) +
                      QStringLiteral("\n"));
  }
  if (form.fields.empty()) cursor.insertText(QStringLiteral("（无）\n"));
  InsertHeading(cursor, QStringLiteral("文件（%1 个）").arg(form.files.size()));
  if (form.files.empty()) {
    cursor.insertText(QStringLiteral("（无）"));
    // Moving to the start also matters for AtEnd, which counts a cursor sitting at the end of a
    // scrolled view as read.
    moveCursor(QTextCursor::Start);
    return;
  }
  QTextTableFormat table_format;
  table_format.setCellPadding(3);
  table_format.setCellSpacing(0);
  table_format.setBorder(0.5);
  table_format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  // The table has one header row plus one row per file, in three columns (name, size, hash); two
  // files give a 3-by-3 table.
  QTextTable* table = cursor.insertTable(static_cast<int>(form.files.size()) + 1, 3, table_format);
  const QString headers[] = {QStringLiteral("文件名"), QStringLiteral("大小"),
                             QStringLiteral("SHA-256")};
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  for (int column = 0; column < 3; ++column) {
    table->cellAt(0, column).firstCursorPosition().insertText(headers[column], bold);
  }
  for (std::size_t i = 0; i < form.files.size(); ++i) {
    const ui::FormFileView& file = form.files[i];
    const int row = static_cast<int>(i) + 1;
    // File names are GBK from the control, while the size text and hash are UTF-8.
    table->cellAt(row, 0).firstCursorPosition().insertText(QtText(file.name));
    table->cellAt(row, 1).firstCursorPosition().insertText(FromUtf8(ui::ByteCount(file.size)));
    table->cellAt(row, 2).firstCursorPosition().insertText(FromUtf8(file.sha256));
  }
  moveCursor(QTextCursor::Start);  // read from the top
}

void ContentView::ShowBytes(uint64_t size, const QString& sha256) {
  // Binary content is shown only as its size and hash, never as its bytes.
  setPlainText(QStringLiteral("数据，") + FromUtf8(ui::ByteCount(size)) +
               QStringLiteral("\nSHA-256：") + sha256);
}

bool ContentView::AtEnd() const {
  // Within a line of the end: the cursor at the end leaves the document's
  // bottom margin below it.
  const QScrollBar* bar = verticalScrollBar();
  // With a maximum of 500 and 18-pixel lines, any value of 491 or more counts as the end. A text
  // that fits has a maximum of 0, so it counts as read at once. The second clause covers a
  // keyboard jump to the end.
  return bar->value() >= bar->maximum() - fontMetrics().lineSpacing() / 2 ||
         (textCursor().atEnd() && bar->value() > 0);
}

QSize ContentView::sizeHint() const {
  // As tall as the text at the readable width, within the screen's limit.
  QTextDocument* doc = document();
  const int width = ReadableWidth(fontMetrics());
  // The document's text width is borrowed to measure the height at the readable width, then
  // restored so the current layout is undisturbed.
  const qreal saved = doc->textWidth();
  doc->setTextWidth(width);
  const int height = static_cast<int>(doc->size().height()) + 2 * frameWidth() + 8;
  doc->setTextWidth(saved);
  // The height is at least three lines and at most the screen limit; with 18-pixel lines and a
  // 1000-pixel screen height, it falls between 54 and 700.
  return {width + 24, std::clamp(height, fontMetrics().lineSpacing() * 3, ScreenHeightLimit())};
}

// A form always gets the scrolling view. Otherwise the text is wrapped at the readable width in a
// practically unbounded rect, using the application font because no window exists yet. Nine
// 18-pixel lines (162) exceed 144 and so get the view.
bool NeedsTextArea(const ui::BoxRequest& request) {
  if (request.form != nullptr) return true;
  const QFontMetrics metrics(QApplication::font());
  const QRect needed = metrics.boundingRect(QRect(0, 0, ReadableWidth(metrics), 100000),
                                            Qt::TextWordWrap, QtText(request.text));
  return needed.height() > metrics.lineSpacing() * 8;
}

BoxWindow::BoxWindow(const ui::BoxRequest& request, QWidget* parent)
    : QDialog(parent), style_(request.style), answer_(ui::DefaultBoxAnswer(request.style)) {
  setWindowTitle(QtText(request.caption));
  // Wide enough that the title bar shows the whole caption.
  setMinimumWidth(std::max(280, fontMetrics().horizontalAdvance(windowTitle()) + 100));
  auto* outer = new QHBoxLayout(this);
  QStyle::StandardPixmap icon_kind = QStyle::SP_CustomBase;
  // Bits 0xF0 of the style choose the icon. Any other value, including zero, leaves SP_CustomBase,
  // which serves as the "no icon" marker below.
  switch (request.style & 0xF0) {
    case 0x10: icon_kind = QStyle::SP_MessageBoxCritical; break;
    case 0x20: icon_kind = QStyle::SP_MessageBoxQuestion; break;
    case 0x30: icon_kind = QStyle::SP_MessageBoxWarning; break;
    case 0x40: icon_kind = QStyle::SP_MessageBoxInformation; break;
    default: break;
  }
  if (icon_kind != QStyle::SP_CustomBase) {
    auto* icon = new QLabel(this);
    const int extent = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(icon_kind, nullptr, this).pixmap(extent, extent));
    icon->setAlignment(Qt::AlignTop);
    outer->addWidget(icon, 0, Qt::AlignTop);
  }
  auto* layout = new QVBoxLayout();
  outer->addLayout(layout, 1);
  if (!request.origin.empty()) {
    auto* from = PlainLabel(QStringLiteral("来自网页：") + FromUtf8(request.origin), this);
    QFont bold = from->font();
    bold.setBold(true);
    from->setFont(bold);
    layout->addWidget(from);
  }
  if (!NeedsTextArea(request)) {
    // A few lines: a label, wrapped at the readable width.
    text_ = PlainLabel(QtText(request.text), this);
    // The minimum is the unwrapped text width capped at the readable width, so a short text stays
    // on one line and a long one wraps at the readable width.
    text_->setMinimumWidth(std::min(QFontMetrics(text_->font()).horizontalAdvance(text_->text()),
                                    ReadableWidth(text_->fontMetrics())));
    text_->setMaximumWidth(ReadableWidth(text_->fontMetrics()));
    layout->addWidget(text_, 1);
  } else {
    content_ = new ContentView(this);
    if (request.form != nullptr) {
      // The record itself is bytes with length digits; the person reads its
      // fields and files.
      text_ = PlainLabel(QtText(ui::BoxQuestion(request.text)), this);
      layout->addWidget(text_);
      content_->ShowForm(*request.form);
    } else {
      content_->ShowText(QtText(request.text));
    }
    layout->addWidget(content_, 1);
  }

  auto* buttons = new QDialogButtonBox(this);
  if (ui::IsYesNoBox(style_)) {
    yes_ = buttons->addButton(QStringLiteral("是(&Y)"), QDialogButtonBox::YesRole);
    no_ = buttons->addButton(QStringLiteral("否(&N)"), QDialogButtonBox::NoRole);
    // Auto-default is off, so focusing a button does not move the Enter default away from the one
    // chosen here.
    yes_->setAutoDefault(false);
    no_->setAutoDefault(false);
    if (content_ != nullptr) {
      hint_ = PlainLabel(QStringLiteral("请阅读到末尾：读完之前，回车键选择“否”。"), this);
      hint_->setStyleSheet(QStringLiteral("color: #555;"));
      layout->addWidget(hint_);
      // CheckEnd later switches the default to Yes.
      no_->setDefault(true);  // until the end has been read
    } else {
      yes_->setDefault(true);  // the first button, as the box's own default
    }
    connect(yes_, &QPushButton::clicked, this, [this] { Finish(ui::kAnswerYes); });
    connect(no_, &QPushButton::clicked, this, [this] { Finish(ui::kAnswerNo); });
  } else {
    ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, [this] { Finish(ui::kAnswerOk); });
  }
  layout->addWidget(buttons);
  if (content_ != nullptr) {
    // Range changes from layout or resizing are checked as well as scrolling, because the range
    // can move the end without the value changing.
    connect(content_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { CheckEnd(); });
    connect(content_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { CheckEnd(); });
    // Focus in the view lets the keyboard scroll it straight away.
    content_->setFocus();
  }
  KeepOnTop(*this);
}

void BoxWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Checked once more after showing, since a text that fits needs no scrolling and may send no
  // scroll signal.
  QTimer::singleShot(0, this, [this] { CheckEnd(); });
}

void BoxWindow::CheckEnd() {
  // Acts only for a Yes/No box with a scrolling view that is visible and scrolled to the end. Once
  // Yes is the default the switch is never undone.
  if (yes_ == nullptr || content_ == nullptr || yes_->isDefault() || !isVisible() ||
      !content_->AtEnd()) {
    return;
  }
  // Read to the end: the box's own default, the first button, applies.
  no_->setDefault(false);
  yes_->setDefault(true);
  if (hint_ != nullptr) hint_->hide();
}

void BoxWindow::Finish(ui::BoxAnswer answer) {
  answer_ = answer;
  // Yes and OK end as Accepted and No as Rejected; callers read the specific answer from answer_.
  done(answer == ui::kAnswerYes || answer == ui::kAnswerOk ? Accepted : Rejected);
}

// Escape and the close button give No in a Yes/No box and OK otherwise, through Finish so answer_
// agrees.
void BoxWindow::reject() { Finish(ui::IsYesNoBox(style_) ? ui::kAnswerNo : ui::kAnswerOk); }

// --- certificate dialogs -----------------------------------------------------

// Control 201: the prompt above the list, and the list of items.
class CertificateWindow::ListCombo : public ui::ComboBox {
 public:
  // ListCombo adapts the handler's combo box calls to the prompt label and the list widget; the
  // references point to children owned by the dialog.
  ListCombo(QLabel& prompt, QListWidget& list) : prompt_(prompt), list_(list) {}
  void SetText(std::string_view text) override { prompt_.setText(QtText(text)); }
  void AddString(std::string_view item) override { list_.addItem(QtText(item)); }
  int GetCurSel() const override {
    const QList<QListWidgetItem*> selected = list_.selectedItems();
    // Reports the row of the selected item, or -1 with none. Rows follow AddString order because
    // sorting is off.
    return selected.isEmpty() ? -1 : list_.row(selected.front());
  }
  void SetDroppedWidth(int width) override {
    // The 40 pixels cover the frame and scroll bar; a width of 600 gives 640, capped at the screen
    // limit.
    list_.setMinimumWidth(std::clamp(width + 40, 0, ScreenWidthLimit()));
  }

 private:
  QLabel& prompt_;
  QListWidget& list_;
};

// The dialogs have no other control; any other identifier gets this one.
class CertificateWindow::SpareCombo : public ui::ComboBox {
 public:
  // SpareCombo ignores every call and always reports no selection.
  void SetText(std::string_view) override {}
  void AddString(std::string_view) override {}
  int GetCurSel() const override { return -1; }
  void SetDroppedWidth(int) override {}
};

CertificateWindow::CertificateWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("选择证书"));
  auto* layout = new QVBoxLayout(this);
  // The origin line stays hidden unless Start finds an origin in the handler's context.
  origin_ = PlainLabel(QString(), this);
  QFont bold = origin_->font();
  bold.setBold(true);
  origin_->setFont(bold);
  origin_->hide();
  prompt_ = PlainLabel(QString(), this);
  list_ = new QListWidget(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSortingEnabled(false);  // the position is the candidate number
  list_->setMinimumWidth(420);
  list_->setTextElideMode(Qt::ElideMiddle);
  // The prompt's mnemonic moves the focus to the list.
  prompt_->setBuddy(list_);
  // The dialog sees the list's focus and key events first; see eventFilter.
  list_->installEventFilter(this);
  layout->addWidget(origin_);
  layout->addWidget(prompt_);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  cancel_ = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  ok_->setDefault(true);
  layout->addWidget(buttons);
  combo_ = std::make_unique<ListCombo>(*prompt_, *list_);
  spare_ = std::make_unique<SpareCombo>();

  connect(ok_, &QPushButton::clicked, this, [this] { Command(ui::kDialogOk); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Command(ui::kDialogCancel); });
  // A double-click selects the item and then acts as OK.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    list_->setCurrentItem(item);
    item->setSelected(true);
    Command(ui::kDialogOk);
  });
  KeepOnTop(*this);
}

CertificateWindow::~CertificateWindow() = default;

bool CertificateWindow::Start(ui::DialogHandler& handler) {
  // handler_ is stored before OnInitDialog, which receives this window and may call back into it.
  handler_ = &handler;
  handler.OnInitDialog(*this);
  // If OnInitDialog already ended the dialog, nothing is laid out or shown.
  if (end_value_) return false;
  // Who asks, and what tells the certificates apart, beneath each item
  // text; unusable ones stay listed, greyed and marked.
  const ui::DialogContext context = handler.Context();
  if (!context.origin.empty()) {
    origin_->setText(QStringLiteral("来自网页：") + FromUtf8(context.origin));
    origin_->show();
  }
  // List rows and context items are paired by position, stopping at the shorter of the two; rows
  // beyond the context get no detail line.
  for (int i = 0; i < list_->count() && static_cast<std::size_t>(i) < context.items.size(); ++i) {
    const ui::CertItemDetail& detail = context.items[static_cast<std::size_t>(i)];
    QListWidgetItem* item = list_->item(i);
    // The detail goes on a second, indented line of the same item.
    item->setText(item->text() + QStringLiteral("\n    ") +
                  FromUtf8(ui::CertItemDetailLine(detail)));
    if (detail.mark != ui::CertItemDetail::kUsable) {
      item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    }
  }
  // Wide enough for the longest line of any item, within the screen.
  int widest = list_->minimumWidth() - 40;
  for (int i = 0; i < list_->count(); ++i) {
    for (const QString& line : list_->item(i)->text().split(u'\n')) {
      widest = std::max(widest, list_->fontMetrics().horizontalAdvance(line));
    }
  }
  list_->setMinimumWidth(std::clamp(widest + 40, 0, ScreenWidthLimit()));
  // Nothing selected until the user picks, as the dialog class expects; the
  // keyboard lands in the list.
  list_->setCurrentRow(-1);
  list_->clearSelection();
  list_->setFocus();
  const int rows = std::clamp(list_->count(), 3, 12);
  // Room is made for 3 to 12 rows; 20 items of 24 pixels give 12 × 24 + 8 = 296. An empty list has
  // no row height, so it falls back to 120.
  list_->setMinimumHeight(list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) * rows + 8 : 120);
  adjustSize();
  // center_ is set only if the handler called CenterOverOwner during OnInitDialog. The window is
  // centred on the primary screen's available area.
  if (center_) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  return true;
}

int CertificateWindow::Run(ui::DialogHandler& handler) {
  // Start returns false only after end_value_ has been set, so the dereference holds.
  if (!Start(handler)) return *end_value_;
  exec();
  // Gives -1 if the dialog closed without EndDialog ever recording a value.
  return end_value_.value_or(-1);
}

void CertificateWindow::SetCaption(std::string_view caption) { setWindowTitle(QtText(caption)); }

ui::ComboBox& CertificateWindow::Combo(int id) {
  // Only the certificate control's identifier reaches the real list; every other identifier gets
  // the spare.
  if (id == ui::kCertificateCombo) return *combo_;
  return *spare_;
}

int CertificateWindow::MeasureText(std::string_view text) {
  // The width is in pixels, in this dialog's font, after the GBK text is converted.
  return fontMetrics().horizontalAdvance(QtText(text));
}

void CertificateWindow::CenterOverOwner() { center_ = true; }

void CertificateWindow::EndDialog(int value) {
  // The first value wins; later calls are ignored, so done runs at most once per window.
  if (end_value_) return;
  end_value_ = value;
  done(value);
}

void CertificateWindow::Command(int command) {
  // Commands before Start or after the dialog has ended are dropped.
  if (handler_ == nullptr || end_value_) return;
  handler_->OnCommand(*this, command);
  // A dialog class that does not end on Cancel still lets the user out.
  if (command == ui::kDialogCancel && !end_value_) EndDialog(-1);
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
      // The key is consumed, so Down lands on row 0 instead of letting the list step on to row 1.
      list_->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Escape and the close button reach the handler as Cancel rather than closing the dialog directly.
void CertificateWindow::reject() { Command(ui::kDialogCancel); }

// --- open and save -------------------------------------------------------------

std::unique_ptr<QFileDialog> MakeFileDialog(bool save, const ui::FileDialogRequest& request,
                                            bool native) {
  // The dialog has no parent and is owned by the returned pointer.
  auto dialog = std::make_unique<QFileDialog>();
  // A page's dialog names the page in its title, the first thing read.
  dialog->setWindowTitle(request.origin.empty()
                             ? QtText(request.title)
                             : QtText(request.title) + QStringLiteral("（来自 ") +
                                   FromUtf8(request.origin) + QStringLiteral("）"));
  dialog->setOption(QFileDialog::DontUseNativeDialog, !native);
  // The control's filters are patterns ("*.*"); "*.*" means every file here.
  QStringList patterns;
  // The filter is split on ';' with empty parts dropped, so "*.pdf;*.*" gives the patterns "*.pdf"
  // and "*".
  for (const QString& pattern : QtText(request.filter).split(u';', Qt::SkipEmptyParts)) {
    patterns << (pattern.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*")
                                                            : pattern.trimmed());
  }
  // An empty filter still lists every file.
  if (patterns.isEmpty()) patterns << QStringLiteral("*");
  if (save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    constexpr uint32_t kOverwritePrompt = 0x2;
    // Overwrite confirmation is asked only when the request's flags carry the overwrite-prompt
    // bit.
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
  // The label shows the filter text followed by the patterns QFileDialog parses; "*.pdf;*.*"
  // becomes "*.pdf;*.* (*.pdf *)".
  dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(QtText(request.filter), patterns.join(u' ')));
  KeepOnTop(*dialog);
  return dialog;
}

// --- consent -----------------------------------------------------------------------

ConsentWindow::ConsentWindow(const ui::ConsentRequest& request, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("网页请求"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);

  auto* intro = PlainLabel(QStringLiteral("以下网页请求使用签名控件："), this);
  auto* origin = PlainLabel(FromUtf8(request.origin), this);
  QFont big = origin->font();
  // The origin is drawn 1.6 times larger and bold, as the most prominent line.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  origin->setFont(big);
  layout->addWidget(intro);
  layout->addWidget(origin);

  auto* details = new QFormLayout();
  details->setLabelAlignment(Qt::AlignRight);
  details->addRow(QStringLiteral("请求："),
                  PlainLabel(FromUtf8(ui::ConsentMethodLine(request.method)), this));
  // Each optional detail row appears only when its field is non-empty.
  if (!request.certificate.empty()) {
    details->addRow(QStringLiteral("证书："), PlainLabel(QtText(request.certificate), this));
  }
  if (!request.issuer.empty()) {
    details->addRow(QStringLiteral("签发者："), PlainLabel(QtText(request.issuer), this));
  }
  if (!request.validity.empty()) {
    details->addRow(QStringLiteral("有效期："),
                    PlainLabel(FromUtf8(ui::ValidityWords(request.validity)), this));
  }
  if (!request.key_location.empty()) {
    details->addRow(QStringLiteral("密钥位置："), PlainLabel(QtText(request.key_location), this));
  }
  if (!request.recipient.empty()) {
    details->addRow(QStringLiteral("接收者："), PlainLabel(QtText(request.recipient), this));
  }
  layout->addLayout(details);
  const ui::ConsentContent& content = request.content;
  // The content area appears when there is content or a summary; the summary is used only when
  // there is no content.
  if (content.kind != ui::ConsentContent::kNone || !request.summary.empty()) {
    QString heading = QStringLiteral("将要签名或打开的内容");
    if (content.kind != ui::ConsentContent::kNone) {
      heading +=
          QStringLiteral("（") + FromUtf8(ui::ContentHeading(content)) + QStringLiteral("）");
    }
    layout->addWidget(PlainLabel(heading + QStringLiteral("："), this));
    content_ = new ContentView(this);
    switch (content.kind) {
      case ui::ConsentContent::kText: content_->ShowText(QtText(content.text)); break;
      case ui::ConsentContent::kForm: content_->ShowForm(content.form); break;
      case ui::ConsentContent::kBytes:
        content_->ShowBytes(content.bytes, FromUtf8(content.sha256));
        break;
      case ui::ConsentContent::kNone: content_->ShowText(QtText(request.summary)); break;
    }
    layout->addWidget(content_, 1);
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
  // With auto-default off on the others, Deny stays the default and has the focus, so Enter or
  // Space right away denies.
  allow_->setAutoDefault(false);
  if (always_ != nullptr) always_->setAutoDefault(false);
  deny_->setDefault(true);
  deny_->setFocus();

  connect(allow_, &QPushButton::clicked, this, [this] {
    answer_ = ui::ConsentAnswer::kAllow;
    accept();
  });
  if (always_ != nullptr) {
    connect(always_, &QPushButton::clicked, this, [this] {
      answer_ = ui::ConsentAnswer::kAlways;
      accept();
    });
  }
  // Escape and the close button call reject directly, without going through this lambda.
  connect(deny_, &QPushButton::clicked, this, [this] {
    answer_ = ui::ConsentAnswer::kDeny;
    reject();
  });
  setMinimumWidth(440);
  KeepOnTop(*this);
}

// --- PIN ------------------------------------------------------------------------------

PinWindow::PinWindow(const ui::PinRequest& request, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("输入 PIN"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignRight);
  if (!request.origin.empty()) {
    form->addRow(QStringLiteral("来自网页："), PlainLabel(FromUtf8(request.origin), this));
  }
  form->addRow(QStringLiteral("设备："), PlainLabel(QtText(request.token), this));
  if (!request.certificate.empty()) {
    form->addRow(QStringLiteral("证书："), PlainLabel(QtText(request.certificate), this));
  }
  layout->addLayout(form);

  QString warning;
  // The warning parts are joined: a wrong PIN with two tries left reads "PIN 不正确。警告：还剩 2 次尝试机会。".
  // The final-try warning takes the place of the count.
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
  // Input is masked and limited to 256 characters.
  field_->setEchoMode(QLineEdit::Password);
  field_->setMaxLength(256);
  prompt->setBuddy(field_);
  layout->addWidget(prompt);
  layout->addWidget(field_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  // The button box emits accepted and rejected according to the roles the buttons were given.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  field_->setFocus();
  setMinimumWidth(360);
  KeepOnTop(*this);
}

std::optional<ui::SecretText> PinWindow::TakePin() {
  // Take the field's own buffer, then empty the field so that this copy is
  // the only one left and can be overwritten in place.
  QString typed = field_->text();
  field_->clear();
  std::optional<ui::SecretText> pin;
  // A cancelled window or an empty field gives nullopt. result() is meaningful only after exec, so
  // call this afterwards.
  if (result() == QDialog::Accepted && !typed.isEmpty()) {
    QByteArray bytes = typed.toUtf8();
    // Reserved past the short-string size so the PIN stays in this one heap
    // buffer, which SecretText takes over and wipes.
    std::string plain;
    // A six-digit PIN still reserves 32 bytes.
    plain.reserve(std::max<std::size_t>(static_cast<std::size_t>(bytes.size()), 32));
    plain.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    pin.emplace(std::move(plain));
    // The intermediate UTF-8 copy is zeroed once its bytes are in the string.
    bytes.fill('\0');
  }
  // The UTF-16 copy read from the field is zeroed before returning.
  typed.fill(QChar(u'\0'));
  return pin;
}

}  // namespace tallowmark::ui_qt
