// The desktop windows of the control, in Qt Widgets: message boxes, the
// certificate dialogs, the open and save dialogs, consent and PIN.
//
// Every window stays above the others, takes the focus when shown and works
// from the keyboard alone. Texts arrive in code page 936 and are shown as
// plain text, never as markup: they may come from a web page.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QTextEdit>

#include <memory>
#include <optional>
#include <string_view>

#include "ui/ui.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tallowmark::ui_qt {

// QtText: a code page 936 text for display.
QString QtText(std::string_view gbk);

// Prepare gives a window its place above the others and its focus once
// shown.
void KeepOnTop(QWidget& window);

// ContentView: a read-only, selectable text area at a readable width (about
// 64 columns) and at most 70% of the screen's height, for what a person is
// asked to decide on: a whole text, or a form's fields and a table of its
// files (name, size, SHA-256). Texts go in as plain text, never markup.
class ContentView : public QTextEdit {
 public:
  explicit ContentView(QWidget* parent = nullptr);
  void ShowText(const QString& text);
  void ShowForm(const ui::FormView& form);
  // ShowBytes: data that is neither text nor form, by size and SHA-256.
  void ShowBytes(uint64_t size, const QString& sha256);
  // AtEnd: the last line has been in view (true when nothing needs scrolling).
  bool AtEnd() const;
  QSize sizeHint() const override;
};

// NeedsTextArea: whether a box's text needs a ContentView: a form, or a text
// taller than a few lines at the readable width.
bool NeedsTextArea(const ui::BoxRequest& request);

// BoxWindow: the message box for the four styles (plain OK, stop OK,
// question Yes/No, exclamation OK), the caption as its title. The page that
// asks stands first. A short text is a label wrapped at the readable width;
// a longer one, or a form, is shown whole in a ContentView with the buttons
// always in view. Yes/No: "是" is the default button (Return) - except that
// a text that needs scrolling keeps "否" as the default until it has been
// scrolled to its end. Escape gives No (Yes/No) or OK.
class BoxWindow : public QDialog {
 public:
  explicit BoxWindow(const ui::BoxRequest& request, QWidget* parent = nullptr);
  ui::BoxAnswer answer() const { return answer_; }
  // content: the text area; null for a short text, which is text_label().
  ContentView* content() { return content_; }
  QLabel* text_label() { return text_; }
  QPushButton* yes_button() { return yes_; }
  QPushButton* no_button() { return no_; }

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Finish(ui::BoxAnswer answer);
  void CheckEnd();

  uint32_t style_;
  ui::BoxAnswer answer_;
  ContentView* content_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* yes_ = nullptr;
  QPushButton* no_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// CertificateWindow: resources 203 and 104, the window a certificate dialog
// class fills. The prompt (the text of control 201) stands above the list of
// items; OK (1) and Cancel (2) go to the dialog class, which ends the
// dialog. A double-click on an item selects it and presses OK; Escape and
// the close button press Cancel.
class CertificateWindow : public QDialog, public ui::DialogWindow {
 public:
  explicit CertificateWindow(QWidget* parent = nullptr);
  ~CertificateWindow() override;

  // Start runs the initialisation of the dialog class and lays the window
  // out; false when the class ended the dialog meanwhile.
  bool Start(ui::DialogHandler& handler);
  // Run: Start, then the modal loop; the value the dialog class ended with,
  // or -1 when it ended without saying.
  int Run(ui::DialogHandler& handler);

  void SetCaption(std::string_view caption) override;
  ui::ComboBox& Combo(int id) override;
  int MeasureText(std::string_view text) override;
  void CenterOverOwner() override;
  void EndDialog(int value) override;

  QListWidget& list() { return *list_; }
  QPushButton& ok_button() { return *ok_; }
  QPushButton& cancel_button() { return *cancel_; }
  std::optional<int> end_value() const { return end_value_; }

  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class ListCombo;
  class SpareCombo;
  void Command(int command);

  QLabel* origin_;
  QLabel* prompt_;
  QListWidget* list_;
  QPushButton* ok_;
  QPushButton* cancel_;
  std::unique_ptr<ListCombo> combo_;
  std::unique_ptr<SpareCombo> spare_;
  ui::DialogHandler* handler_ = nullptr;
  std::optional<int> end_value_;
  bool center_ = false;
};

// MakeFileDialog: the open or save dialog with the request's title, filter
// and (save) suggested name. `native` lets the desktop's own dialog serve.
std::unique_ptr<QFileDialog> MakeFileDialog(bool save, const ui::FileDialogRequest& request,
                                            bool native);

// ConsentWindow: the web page's origin first and largest, then what it asks
// in plain words, the certificate, and what is signed or opened. Deny is the
// default button and Escape; "Always" is there only when offered.
class ConsentWindow : public QDialog {
 public:
  explicit ConsentWindow(const ui::ConsentRequest& request, QWidget* parent = nullptr);
  ui::ConsentAnswer answer() const { return answer_; }
  QPushButton& deny_button() { return *deny_; }
  QPushButton& allow_button() { return *allow_; }
  QPushButton* always_button() { return always_; }
  ContentView* content() { return content_; }

 private:
  ui::ConsentAnswer answer_ = ui::ConsentAnswer::kDeny;
  QPushButton* deny_;
  QPushButton* allow_;
  QPushButton* always_ = nullptr;
  ContentView* content_ = nullptr;
};

// PinWindow: the token and certificate, a warning when few tries are left,
// a masked field, OK and Cancel.
class PinWindow : public QDialog {
 public:
  explicit PinWindow(const ui::PinRequest& request, QWidget* parent = nullptr);
  // TakePin moves the typed PIN out and overwrites the copies this window
  // can reach; nullopt when the dialog was cancelled.
  std::optional<ui::SecretText> TakePin();
  QLineEdit& field() { return *field_; }
  QLabel* warning() { return warning_; }

 private:
  QLineEdit* field_;
  QLabel* warning_ = nullptr;
};

}  // namespace tallowmark::ui_qt
