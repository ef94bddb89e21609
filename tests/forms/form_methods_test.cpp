/*
 * Exercises the form methods of `Control`: building length-prefixed form text and file lists,
 * building a source record of fields and files, and taking fields and saving files back out of a
 * result record. Each test gets its own folder under the system temp path with `in/` and `out/`
 * subfolders and a settings file path. `ScriptedUi` answers the open and save dialogs from JSON
 * Lines and keeps a transcript of each dialog it was asked. Tests check the return status, the
 * error code and text kept in the control's state, the record bytes, and which files end up on
 * disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "control/control.h"
#include "text/cp936.h"
#include "ui/scripted_ui.h"

namespace tallowmark::forms {
namespace {

using ui::ScriptedUi;

// Converts UTF-8 to code page 936 bytes, so expectations match the encoding the control stores.
std::string Gbk(std::string_view utf8) { return GbkFromUtf8(utf8); }

// A control with scripted answers, a settings file and a folder of its own.
class FormMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps the folder unique across concurrent runs and across tests.
    // Anything left from an earlier run is removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("tallowmark-forms-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "in");
    std::filesystem::create_directories(dir_ / "out");
    // Only the path is set here; the file exists only once a test calls `Settings`, so tests can
    // check behaviour with no settings file.
    settings_ = dir_ / "CtlSettings.reg";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Start makes the control; the answers are JSON Lines.
  Control& Start(std::string_view answers = "") {
    // A malformed answer script fails the test with the parser's message. It is then dereferenced
    // anyway.
    std::string error;
    std::optional<ScriptedUi> ui = ScriptedUi::FromText(answers, error);
    EXPECT_TRUE(ui.has_value()) << error;
    // Each call replaces both the UI and the control, so a loop over cases starts every case from
    // fresh state and an empty transcript.
    ui_ = std::make_unique<ScriptedUi>(std::move(*ui));
    // The control keeps a reference to `*ui_` and reads its settings from `settings_`.
    control_ = std::make_unique<Control>(*ui_, settings_);
    return *control_;
  }
  // Overwrites the whole settings file with `content`.
  void Settings(const std::string& content) { std::ofstream(settings_) << content; }
  std::string Path(std::string_view relative) const { return (dir_ / relative).string(); }
  // Binary and truncating, so content such as zero bytes is written exactly and an existing file
  // is replaced.
  void Put(std::string_view relative, std::string_view content) const {
    std::ofstream(dir_ / relative, std::ios::binary | std::ios::trunc) << content;
  }
  std::string Get(std::string_view relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sorted so comparisons do not depend on directory iteration order.
  std::vector<std::string> Listing(std::string_view relative) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / relative)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // These read the control's state after a call, where the methods leave their error code and
  // text.
  int32_t Code() const { return control_->state().errorCode; }
  std::string Text() const {
    const Bstr& text = control_->state().errorText;
    // Maps a null `Bstr` to "<null>", which keeps an unset text apart from an empty one.
    return text.IsNull() ? "<null>" : text.ToUtf8();
  }
  // One JSON line per dialog shown, with its kind, title, filter, suggested name if any, and the
  // scripted answer.
  const std::vector<std::string>& Transcript() const { return ui_->transcript(); }

  std::filesystem::path dir_;
  std::filesystem::path settings_;
  std::unique_ptr<ScriptedUi> ui_;
  std::unique_ptr<Control> control_;
};

// Same null marker as `Text`, for output arguments.
std::string Out(const Bstr& out) { return out.IsNull() ? "<null>" : out.ToUtf8(); }

TEST_F(FormMethodsTest, AddFormTextAndAddFormFileCollect) {
  Control& control = Start();
  // A prior error text is planted to show that these methods set the code but never touch the
  // text.
  control.state().errorText = Bstr::FromUtf8("earlier failure");
  EXPECT_EQ(control.AddFormText(Bstr::FromUtf8("中文")), 0);
  EXPECT_EQ(Code(), 0);
  EXPECT_EQ(control.AddFormText(Bstr::FromUtf8("ab")), 0);
  // Each text is an eight-digit byte count followed by its code page 936 bytes: "中文" is 4 bytes,
  // "ab" is 2.
  EXPECT_EQ(control.state().formText.View(), "00000004" + Gbk("中文") + "00000002ab");

  EXPECT_EQ(control.AddFormFile(Bstr::FromUtf8("/tmp/a.txt")), 0);
  EXPECT_EQ(control.AddFormFile(Bstr::FromUtf8("/tmp/文件.bin")), 0);
  // File paths are joined with a tab and stored in code page 936. No file is opened, so the paths
  // need not exist.
  EXPECT_EQ(control.state().formFiles.View(), "/tmp/a.txt\t" + Gbk("/tmp/文件.bin"));

  const struct {
    const char* label;
    Bstr argument;
  } absent[] = {{"null", Bstr()}, {"empty", Bstr::FromUtf8("")}};
  for (const auto& c : absent) {
    SCOPED_TRACE(c.label);
    // Null and empty inputs both give status 1 and code -10001.
    EXPECT_EQ(control.AddFormText(c.argument), 1);
    EXPECT_EQ(Code(), -10001);
    EXPECT_EQ(control.AddFormFile(c.argument), 1);
    EXPECT_EQ(Code(), -10001);
  }
  // Nothing changed, and these methods keep no text.
  EXPECT_EQ(control.state().formText.View(), "00000004" + Gbk("中文") + "00000002ab");
  EXPECT_EQ(control.state().formFiles.View(), "/tmp/a.txt\t" + Gbk("/tmp/文件.bin"));
  // The text planted before the calls is still there, after both successes and failures.
  EXPECT_EQ(Text(), "earlier failure");
  EXPECT_TRUE(Transcript().empty());
}

TEST_F(FormMethodsTest, AddSourceFieldBuildsARecord) {
  Control& control = Start();
  EXPECT_EQ(control.AddSourceField(Bstr::FromUtf8("abc")), 0);
  // One field "abc": F is 8 + 3 = 11, then the field, then a G of 0 for no files, 27 bytes in all.
  EXPECT_EQ(control.state().source.View(),
            "00000011"
            "00000003abc"
            "00000000");
  EXPECT_EQ(control.state().source.Length(), 27);
  EXPECT_EQ(Code(), 0);
  EXPECT_EQ(Text(), "<null>");

  EXPECT_EQ(control.AddSourceField(Bstr::FromUtf8("中")), 0);
  // "中" is 2 bytes in code page 936, so its entry is 8 + 2 = 10 bytes and F grows from 11 to 21.
  EXPECT_EQ(control.state().source.View(),
            "00000021"
            "00000003abc"
            "00000002" +
                Gbk("中") + "00000000");

  // A plain text in source is dropped: the record starts anew.
  EXPECT_EQ(control.SetSourceText(Bstr::FromUtf8("plain text")), 0);
  // Source holds "plain text", which does not parse as a record, so the field starts a new one.
  EXPECT_EQ(control.AddSourceField(Bstr::FromUtf8("abc")), 0);
  EXPECT_EQ(control.state().source.View(),
            "00000011"
            "00000003abc"
            "00000000");

  // A refused field leaves the record as it was but sets code -10001 and a text.
  for (const Bstr& absent : {Bstr(), Bstr::FromUtf8("")}) {
    EXPECT_EQ(control.AddSourceField(absent), 1);
    EXPECT_EQ(Code(), -10001);
    EXPECT_EQ(Text(), "源数据为空");
    EXPECT_EQ(control.state().source.View(),
              "00000011"
              "00000003abc"
              "00000000");
  }
}

TEST_F(FormMethodsTest, AddSourceFile) {
  // The empty file is there to show that a zero-length file counts as a read failure.
  Put("in/a.txt", "hi");
  Put("in/empty.bin", "");
  const struct {
    const char* label;
    std::string answers;
    Bstr path;
    bool silent;
    int32_t status;
    int32_t code;
    std::string text;
    std::string source;  // after the call, which starts from a record with field "abc"
    std::vector<std::string> transcript;
  } cases[] = {
      {"by path",
       "",
       Bstr::FromUtf8(Path("in/a.txt")),
       false,
       0,
       0,
       "<null>",
       "00000011"
       "00000003abc"
       "00000023"
       "00000015"
       "00000005a.txthi",
       {}},
      {"chosen in the dialog",
       "{\"open\":\"" + Path("in/a.txt") + "\"}",
       Bstr(),
       false,
       0,
       0,
       "<null>",
       "00000011"
       "00000003abc"
       "00000023"
       "00000015"
       "00000005a.txthi",
       {R"({"kind":"open","title":"选择文件","filter":"*.*","answer":")" + Path("in/a.txt") +
        "\"}"}},
      {"dialog cancelled",
       "{\"open\":\"cancel\"}",
       Bstr::FromUtf8(""),
       false,
       1,
       -10004,
       "没有选择文件或者文件没有找到",
       "00000011"
       "00000003abc"
       "00000000",
       {R"({"kind":"open","title":"选择文件","filter":"*.*","answer":"cancel"})"}},
      {"dialog failed",
       "{\"open\":\"error\"}",
       Bstr(),
       false,
       1,
       -1,
       "读取文件失败",
       "00000011"
       "00000003abc"
       "00000000",
       {R"({"kind":"open","title":"选择文件","filter":"*.*","answer":"error"})"}},
      {"empty file",
       "",
       Bstr::FromUtf8(Path("in/empty.bin")),
       false,
       1,
       -1,
       "读取文件失败",
       "00000011"
       "00000003abc"
       "00000000",
       {}},
      {"path without folder",
       "",
       Bstr::FromUtf8("a.txt"),
       false,
       1,
       -1,
       "读取文件失败",
       "00000011"
       "00000003abc"
       "00000000",
       {}},
      {"missing file",
       "",
       Bstr::FromUtf8(Path("in/none")),
       false,
       1,
       -1,
       "读取文件失败",
       "00000011"
       "00000003abc"
       "00000000",
       {}},
      {"silent without a path asks nothing",
       "{\"open\":\"" + Path("in/a.txt") + "\"}",
       Bstr(),
       true,
       1,
       -10001,
       "源数据为空",
       "00000011"
       "00000003abc"
       "00000000",
       {}},
      {"silent with a path",
       "",
       Bstr::FromUtf8(Path("in/a.txt")),
       true,
       0,
       0,
       "<null>",
       "00000011"
       "00000003abc"
       "00000023"
       "00000015"
       "00000005a.txthi",
       {}},
  };
  // Every case starts from a source record that already holds field "abc". A success appends one
  // file entry: E = 8 + 5 + 2 = 15, G = 8 + 15 = 23. Each failure leaves the source unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Control& control = Start(c.answers);
    // ASSERT because every expected source string assumes this field is present.
    ASSERT_EQ(control.AddSourceField(Bstr::FromUtf8("abc")), 0);
    // Silent mode decides whether a missing path opens the dialog or fails straight away with
    // -10001.
    control.SetSilentMode(c.silent ? 1 : 0);
    EXPECT_EQ(control.AddSourceFile(c.path), c.status);
    EXPECT_EQ(Code(), c.code);
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(control.state().source.View(), c.source);
    EXPECT_EQ(Transcript(), c.transcript);
  }
}

TEST_F(FormMethodsTest, TakeResultFieldWalksTheFields) {
  Control& control = Start();
  // F = 22 covers "f1" (8 + 2) and "字段" (8 + 4). Then come a G of 23 and one file entry.
  control.state().result =
      ByteBuf(std::string("00000022"
                          "00000002f1"
                          "00000004" +
                          Gbk("字段") +
                          "00000023"
                          "00000015"
                          "00000005a.txthi"));
  Bstr out;
  // Taking a field returns its text in UTF-8 and removes it from result.
  EXPECT_EQ(control.TakeResultField(out), 0);
  EXPECT_EQ(Out(out), "f1");
  // F drops by the 10 bytes of the "f1" entry, from 22 to 12. The file section is untouched.
  EXPECT_EQ(control.state().result.View(),
            "00000012"
            "00000004" +
                Gbk("字段") +
                "00000023"
                "00000015"
                "00000005a.txthi");
  EXPECT_EQ(control.TakeResultField(out), 0);
  EXPECT_EQ(Out(out), "字段");
  // No fields left: null, and the files stay.
  EXPECT_EQ(control.TakeResultField(out), 0);
  EXPECT_EQ(Out(out), "<null>");
  // Once the fields run out, F is 0, the output is null and the status is still 0. The file
  // section stays for `SaveResultFile`.
  EXPECT_EQ(control.state().result.View(),
            "00000000"
            "00000023"
            "00000015"
            "00000005a.txthi");
  EXPECT_EQ(Code(), 0);
  EXPECT_EQ(Text(), "<null>");
}

// A result that is empty, plain text or cut short cannot be split. Both taking methods give status
// 1, a null output and a text, and the result is left alone.
TEST_F(FormMethodsTest, ResultThatIsNoRecord) {
  const struct {
    const char* label;
    std::string result;
    std::string text;
  } cases[] = {
      {"empty", "", "原文为空"},
      {"plain text", "plain text", "不是约定原文，不可分解"},
      {"truncated record",
       "00000011"
       "00000004abc",
       "不是约定原文，不可分解"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Control& control = Start();
    for (bool save : {false, true}) {
      // The result is reset on each pass because the second pass runs the other method on the same
      // control.
      control.state().result = ByteBuf(c.result);
      control.state().errorCode = -10005;  // kept: these failures set no code
      Bstr out = Bstr::FromUtf8("stale");
      // The output starts as "stale" to show that a failure nulls it.
      EXPECT_EQ(save ? control.SaveResultFile(out) : control.TakeResultField(out), 1);
      EXPECT_EQ(Out(out), "<null>");
      EXPECT_EQ(Code(), -10005);
      EXPECT_EQ(Text(), c.text);
      EXPECT_EQ(control.state().result.View(), c.result);
    }
  }
}

TEST_F(FormMethodsTest, SaveResultFileInTheDialog) {
  // G = 43 holds two entries: "a.txt" with E = 8 + 5 + 2 = 15 and "b" with E = 8 + 1 + 3 = 12, so
  // (8 + 15) + (8 + 12) = 43.
  const std::string record =
      "00000011"
      "00000003abc"
      "00000043"
      "00000015"
      "00000005a.txthi"
      "00000012"
      "00000001bxyz";
  // The first file is gone: G falls by its 23 bytes to 20, and the field section is unchanged.
  const std::string rest =
      "00000011"
      "00000003abc"
      "00000020"
      "00000012"
      "00000001bxyz";
  const struct {
    const char* label;
    std::string answers;
    int32_t status;
    int32_t code;
    std::string out;
    std::string text;
    std::string answer;  // as the transcript records it
    bool written;
  } cases[] = {
      {"saved", "{\"save\":\"" + Path("out/chosen.txt") + "\"}", 0, 0, "a.txt", "<null>",
       "\"" + Path("out/chosen.txt") + "\"", true},
      {"cancelled", "{\"save\":\"cancel\"}", 1, -1, "<null>", "保存文件失败", "\"cancel\"", false},
      {"dialog failed", "{\"save\":\"error\"}", 1, -1, "<null>", "保存文件失败", "\"error\"",
       false},
      {"folder missing", "{\"save\":\"" + Path("none/x") + "\"}", 1, -1, "<null>", "保存文件失败",
       "\"" + Path("none/x") + "\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared so each case's check on the chosen file sees only its own write.
    std::filesystem::remove(dir_ / "out/chosen.txt");
    Control& control = Start(c.answers);
    control.state().result = ByteBuf(record);
    Bstr out;
    // On success the output is the stored name, not the path chosen in the dialog.
    EXPECT_EQ(control.SaveResultFile(out), c.status);
    EXPECT_EQ(Code(), c.code);
    EXPECT_EQ(Out(out), c.out);
    EXPECT_EQ(Text(), c.text);
    // The file leaves result whether or not it was saved.
    EXPECT_EQ(control.state().result.View(), rest);
    // The dialog proposes the name stored in the entry. Cancel, dialog error and a missing folder
    // all give -1.
    EXPECT_EQ(
        Transcript(),
        std::vector<std::string>{
            R"({"kind":"save","title":"保存文件","filter":"*.*","suggested":"a.txt","answer":)" +
            c.answer + "}"});
    // Only the saved case writes a file, and its bytes are the entry's content.
    EXPECT_EQ(std::filesystem::exists(dir_ / "out/chosen.txt"), c.written);
    if (c.written) {
      EXPECT_EQ(Get("out/chosen.txt"), "hi");
    }
  }
}

// With G = 0, the call succeeds without a dialog, nulls the output and leaves result unchanged.
TEST_F(FormMethodsTest, SaveResultFileWithoutFilesChangesNothing) {
  Control& control = Start();
  const std::string record =
      "00000011"
      "00000003abc"
      "00000000";
  control.state().result = ByteBuf(record);
  Bstr out = Bstr::FromUtf8("stale");
  EXPECT_EQ(control.SaveResultFile(out), 0);
  EXPECT_EQ(Out(out), "<null>");
  EXPECT_EQ(control.state().result.View(), record);
  EXPECT_TRUE(Transcript().empty());

  // The last entry taken leaves result empty.
  control.state().result = ByteBuf(
      "00000000"
      "00000023"
      "00000015"
      "00000005a.txthi");
  // Silent mode saves into stubPath without a dialog, so no answer needs to be scripted.
  control.SetSilentMode(1);
  Settings("\"stubPath\"=\"" + Path("out/") + "\"\n");
  // Taking the only file from a record whose F is 0 leaves result empty rather than a header of
  // zeros.
  EXPECT_EQ(control.SaveResultFile(out), 0);
  EXPECT_EQ(Out(out), "a.txt");
  EXPECT_TRUE(control.state().result.IsEmpty());
  EXPECT_EQ(Get("out/a.txt"), "hi");
}

// In silent mode the folder comes from the stubPath string value in the settings file. The stored
// name is appended to it as plain text.
TEST_F(FormMethodsTest, SaveResultFileSilently) {
  const struct {
    const char* label;
    std::optional<std::string> settings;
    int32_t status;
    int32_t code;
    std::string text;
    std::vector<std::string> out_folder;  // files in out/ afterwards
    std::vector<std::string> top_folder;  // entries of the test folder afterwards
  } cases[] = {
      {"stubPath ends with /",
       "\"stubPath\"=\"" + Path("out/") + "\"\n",
       0,
       0,
       "<null>",
       {"a.txt"},
       {"CtlSettings.reg", "in", "out"}},
      // No separator is inserted: the name lands beside the folder, joined to its name.
      {"stubPath without /",
       "\"stubPath\"=\"" + Path("out") + "\"\n",
       0,
       0,
       "<null>",
       {},
       {"CtlSettings.reg", "in", "out", "outa.txt"}},
      {"no settings file",
       std::nullopt,
       1,
       -10006,
       "找不到包含文件保存路径的注册表记录项!",
       {},
       {"in", "out"}},
      {"no stubPath value",
       "\"maxsize\"=dword:00000064\n",
       1,
       -10006,
       "在相应注册表记录项中找不到“tubPath”值域!",
       {},
       {"CtlSettings.reg", "in", "out"}},
      {"stubPath not a string",
       "\"stubPath\"=dword:00000001\n",
       1,
       -10006,
       "在相应注册表记录项中找不到“tubPath”值域!",
       {},
       {"CtlSettings.reg", "in", "out"}},
      {"stubPath folder missing",
       "\"stubPath\"=\"" + Path("none/") + "\"\n",
       1,
       -1,
       "保存文件失败",
       {},
       {"CtlSettings.reg", "in", "out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears everything except `in/`, including the settings file, so the "no settings file" case
    // sees none.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "in") std::filesystem::remove_all(entry.path());
    }
    std::filesystem::create_directories(dir_ / "out");
    // Cases without settings leave the file absent.
    if (c.settings) Settings(*c.settings);
    Control& control = Start();
    control.SetSilentMode(1);
    control.state().result = ByteBuf(
        "00000000"
        "00000023"
        "00000015"
        "00000005a.txthi");
    Bstr out;
    EXPECT_EQ(control.SaveResultFile(out), c.status);
    EXPECT_EQ(Code(), c.code);
    EXPECT_EQ(Text(), c.text);
    // The output holds the stored name only on success.
    EXPECT_EQ(Out(out), c.status == 0 ? "a.txt" : "<null>");
    // Even when the save fails the file entry is consumed, so result is empty in every case.
    EXPECT_TRUE(control.state().result.IsEmpty());
    EXPECT_EQ(Listing("out"), c.out_folder);
    EXPECT_EQ(Listing(""), c.top_folder);
    EXPECT_TRUE(Transcript().empty());  // never a dialog in silent mode
  }
  // An existing file is replaced without asking.
  Settings("\"stubPath\"=\"" + Path("out/") + "\"\n");
  // An older file with the same name is overwritten with the entry's content.
  Put("out/a.txt", "old");
  Control& control = Start();
  control.SetSilentMode(1);
  control.state().result = ByteBuf(
      "00000000"
      "00000023"
      "00000015"
      "00000005a.txthi");
  Bstr out;
  EXPECT_EQ(control.SaveResultFile(out), 0);
  EXPECT_EQ(Get("out/a.txt"), "hi");
}

// A received record names its file; that name must not pick the folder.
TEST_F(FormMethodsTest, ReceivedNamesNeverLeaveTheFolder) {
  // For each stored name, `saved` is the single file expected in the target folder. An empty
  // `saved` means the save fails with -1 and nothing is written, in both silent and dialog modes.
  const struct {
    const char* label;
    std::string name;   // code page 936, as it stands in the record
    std::string saved;  // the file written into out/ (UTF-8), empty when the save fails
  } cases[] = {
      {"parent folders", "../../x", "x"},
      {"backslashes", "..\\..\\y", "y"},
      {"absolute path", "/etc/passwd", "passwd"},
      {"mixed", "a/b\\c.txt", "c.txt"},
      {"double-byte character ending in 0x5C", Gbk("乗.txt"), "乗.txt"},
      {"dot dot", "..", ""},
      {"dot", "sub/.", ""},
      {"ends with a separator", "sub/", ""},
      {"only a backslash", "\\", ""},
      {"zero byte cuts the name", std::string("ok.txt\0/../../z", 15), "ok.txt"},
  };
  // Silent mode builds the path from stubPath. Dialog mode suggests the name and the script
  // answers with a path in the same folder.
  for (bool silent : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (silent ? " (silent)" : " (dialog)"));
      // ../../x from deep/er/out/ would be deep/x.
      std::filesystem::remove_all(dir_ / "deep");
      std::filesystem::create_directories(dir_ / "deep/er/out");
      Settings("\"stubPath\"=\"" + Path("deep/er/out/") + "\"\n");
      // No answer is scripted for names that must fail, since the dialog must never be shown for
      // them.
      const std::string answers =
          silent || c.saved.empty() ? "" : "{\"save\":\"" + Path("deep/er/out/") + c.saved + "\"}";
      Control& control = Start(answers);
      control.SetSilentMode(silent ? 1 : 0);
      // E = 8 + name + content; G = 8 + E.
      const std::string digits = [&] {
        char buffer[32];
        // For "../../x", n = 7: N = 7, E = 8 + 7 + 2 = 17, G = 8 + 17 = 25.
        std::snprintf(buffer, sizeof buffer, "%08zu%08zu%08zu", 16 + c.name.size() + 2,
                      8 + c.name.size() + 2, c.name.size());
        return std::string(buffer);
      }();
      // F is 0, so the record holds only this one file with content "hi".
      control.state().result = ByteBuf("00000000" + digits + c.name + "hi");
      Bstr out;
      const int32_t status = control.SaveResultFile(out);
      // Failures also leave the transcript empty and the target folder empty.
      if (c.saved.empty()) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(Code(), -1);
        EXPECT_EQ(Text(), "保存文件失败");
        EXPECT_TRUE(Transcript().empty());  // no dialog proposes such a name
        EXPECT_TRUE(Listing("deep/er/out").empty());
      } else {
        EXPECT_EQ(status, 0) << Text();
        EXPECT_EQ(Listing("deep/er/out"), std::vector<std::string>{c.saved});
        if (!silent) {
          ASSERT_EQ(Transcript().size(), 1u);
          // The dialog suggests the reduced name, not the raw one.
          EXPECT_NE(Transcript()[0].find("\"suggested\":\"" + c.saved + "\""), std::string::npos)
              << Transcript()[0];
        }
      }
      // Nothing was written outside the folder.
      EXPECT_EQ(Listing(""), (std::vector<std::string>{"CtlSettings.reg", "deep", "in", "out"}));
      // No file appears beside the test folder's known entries or in the folders between it and
      // `out/`.
      EXPECT_EQ(Listing("deep"), std::vector<std::string>{"er"});
      EXPECT_EQ(Listing("deep/er"), std::vector<std::string>{"out"});
    }
  }
}

// Builds a source record with two fields and two files, copies it into result, then takes
// everything back in the record's order. The first file is saved silently and the second through
// the dialog.
TEST_F(FormMethodsTest, RoundTripThroughSourceAndResult) {
  Put("in/a.txt", "first file");
  Put("in/b.bin", std::string("\0\x01\x02", 3));
  // Answers are used in order: the open answer serves the second `AddSourceFile`, the save answer
  // serves the non-silent save.
  Control& control =
      Start("{\"open\":\"" + Path("in/b.bin") + "\"}\n{\"save\":\"" + Path("out/b.bin") + "\"}\n");
  ASSERT_EQ(control.AddSourceField(Bstr::FromUtf8("名字")), 0);
  ASSERT_EQ(control.AddSourceFile(Bstr::FromUtf8(Path("in/a.txt"))), 0);
  ASSERT_EQ(control.AddSourceField(Bstr::FromUtf8("second")), 0);
  ASSERT_EQ(control.AddSourceFile(Bstr()), 0);  // from the open dialog
  // Result is a byte copy of source, since the control's own exchange is not part of this test.
  control.state().result = ByteBuf(std::string(control.state().source.View()));

  Bstr out;
  ASSERT_EQ(control.TakeResultField(out), 0);
  EXPECT_EQ(Out(out), "名字");
  Settings("\"stubPath\"=\"" + Path("out/") + "\"\n");
  // The silent save uses no scripted answer, so the save answer is left for `b.bin`.
  control.SetSilentMode(1);
  ASSERT_EQ(control.SaveResultFile(out), 0);
  EXPECT_EQ(Out(out), "a.txt");
  control.SetSilentMode(0);
  ASSERT_EQ(control.SaveResultFile(out), 0);
  EXPECT_EQ(Out(out), "b.bin");
  ASSERT_EQ(control.TakeResultField(out), 0);
  EXPECT_EQ(Out(out), "second");
  EXPECT_TRUE(control.state().result.IsEmpty());
  EXPECT_EQ(Get("out/a.txt"), "first file");
  EXPECT_EQ(Get("out/b.bin"), std::string("\0\x01\x02", 3));
  // Both scripted answers were used, so each dialog was shown exactly once.
  EXPECT_EQ(ui_->answers_left(), 0u);
}

}  // namespace
}  // namespace tallowmark::forms
