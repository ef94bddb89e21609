/*
 * Tests the certificate selection dialogs. It covers the item texts they build, how
 * CertSelectDialog and CertChoiceDialog turn a scripted answer into a result, how they size the
 * drop-down and centre over a FakeWindow, and how certificate items are described with a fake
 * token in place. ScriptedUi plays back answers such as {"dialog":2} and keeps a transcript of
 * what each dialog showed, which LastShown parses as JSON. Labels go into the dialogs as GBK,
 * while the transcript holds UTF-8, so items read from it are converted before being compared.
 */
#include "certificates/cert_dialogs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "support/token_fixture.h"
#include "text/cp936.h"
#include "ui/scripted_ui.h"

namespace tallowmark::certificates {
namespace {

// Converts the UTF-8 literals in this source into the GBK bytes that the dialog code takes and
// produces.
std::string Gbk(std::string_view utf8) { return GbkFromUtf8(utf8); }

// Appends the entries in order and flags any Append that fails. The select dialog reads them in
// groups of three, the first two being the texts passed to CertSelectItemText.
TextList Triples(std::initializer_list<std::string_view> entries) {
  TextList list;
  for (std::string_view entry : entries) EXPECT_TRUE(list.Append(entry));
  return list;
}

// Builds the playback script; if the text does not parse, the error is attached to the failure.
ui::ScriptedUi UiAnswering(std::string_view lines) {
  std::string error;
  std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText(lines, error);
  EXPECT_TRUE(ui) << error;
  return std::move(*ui);
}

// Parses the last transcript entry, the latest thing shown, or gives a null JSON value when
// nothing was shown.
nlohmann::json LastShown(const ui::ScriptedUi& ui) {
  EXPECT_FALSE(ui.transcript().empty());
  return ui.transcript().empty() ? nlohmann::json() : nlohmann::json::parse(ui.transcript().back());
}

// A dialog window that records what the dialog class does to it.
class FakeWindow : public ui::DialogWindow {
 public:
  class FakeCombo : public ui::ComboBox {
   public:
    void SetText(std::string_view text) override { text_ = text; }
    void AddString(std::string_view item) override { items_.emplace_back(item); }
    int GetCurSel() const override { return selected_; }
    void SetDroppedWidth(int width) override { dropped_width_ = width; }
    std::string text_;
    std::vector<std::string> items_;
    int selected_ = -1;
    std::optional<int> dropped_width_;
  };

  void SetCaption(std::string_view caption) override { caption_ = caption; }
  // Hands back the one fake combo for every id and records each id, so a test can check that only
  // the certificate combo was asked for.
  ui::ComboBox& Combo(int id) override {
    combo_ids_.push_back(id);
    return combo_;
  }
  int MeasureText(std::string_view text) override {
    // The prompt's width comes from prompt_width_, so a test can make it wider, narrower or
    // negative. Any other text counts 3 per byte, so the widest item is the longest one in bytes.
    return text == Gbk("请选择证书") ? prompt_width_ : static_cast<int>(text.size()) * 3;
  }
  void CenterOverOwner() override { ++centred_; }
  void EndDialog(int value) override { ended_.push_back(value); }

  FakeCombo combo_;
  std::vector<int> combo_ids_;
  std::optional<std::string> caption_;
  int prompt_width_ = 500;
  int centred_ = 0;
  std::vector<int> ended_;
};

TEST(CertDialogItems, JoinTheLabelsWithTheirSeparators) {
  // The select form puts a space before a full-width comma, while the choice form uses an ASCII
  // comma and a space.
  EXPECT_EQ(CertSelectItemText("Alice", "CA"), Gbk("签发者：CA ，主题：Alice"));
  EXPECT_EQ(CertChoiceItemText("Alice", "CA"), Gbk("签发者：CA, 主题：Alice"));
  EXPECT_EQ(CertSelectItemText(Gbk("张三"), Gbk("测试CA")), Gbk("签发者：测试CA ，主题：张三"));
}

TEST(CertSelectDialog, AnswersTheEntryNumberOfTheChosenName) {
  const TextList three =
      Triples({"Alice", "CA", "name-a", "Bob", "CA", "name-b", Gbk("张三"), "CA2", "name-c"});
  const TextList misaligned = Triples({"Alice", "CA", "name-a", "Bob"});
  const std::vector<std::string> three_items = {Gbk("签发者：CA ，主题：Alice"),
                                                Gbk("签发者：CA ，主题：Bob"),
                                                Gbk("签发者：CA2 ，主题：张三")};
  // result is the chosen entry number, and ended is what Run returns: 1 for OK, 2 for cancel or
  // when no answer is left. Item k gives 3 * k + 2, so item 2 gives 8 and item 0 gives 2. A count
  // that does not match the list, a negative count or no list leaves the combo empty and the
  // result -1.
  struct Case {
    const char* name;
    int32_t count;
    const TextList* list;
    std::string_view answers;
    int32_t result;
    int ended;
    std::vector<std::string> items;
  } cases[] = {
      {"third item", 3, &three, R"({"dialog":2})", 8, 1, three_items},
      {"first item", 3, &three, R"({"dialog":0})", 2, 1, three_items},
      {"OK with nothing selected", 3, &three, R"({"dialog":"ok"})", -1, 1, three_items},
      {"item beyond the list selects nothing", 3, &three, R"({"dialog":3})", -1, 1, three_items},
      {"cancel", 3, &three, R"({"dialog":"cancel"})", -1, 2, three_items},
      {"no answer left", 3, &three, "", -1, 2, three_items},
      {"count 0, OK", 0, &three, R"({"dialog":"ok"})", -1, 1, {}},
      {"count 0, cancel", 0, nullptr, R"({"dialog":"cancel"})", -1, 2, {}},
      {"entries not 3 x count", 1, &misaligned, R"({"dialog":0})", -1, 1, {}},
      {"count larger than the list", 4, &three, R"({"dialog":0})", -1, 1, {}},
      {"negative count", -1, &three, R"({"dialog":0})", -1, 1, {}},
      {"no list", 3, nullptr, R"({"dialog":0})", -1, 1, {}},
  };
  for (const Case& c : cases) {
    ui::ScriptedUi ui = UiAnswering(c.answers);
    CertSelectDialog dialog(c.count, c.list, Gbk("请选择签名用的证书"));
    EXPECT_EQ(dialog.Run(ui), c.ended) << c.name;
    EXPECT_EQ(dialog.result(), c.result) << c.name;
    const nlohmann::json shown = LastShown(ui);
    EXPECT_EQ(shown["resource"], 203) << c.name;
    EXPECT_EQ(shown["caption"], "请选择签名用的证书") << c.name;
    EXPECT_EQ(shown["prompt"], "请选择证书") << c.name;
    std::vector<std::string> items;
    for (const auto& item : shown["items"]) items.push_back(Gbk(item.get<std::string>()));
    EXPECT_EQ(items, c.items) << c.name;
  }
}

TEST(CertSelectDialog, SizesTheDropDownAndCentres) {
  const TextList list = Triples({"Alice", "CA", "n1", "Bob with a much longer label", "CA", "n2"});
  const TextList empty;
  struct Case {
    const char* name;
    int32_t count;
    const TextList* list;
    int prompt_width;
    // The expected width is the larger of the prompt width and the widest item, with a negative
    // measurement counting as 0. When the list does not match the count, or there is none, the
    // width is not set at all.
    std::optional<int> dropped_width;
  } cases[] = {
      {"widest item", 2, &list, 10,
       static_cast<int>(CertSelectItemText("Bob with a much longer label", "CA").size()) * 3},
      {"prompt wider than the items", 2, &list, 5000, 5000},
      {"empty list, width of the prompt", 0, &empty, 40, 40},
      {"a failed measurement counts as 0", 0, &empty, -40, 0},
      {"a list that does not fit: width left alone", 1, &list, 40, std::nullopt},
      {"no list: width left alone", 0, nullptr, 40, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeWindow window;
    window.prompt_width_ = c.prompt_width;
    CertSelectDialog dialog(c.count, c.list, std::nullopt);
    dialog.OnInitDialog(window);
    EXPECT_EQ(window.combo_.dropped_width_, c.dropped_width) << c.name;
    EXPECT_EQ(window.centred_, 1) << c.name;
    EXPECT_FALSE(window.caption_) << c.name << ": no caption given, none set";
    EXPECT_EQ(window.combo_.text_, Gbk("请选择证书")) << c.name;
    for (int id : window.combo_ids_) EXPECT_EQ(id, ui::kCertificateCombo) << c.name;
  }
}

TEST(CertSelectDialog, CommandsEndTheDialog) {
  const TextList list = Triples({"Alice", "CA", "n1"});
  FakeWindow window;
  CertSelectDialog dialog(1, &list, std::nullopt);
  dialog.OnInitDialog(window);
  // Item 0 is selected before any command, so only the command decides whether the selection is
  // taken.
  window.combo_.selected_ = 0;
  dialog.OnCommand(window, 5);  // not a command of the dialog
  EXPECT_TRUE(window.ended_.empty());
  EXPECT_EQ(dialog.result(), -1);
  dialog.OnCommand(window, ui::kDialogCancel);
  EXPECT_EQ(dialog.result(), -1) << "cancel keeps -1 even with a selection";
  // OK reads the selection: item 0 maps to entry number 2 (3 * 0 + 2). EndDialog gets 1 here,
  // after cancel's earlier 2.
  dialog.OnCommand(window, ui::kDialogOk);
  EXPECT_EQ(dialog.result(), 2);
  EXPECT_EQ(window.ended_, (std::vector<int>{2, 1}));
}

// A user interface that cannot show dialogs.
class NoDialogs : public ui::UserInterface {
 public:
  ui::BoxAnswer Box(const ui::BoxRequest&) override { return ui::kAnswerOk; }
  // Returns -1 without calling the handler, so a dialog never sees a selection.
  int RunDialog(int, ui::DialogHandler&) override { return -1; }
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest&) override { return {}; }
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest&) override { return {}; }
};

TEST(CertDialogs, NotShownMeansNothingChosen) {
  const TextList list = Triples({"Alice", "CA", "n1"});
  NoDialogs ui;
  CertSelectDialog select(1, &list, std::nullopt);
  // Run passes on the -1 from RunDialog, and the result stays at its initial -1.
  EXPECT_EQ(select.Run(ui), -1);
  EXPECT_EQ(select.result(), -1);
  const std::vector<std::string> labels = {"Alice"};
  CertChoiceDialog choice(1, labels, labels);
  EXPECT_EQ(choice.Run(ui), -1);
  EXPECT_EQ(choice.result(), -1);
}

TEST(CertChoiceDialog, AnswersThePosition) {
  const std::vector<std::string> subjects = {"Alice", Gbk("张三")};
  const std::vector<std::string> issuers = {"CA", "CA2"};
  const std::vector<std::string> two_items = {Gbk("签发者：CA, 主题：Alice"),
                                              Gbk("签发者：CA2, 主题：张三")};
  // Unlike the select dialog, the result is the item's position itself. A count beyond the label
  // vectors is cut to their size rather than rejected.
  struct Case {
    const char* name;
    int32_t count;
    std::span<const std::string> subjects;
    std::span<const std::string> issuers;
    std::string_view answers;
    int32_t result;
    std::vector<std::string> items;
  } cases[] = {
      {"second", 2, subjects, issuers, R"({"dialog":1})", 1, two_items},
      {"first", 2, subjects, issuers, R"({"dialog":0})", 0, two_items},
      {"OK with nothing selected", 2, subjects, issuers, R"({"dialog":"ok"})", -1, two_items},
      {"cancel", 2, subjects, issuers, R"({"dialog":"cancel"})", -1, two_items},
      {"count 0", 0, {}, {}, R"({"dialog":"ok"})", -1, {}},
      {"count beyond the labels is cut", 5, subjects, issuers, R"({"dialog":1})", 1, two_items},
  };
  for (const Case& c : cases) {
    ui::ScriptedUi ui = UiAnswering(c.answers);
    CertChoiceDialog dialog(c.count, c.subjects, c.issuers);
    dialog.Run(ui);
    EXPECT_EQ(dialog.result(), c.result) << c.name;
    const nlohmann::json shown = LastShown(ui);
    EXPECT_EQ(shown["resource"], 104) << c.name;
    EXPECT_EQ(shown["caption"], "选择用于签名的本人证书") << c.name;
    EXPECT_EQ(shown["prompt"], "请选择证书") << c.name;
    std::vector<std::string> items;
    for (const auto& item : shown["items"]) items.push_back(Gbk(item.get<std::string>()));
    EXPECT_EQ(items, c.items) << c.name;
  }

  FakeWindow window;
  window.prompt_width_ = -3;  // a failed measurement does not count
  CertChoiceDialog empty(0, {}, {});
  empty.OnInitDialog(window);
  EXPECT_EQ(window.combo_.dropped_width_, 0);
  EXPECT_EQ(window.centred_, 1);
}

// What tells certificates apart: over the standard profile and a token,
// each certificate is described by its validity end, serial tail, token
// and mark; the item texts themselves stay as they are.
class CertItemDetailTest : public testing::TokenTest {};

TEST_F(CertItemDetailTest, TokenExpiredAndRevokedAreMarked) {
  UseFakeModule("");
  platform::Outcome<platform::CertStore> my = platform::CertStore::OpenSystem(u"MY", nullptr);
  ASSERT_TRUE(my);
  struct Case {
    const char* name;
    const char16_t* subject;
    ui::CertItemDetail::Mark mark;
    const char* token;
    const char* serial_tail;
  };
  const Case cases[] = {
      {"Alice", u"Alice", ui::CertItemDetail::kUsable, "", "1001"},
      {"revoked", u"Revoked", ui::CertItemDetail::kRevoked, "", "1004"},
      {"expired", u"Expired", ui::CertItemDetail::kExpired, "", "1005"},
      {"a long serial", u"Config Signer", ui::CertItemDetail::kUsable, "", "A2B3C4D5"},
      {"on a token", u"Tina Token", ui::CertItemDetail::kUsable, "Fake Token", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case finds its certificate by subject in the MY store and checks the mark, the token
    // label (empty off a token) and, where given, the serial tail.
    platform::CertContext cert = my->FindBySubjectStr(c.subject);
    ASSERT_TRUE(cert);
    const ui::CertItemDetail detail = DescribeCertItem(cert);
    EXPECT_EQ(detail.mark, c.mark);
    EXPECT_EQ(detail.token, c.token);
    // The token certificate's serial tail is not checked, so its entry holds null.
    if (c.serial_tail != nullptr) {
      EXPECT_EQ(detail.serial_tail, c.serial_tail);
    }
    EXPECT_EQ(detail.valid_to.size(), 10u) << detail.valid_to;  // "YYYY-MM-DD"
  }
}

}  // namespace
}  // namespace tallowmark::certificates
