// The desktop windows, driven off screen with Qt's test input: each window
// is opened modally as the front end opens it, and a timer presses the keys
// and buttons on the modal window.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificates/cert_dialogs.h"
#include "text/cp936.h"
#include "text/text_buffers.h"
#include "ui/ui_transcript.h"
#include "ui_qt/qt_ui.h"
#include "ui_qt/qt_windows.h"

namespace tallowmark::ui_qt {
namespace {

using ui::BoxAnswer;
using ui::ConsentAnswer;

// Act on the modal window once it is up. A window that never comes up, or
// is still up after the action, fails the test instead of hanging it.
void WhenShown(std::function<void(QWidget&)> act, int tries = 200) {
  // The first attempt runs at once; later attempts come every 10 ms. That gives 200 retries, about
  // two seconds, before the test fails.
  QTimer::singleShot(tries == 200 ? 0 : 10, [act, tries] {
    // The window is opened with exec(), which blocks the test. This timer runs inside that modal
    // loop and finds the window as the active modal widget.
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr) {
      if (tries > 0) {
        WhenShown(act, tries - 1);
      } else {
        ADD_FAILURE() << "no modal window";
      }
      return;
    }
    act(*window);
    // The QPointer turns null if the window is destroyed, so the check never touches a deleted
    // widget. A window still visible after two seconds is closed, and a dialog is ended with -1,
    // so exec() returns and the test goes on.
    QTimer::singleShot(2000, [window = QPointer<QWidget>(window)] {
      if (window && window->isVisible()) {
        ADD_FAILURE() << "the window stayed open";
        window->close();
        if (auto* dialog = qobject_cast<QDialog*>(window.data())) dialog->done(-1);
      }
    });
  });
}

// The key goes to the focused widget, or to the window if nothing has focus, so Return and Escape
// reach whatever a user's keypress would.
void Key(Qt::Key key) {
  WhenShown([key](QWidget& window) {
    QWidget* focus = window.focusWidget() != nullptr ? window.focusWidget() : &window;
    QTest::keyClick(focus, key);
  });
}

// Button text is matched exactly, including the & mnemonic marker, so callers pass labels such as
// "是(&Y)" as written. Returns null when no button matches.
QPushButton* ButtonNamed(QWidget& window, const QString& text) {
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Must be called before the window's exec(), because it only queues a timer. The ASSERT inside the
// lambda leaves only that lambda.
void Click(const char* text_utf8) {
  const QString text = QString::fromUtf8(text_utf8);
  WhenShown([text](QWidget& window) {
    QPushButton* button = ButtonNamed(window, text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  });
}

// Requests carry GBK text, so UTF-8 literals are converted here. The checks on window titles and
// labels then show the windows converting back.
std::string Gbk(const char* utf8) { return GbkFromUtf8(utf8); }

struct BoxCase {
  const char* name;
  uint32_t style;
  std::function<void()> act;
  BoxAnswer expected;
  bool icon;
};

// Any label holding a non-null pixmap counts as an icon.
bool HasIcon(QWidget& window) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->pixmap().isNull()) return true;
  }
  return false;
}

TEST(QtMessageBox, EachStyleGivesTheButtonPressed) {
  const BoxCase cases[] = {
      {"plain Return", ui::kBoxPlain, [] { Key(Qt::Key_Return); }, ui::kAnswerOk, false},
      {"plain Escape", ui::kBoxPlain, [] { Key(Qt::Key_Escape); }, ui::kAnswerOk, false},
      {"stop OK", ui::kBoxStop, [] { Click("确定"); }, ui::kAnswerOk, true},
      {"exclamation Escape", ui::kBoxExclamation, [] { Key(Qt::Key_Escape); }, ui::kAnswerOk, true},
      {"question Return is Yes", ui::kBoxQuestionYesNo, [] { Key(Qt::Key_Return); }, ui::kAnswerYes,
       true},
      {"question Escape is No", ui::kBoxQuestionYesNo, [] { Key(Qt::Key_Escape); }, ui::kAnswerNo,
       true},
      {"question No button", ui::kBoxQuestionYesNo, [] { Click("否(&N)"); }, ui::kAnswerNo, true},
      {"question Yes button", ui::kBoxQuestionYesNo, [] { Click("是(&Y)"); }, ui::kAnswerYes, true},
  };
  // A short text, so the box is expected to use a label and no scrolled text area.
  const std::string text = Gbk("部分DN最多为5个");
  const std::string caption = Gbk("DN设置失败");
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    ui::BoxRequest request;
    request.text = text;
    request.caption = caption;
    request.style = c.style;
    BoxWindow box(request);
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("DN设置失败"));
    ASSERT_NE(box.text_label(), nullptr);
    EXPECT_EQ(box.content(), nullptr);  // a short text needs no text area
    EXPECT_EQ(box.text_label()->text(), QString::fromUtf8("部分DN最多为5个"));
    EXPECT_EQ(box.text_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(HasIcon(box), c.icon);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    // Yes/No styles have two buttons and every other style has one.
    EXPECT_EQ(box.findChildren<QPushButton*>().size(), ui::IsYesNoBox(c.style) ? 2 : 1);
    c.act();
    // exec() blocks until the action queued by c.act() ends the window.
    box.exec();
    EXPECT_EQ(box.answer(), c.expected);
  }
}

// The certificate dialogs, through the dialog classes the control runs.
TextList Candidates() {
  // Each certificate takes three consecutive entries: name, issuer and subject. Three names
  // therefore give nine entries, which the dialog receives as a count of 3.
  TextList list;
  for (const char* name : {"Alice", "Bob", "Carol"}) {
    EXPECT_TRUE(list.Append(name));
    EXPECT_TRUE(list.Append("Test CA"));
    EXPECT_TRUE(list.Append(std::string("subject of ") + name));
  }
  return list;
}

struct DialogCase {
  const char* name;
  std::function<void(QWidget&)> act;
  int ended;       // the dialog's end value
  int32_t result;  // CertSelectDialog's result
};

// A confirmation whose text needs scrolling: Return alone answers No; the
// keyboard reaches the end (Ctrl+End), after which Return answers Yes. The
// whole text is in the window, and the form's files are in its table.
TEST(QtBoxWindow, ReturnSignsOnlyAfterTheEndWasRead) {
  // About 2,000 characters with a full stop every tenth character, ending in a marker. The marker
  // shows the text area holds the whole text, not a cut-off part.
  std::string text = Gbk("请确认是否对以下信息签名:\n\n");
  for (int i = 0; i < 2000; ++i) text += Gbk(i % 10 == 9 ? "。" : "款");
  text += Gbk("结尾");
  ui::BoxRequest request;
  request.text = text;
  const std::string caption = Gbk("确认签名");
  request.caption = caption;
  request.style = ui::kBoxQuestionYesNo;
  // Precondition of this test: the text is long enough to need the scrolled area.
  ASSERT_TRUE(NeedsTextArea(request));
  struct Case {
    const char* name;
    std::vector<Qt::Key> keys;
    BoxAnswer expected;
  };
  // Return answers Yes only after the text area has reached its end. A single PageDown is not
  // enough for this length, but Ctrl+End is.
  const Case cases[] = {
      {"Return alone", {Qt::Key_Return}, ui::kAnswerNo},
      {"PageDown once, then Return", {Qt::Key_PageDown, Qt::Key_Return}, ui::kAnswerNo},
      {"Ctrl+End, then Return", {Qt::Key_End, Qt::Key_Return}, ui::kAnswerYes},
      {"Escape", {Qt::Key_Escape}, ui::kAnswerNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWindow window(request);
    ASSERT_NE(window.content(), nullptr);
    EXPECT_TRUE(window.content()->toPlainText().endsWith(QString::fromUtf8("结尾")));
    WhenShown([&c](QWidget& shown) {
      for (Qt::Key key : c.keys) {
        QWidget* focus = shown.focusWidget() != nullptr ? shown.focusWidget() : &shown;
        // Only End is sent with Ctrl, so the case lists Key_End but the window receives Ctrl+End.
        QTest::keyClick(focus, key, key == Qt::Key_End ? Qt::ControlModifier : Qt::NoModifier);
        // Processing events between keys lets the scroll position update before Return is judged.
        QApplication::processEvents();
      }
    });
    window.exec();
    EXPECT_EQ(window.answer(), c.expected);
  }
}

TEST(QtBoxWindow, FormShowsFieldsAndFilesNotTheRecord) {
  ui::FormView form;
  form.fields = {Gbk("合同编号：HT-1"), Gbk("金额=12.00")};
  form.files = {{Gbk("合同.pdf"), 1234, std::string(64, 'a')}};
  // The record follows the blank line. The window shows the form's fields and files instead, so
  // its leading digits must not appear.
  const std::string text = Gbk("请确认是否对以下信息签名:\n\n0000004000000014合同编号");
  const std::string caption = Gbk("确认签名");
  ui::BoxRequest request;
  request.text = text;
  request.caption = caption;
  request.style = ui::kBoxQuestionYesNo;
  request.form = &form;
  request.origin = "https://bank.example";
  BoxWindow window(request);
  ASSERT_NE(window.content(), nullptr);
  const QString shown = window.content()->toPlainText();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("合同编号：HT-1")));
  EXPECT_TRUE(shown.contains(QString::fromUtf8("金额=12.00")));
  EXPECT_TRUE(shown.contains(QString::fromUtf8("合同.pdf")));
  EXPECT_TRUE(shown.contains(QString::fromUtf8("1,234 字节")));
  EXPECT_TRUE(shown.contains(QString(64, u'a')));
  EXPECT_FALSE(shown.contains(QStringLiteral("00000040")));
  // The origin is expected in a label outside the text area.
  bool origin_shown = false;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    origin_shown |= label->text().contains(QStringLiteral("https://bank.example"));
  }
  EXPECT_TRUE(origin_shown);
}

TEST(QtCertificateDialog, ChoosingCancellingAndDoubleClicking) {
  // The second number is the dialog's result. The expected 8 for row 2 and 5 for row 1 fit 3 × row
  // + 2; both cancel cases and OK with no selection give -1.
  const DialogCase cases[] = {
      {"third item and OK",
       [](QWidget& w) {
         auto* list = w.findChild<QListWidget*>();
         list->setCurrentRow(2);
         QTest::mouseClick(ButtonNamed(w, QString::fromUtf8("确定")), Qt::LeftButton);
       },
       1, 8},
      {"arrow keys and Return",
       [](QWidget& w) {
         QWidget* list = w.findChild<QListWidget*>();
         QTest::keyClick(list, Qt::Key_Down);  // first item
         QTest::keyClick(list, Qt::Key_Down);  // second
         QTest::keyClick(list, Qt::Key_Return);
       },
       1, 5},
      {"OK with nothing selected",
       [](QWidget& w) {
         QTest::mouseClick(ButtonNamed(w, QString::fromUtf8("确定")), Qt::LeftButton);
       },
       1, -1},
      {"Cancel after choosing",
       [](QWidget& w) {
         w.findChild<QListWidget*>()->setCurrentRow(1);
         QTest::mouseClick(ButtonNamed(w, QString::fromUtf8("取消")), Qt::LeftButton);
       },
       2, -1},
      {"Escape", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Escape); }, 2, -1},
      {"double-click on an item",
       [](QWidget& w) {
         auto* list = w.findChild<QListWidget*>();
         const QRect row = list->visualItemRect(list->item(1));
         // A double-click is a click followed by a second press.
         QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
         // mouseDClick sends only the second press and double-click event, so the mouseClick
         // before it supplies the first click.
         QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
       },
       1, 5},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextList list = Candidates();
    const std::string caption = Gbk("请选择签名用的证书");
    certificates::CertSelectDialog dialog(3, &list, caption);
    QtUi ui;
    std::optional<QString> title;
    std::vector<QString> items;
    // Title and rows are captured while the window is up, because it is gone once Run returns. No
    // row may be selected at the start, so the first Down lands on the first row.
    WhenShown([&](QWidget& w) {
      title = w.windowTitle();
      auto* shown = w.findChild<QListWidget*>();
      for (int i = 0; i < shown->count(); ++i) items.push_back(shown->item(i)->text());
      EXPECT_TRUE(shown->selectedItems().isEmpty());
      c.act(w);
    });
    EXPECT_EQ(dialog.Run(ui), c.ended);
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_EQ(title, QString::fromUtf8("请选择签名用的证书"));
    ASSERT_EQ(items.size(), 3u);
    // The row text takes the issuer from each triple's second entry and the subject from its
    // first. The third entry does not appear in it.
    EXPECT_EQ(items[0], QString::fromUtf8("签发者：Test CA ，主题：Alice"));
  }
}

TEST(QtCertificateDialog, ChoiceDialogGivesThePosition) {
  const std::vector<std::string> subjects = {"Alice", "Bob"};
  const std::vector<std::string> issuers = {"CA", "CA"};
  // For this dialog the chosen position is both the end value and the result.
  certificates::CertChoiceDialog dialog(2, subjects, issuers);
  QtUi ui;
  WhenShown([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("选择用于签名的本人证书"));
    auto* list = w.findChild<QListWidget*>();
    EXPECT_EQ(list->item(1)->text(), QString::fromUtf8("签发者：CA, 主题：Bob"));
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Return);
  });
  EXPECT_EQ(dialog.Run(ui), 1);
  EXPECT_EQ(dialog.result(), 1);
}

// offer_always also switches the method name between the two requests.
ui::ConsentRequest Request(bool offer_always) {
  ui::ConsentRequest request;
  request.origin = "https://bank.example";
  request.method = offer_always ? "connect" : "SignData";
  request.certificate = Gbk("C=CN, O=Org, CN=Alice");
  request.summary = Gbk("text, 18 bytes: 我同意支付 1,280.00 元");
  request.offer_always = offer_always;
  return request;
}

struct ConsentCase {
  const char* name;
  bool offer_always;
  std::function<void()> act;
  ConsentAnswer expected;
};

TEST(QtConsent, AllowAlwaysAndDeny) {
  // Return answers Deny, so neither allowing button is the default.
  const ConsentCase cases[] = {
      {"Allow", false, [] { Click("允许(&A)"); }, ConsentAnswer::kAllow},
      {"Always", true, [] { Click("总是允许(&W)"); }, ConsentAnswer::kAlways},
      {"Deny", true, [] { Click("拒绝(&D)"); }, ConsentAnswer::kDeny},
      {"Escape denies", true, [] { Key(Qt::Key_Escape); }, ConsentAnswer::kDeny},
      {"Return denies", false, [] { Key(Qt::Key_Return); }, ConsentAnswer::kDeny},
  };
  for (const ConsentCase& c : cases) {
    SCOPED_TRACE(c.name);
    QtUi ui;
    bool always_shown = false;
    bool origin_shown = false;
    WhenShown([&](QWidget& w) {
      // The "always" button must exist exactly when offer_always is set.
      always_shown = ButtonNamed(w, QString::fromUtf8("总是允许(&W)")) != nullptr;
      for (QLabel* label : w.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("https://bank.example"))
          origin_shown = label->font().bold();
      }
    });
    // The action is queued before Consent, because Consent blocks until the window closes.
    c.act();
    EXPECT_EQ(ui.Consent(Request(c.offer_always)), c.expected);
    EXPECT_EQ(always_shown, c.offer_always);
    EXPECT_TRUE(origin_shown);
  }
}

// The consent shows all of what is signed: a 2,000-character text whole,
// or every field and file; the certificate's validity, where its key is,
// and the recipient, under Chinese labels.
TEST(QtConsent, ShowsTheWholeContent) {
  ui::ConsentRequest request;
  request.origin = "https://bank.example";
  request.method = "SignAndEnvelopeData";
  request.certificate = Gbk("C=CN, CN=张三");
  request.validity = "2026-01-01 to 2027-01-01";
  request.key_location = Gbk("令牌：Tina");
  request.recipient = Gbk("C=CN, CN=示例银行");
  request.content.kind = ui::ConsentContent::kText;
  // 1,999 + 1 = 2,000 characters. Each is two bytes in GBK, so the heading reports 4,000 bytes
  // while the text area holds 2,000 characters.
  for (int i = 0; i < 1999; ++i) request.content.text += Gbk("款");
  request.content.text += Gbk("尾");
  ConsentWindow window(request);
  ASSERT_NE(window.content(), nullptr);
  const QString text = window.content()->toPlainText();
  EXPECT_EQ(text.size(), 2000);
  EXPECT_TRUE(text.endsWith(QString::fromUtf8("尾")));
  QStringList labels;
  for (QLabel* label : window.findChildren<QLabel*>()) labels << label->text();
  for (const char* expected :
       {"有效期：", "2026-01-01 至 2027-01-01", "密钥位置：", "令牌：Tina", "接收者：",
        "C=CN, CN=示例银行", "将要签名或打开的内容（文本，4,000 字节）："}) {
    EXPECT_TRUE(labels.contains(QString::fromUtf8(expected))) << expected;
  }

  request.content.kind = ui::ConsentContent::kForm;
  // Twelve fields, each checked, so none of them may be left out of the text area.
  for (int i = 1; i <= 12; ++i) request.content.form.fields.push_back("field" + std::to_string(i));
  request.content.form.files.push_back({"a.pdf", 5, std::string(64, 'e')});
  ConsentWindow form_window(request);
  ASSERT_NE(form_window.content(), nullptr);
  const QString form = form_window.content()->toPlainText();
  for (int i = 1; i <= 12; ++i) {
    EXPECT_TRUE(form.contains(QStringLiteral("field%1").arg(i))) << i;
  }
  EXPECT_TRUE(form.contains(QString(64, u'e')));
}

TEST(QtPin, GivesTheTypedPinOrNothing) {
  QtUi ui;
  ui::PinRequest request;
  request.token = Gbk("Alice token");
  request.certificate = Gbk("C=CN, O=Org, CN=Alice");
  // With two retries left, some label must mention 2.
  request.retries_left = 2;
  bool masked = false;
  bool warned = false;
  WhenShown([&](QWidget& w) {
    auto* field = w.findChild<QLineEdit*>();
    masked = field->echoMode() == QLineEdit::Password;
    for (QLabel* label : w.findChildren<QLabel*>())
      warned |= label->text().contains(QStringLiteral("2"));
    // The PIN is typed into the masked field and Return accepts it.
    QTest::keyClicks(field, QStringLiteral("4711"));
    QTest::keyClick(field, Qt::Key_Return);
  });
  std::optional<ui::SecretText> pin = ui.Pin(request);
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->view(), "4711");
  EXPECT_TRUE(masked);
  EXPECT_TRUE(warned);

  // Without a retry count, no label may carry the warning word.
  request.retries_left.reset();
  bool no_warning = false;
  WhenShown([&](QWidget& w) {
    no_warning = true;
    for (QLabel* label : w.findChildren<QLabel*>())
      no_warning &= !label->text().contains(QStringLiteral("警告"));
    QTest::keyClicks(w.findChild<QLineEdit*>(), QStringLiteral("4711"));
    QTest::keyClick(w.findChild<QLineEdit*>(), Qt::Key_Escape);
  });
  // Escape discards the typed PIN, so no value comes back.
  EXPECT_FALSE(ui.Pin(request));
  EXPECT_TRUE(no_warning);

  // The Cancel button likewise yields no PIN.
  Click("取消");
  EXPECT_FALSE(ui.Pin(request));
}

TEST(QtPin, TakePinEmptiesTheField) {
  ui::PinRequest request;
  request.token = "T";
  PinWindow window(request);
  window.field().setText(QStringLiteral("0000"));
  // The result is set by hand with no exec(), so TakePin treats the window as accepted.
  window.setResult(QDialog::Accepted);
  std::optional<ui::SecretText> pin = window.TakePin();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->view(), "0000");
  // Taking the PIN clears the field, so it does not stay in the widget.
  EXPECT_TRUE(window.field().text().isEmpty());
}

TEST(QtFileDialog, TitleFilterAndSuggestedName) {
  ui::FileDialogRequest request;
  request.title = Gbk("保存文件");
  request.filter = "*.*";
  request.suggested = Gbk("合同.pdf");
  // native=false gives Qt's own dialog, whose properties can be read back here.
  std::unique_ptr<QFileDialog> dialog = MakeFileDialog(true, request, /*native=*/false);
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("保存文件"));
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // The filter "*.*" becomes the name filter "*.* (*)".
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("*.* (*)")});
  // By default the save dialog does not confirm overwriting.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  request.flags = 0x2;  // the caller asks before overwriting
  // With this flag set, DontConfirmOverwrite is no longer set.
  EXPECT_FALSE(MakeFileDialog(true, request, false)->testOption(QFileDialog::DontConfirmOverwrite));
  // Opening accepts only an existing file.
  EXPECT_EQ(MakeFileDialog(false, request, false)->fileMode(), QFileDialog::ExistingFile);
}

TEST(QtFileDialog, ChosenPathIsCheckedAgainstTheBuffer) {
  const QString dir = QDir::temp().filePath(QStringLiteral("tallowmark-qt-test"));
  QDir().mkpath(dir);
  ui::FileDialogRequest request;
  request.title = Gbk("选择文件");
  request.filter = "*.*";
  // Qt's own dialog is used by the test (MakeFileDialog with native=false
  // would be equal); the front end's result goes through ChosenPath.
  QtUi ui;
  const QString file = QDir(dir).filePath(QString::fromUtf8("合同.pdf"));
  // An empty file is created so that an existing-file dialog accepts the path.
  QFile(file).open(QIODevice::WriteOnly);
  WhenShown([file](QWidget& w) {
    auto* dialog = qobject_cast<QFileDialog*>(&w);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept();
  });
  ui::FileDialogResult chosen = ui.OpenFile(request);
  EXPECT_EQ(chosen.outcome, ui::FileDialogResult::kChosen);
  // The path comes back in GBK and is converted to UTF-8 to compare it with the file.
  EXPECT_EQ(Utf8FromGbk(chosen.path), file.toStdString());

  request.buffer_size = 8;  // too small for the path
  WhenShown([file](QWidget& w) {
    auto* dialog = qobject_cast<QFileDialog*>(&w);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept();
  });
  // A path longer than buffer_size gives kFailed rather than a shortened path.
  EXPECT_EQ(ui.OpenFile(request).outcome, ui::FileDialogResult::kFailed);
  // Escape is queued before SaveFile, so the save dialog ends cancelled.
  Key(Qt::Key_Escape);
  EXPECT_EQ(ui.SaveFile(request).outcome, ui::FileDialogResult::kCancelled);
}

}  // namespace
}  // namespace tallowmark::ui_qt

int main(int argc, char** argv) {
  // Uses the offscreen platform unless one is already set, so the windows need no display. This
  // must happen before QApplication is built.
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // QApplication is built before gtest parses argv, so Qt's own arguments are handled first.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
