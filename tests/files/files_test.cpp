/*
 * Tests the file helpers. ReadFileWithDialog and SaveFileWithDialog either use a given path or ask
 * the user interface for one, while SavePlaintextWithDialog always asks. LookupStubPath reads a
 * folder from a settings file. A ScriptedUi replays scripted dialog answers and records each
 * request as a JSON line, so each test checks both the result and what was asked. Paths are handed
 * over in code page 936, so UTF-8 names go through GbkFromUtf8. Each test runs in its own
 * temporary folder, named after the process and the test, which is emptied before and after the
 * test.
 */
#include "files/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "text/cp936.h"
#include "ui/scripted_ui.h"

namespace tallowmark::files {
namespace {

using ui::ScriptedUi;

// A script that fails to parse is reported as a test failure, and an empty interface is returned
// so the test can still run.
ScriptedUi Answers(std::string_view lines) {
  std::string error;
  std::optional<ScriptedUi> ui = ScriptedUi::FromText(lines, error);
  EXPECT_TRUE(ui.has_value()) << error;
  return ui ? std::move(*ui) : ScriptedUi({}, ui::UiTranscript());
}

// The view covers every byte of the text, including embedded zeros, because string_view carries
// its own size.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tallowmark-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is removed first, in case an earlier run with the same process id and test name
    // left files behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Path: a path under the test folder, UTF-8, as the operating system sees it.
  std::string Path(std::string_view name) const { return (dir_ / name).string(); }
  void Put(std::string_view name, std::string_view content) const {
    // The file is written in binary mode and truncated, so zero and high bytes land as written and
    // no earlier content remains.
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << content;
  }
  std::string Get(std::string_view name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
};

// A successful read returns 0 and gives the last path component as the name. An empty file, a path
// with no folder, a missing file, a folder with or without a trailing slash, a named pipe and an
// embedded zero all return -1. On each failure the stale name and data are cleared.
TEST_F(FilesTest, ReadByPath) {
  Put("data.bin", std::string("ab\0cd\xff", 6));
  Put("empty.bin", "");
  Put("数据.txt", "x");
  // Opening a named pipe for reading usually blocks until a writer appears, so this row would hang
  // if the helper waited on it.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  const struct {
    const char* label;
    std::string path;  // code page 936
    int32_t status;
    std::string name;
    std::string data;
  } cases[] = {
      {"whole file", Path("data.bin"), 0, "data.bin", std::string("ab\0cd\xff", 6)},
      {"name in code page 936", GbkFromUtf8(Path("数据.txt")), 0, GbkFromUtf8("数据.txt"), "x"},
      {"empty file", Path("empty.bin"), -1, "", ""},
      {"no folder", "data.bin", -1, "", ""},
      {"missing", Path("absent.bin"), -1, "", ""},
      {"a folder", dir_.string() + "/", -1, "", ""},
      {"a folder without slash", dir_.string(), -1, "", ""},
      {"named pipe is not waited on", Path("pipe"), -1, "", ""},
      {"zero byte in the path", Path("data.bin") + std::string("\0x", 2), -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedUi ui = Answers("");
    FileReadResult out{"stale", "stale"};
    EXPECT_EQ(ReadFileWithDialog(&out, ui, "t", "*.*", c.path), c.status);
    EXPECT_EQ(out.name, c.name);
    EXPECT_EQ(out.data, c.data);
    EXPECT_TRUE(ui.transcript().empty());  // a path never shows the dialog
  }
  ScriptedUi ui = Answers("");
  // A null result pointer fails with -10001 before anything is read.
  EXPECT_EQ(ReadFileWithDialog(nullptr, ui, "t", "*.*", Path("data.bin")), -10001);
}

// A chosen file is read and its name returned. A cancel, or no scripted answer at all, gives -2. A
// dialog error, or choosing an empty file, gives -1. Every case records exactly one open request.
TEST_F(FilesTest, ReadWithTheOpenDialog) {
  Put("a.txt", "hello");
  Put("empty.bin", "");
  const struct {
    const char* label;
    std::string answer;
    int32_t status;
    std::string name;
  } cases[] = {
      {"chosen", "{\"open\":\"" + Path("a.txt") + "\"}", 0, "a.txt"},
      {"cancelled", "{\"open\":\"cancel\"}", -2, ""},
      {"no answer is a cancel", "", -2, ""},
      {"dialog failed", "{\"open\":\"error\"}", -1, ""},
      {"empty file chosen", "{\"open\":\"" + Path("empty.bin") + "\"}", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedUi ui = Answers(c.answer);
    FileReadResult out;
    // The title is passed in code page 936, and the transcript below shows it in UTF-8.
    EXPECT_EQ(ReadFileWithDialog(&out, ui, GbkFromUtf8("选择文件"), "*.*", std::nullopt), c.status);
    EXPECT_EQ(out.name, c.name);
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_NE(
        ui.transcript()[0].find(R"({"kind":"open","title":"选择文件","filter":"*.*","answer":)"),
        std::string::npos)
        << ui.transcript()[0];
  }
}

// Saving to a given path replaces the file without a dialog and keeps its 0640 permissions. A bare
// name, a missing folder, a path ending in a slash, and a folder each return -1.
TEST_F(FilesTest, SaveByPathReplacesWithoutAsking) {
  Put("out.txt", "old content that is longer");
  ::chmod(Path("out.txt").c_str(), 0640);
  ScriptedUi ui = Answers("");
  EXPECT_EQ(SaveFileWithDialog(ui, "t", "*.*", "x", Bytes("new"), Path("out.txt")), 0);
  EXPECT_EQ(Get("out.txt"), "new");
  struct stat info {};
  ASSERT_EQ(::stat(Path("out.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // the replaced file keeps its permissions
  EXPECT_TRUE(ui.transcript().empty());
  // Zero bytes and high bytes are written as they are.
  EXPECT_EQ(
      SaveFileWithDialog(ui, "t", "*.*", "x", Bytes(std::string_view("\0\xff", 2)), Path("bin")),
      0);
  EXPECT_EQ(Get("bin"), std::string("\0\xff", 2));

  EXPECT_EQ(SaveFileWithDialog(ui, "t", "*.*", "x", Bytes("n"), std::string_view("bare.txt")), -1);
  EXPECT_EQ(SaveFileWithDialog(ui, "t", "*.*", "x", Bytes("n"), Path("no-dir/a.txt")), -1);
  // dir_ / "" ends in a separator, so this path names the test folder and no file.
  EXPECT_EQ(SaveFileWithDialog(ui, "t", "*.*", "x", Bytes("n"), Path("")), -1);  // ends with '/'
  std::filesystem::create_directory(dir_ / "sub");
  EXPECT_EQ(SaveFileWithDialog(ui, "t", "*.*", "x", Bytes("n"), Path("sub")), -1);  // a folder
  // No temporary file is left behind, whatever happened.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"bin", "out.txt", "sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "sub"));
}

// Unlike reading, a cancelled save gives -1, not -2. A cancel, no answer, a dialog error and a
// missing folder all return -1 and create nothing.
TEST_F(FilesTest, SaveWithTheDialog) {
  const struct {
    const char* label;
    std::string answer;
    int32_t status;
    bool written;
  } cases[] = {
      {"chosen", "{\"save\":\"" + Path("a.txt") + "\"}", 0, true},
      {"cancelled", "{\"save\":\"cancel\"}", -1, false},
      {"no answer", "", -1, false},
      {"dialog failed", "{\"save\":\"error\"}", -1, false},
      {"folder missing", "{\"save\":\"" + Path("none/a.txt") + "\"}", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir_ / "a.txt");
    ScriptedUi ui = Answers(c.answer);
    EXPECT_EQ(
        SaveFileWithDialog(ui, GbkFromUtf8("保存文件"), "*.*", "a.txt", Bytes("hi"), std::nullopt),
        c.status);
    EXPECT_EQ(std::filesystem::exists(dir_ / "a.txt"), c.written);
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_NE(
        ui.transcript()[0].find(
            R"({"kind":"save","title":"保存文件","filter":"*.*","suggested":"a.txt","answer":)"),
        std::string::npos)
        << ui.transcript()[0];
  }
  // A suggestion the dialog cannot hold is not offered.
  ScriptedUi ui = Answers("");
  // A 1024-character suggestion is replaced by an empty one in the request. The call still returns
  // -1 because the script gives no answer.
  EXPECT_EQ(SaveFileWithDialog(ui, "t", "*.*", std::string(1024, 'n'), Bytes("hi"), std::nullopt),
            -1);
  EXPECT_NE(ui.transcript()[0].find(R"("suggested":"")"), std::string::npos);
}

// The outcome is an enum whose failures have fixed texts, and success has an empty text. The
// dialog always has the same title and an empty suggestion. The last row's answer is exactly 260
// characters, a '/' followed by 259, and it comes back as a dialog failure.
TEST_F(FilesTest, SavePlaintext) {
  const struct {
    const char* label;
    std::string answer;
    PlaintextSave outcome;
    std::string_view text;
  } cases[] = {
      {"saved", "{\"save\":\"" + Path("plain.txt") + "\"}", PlaintextSave::kSaved, ""},
      {"cancelled", "{\"save\":\"cancel\"}", PlaintextSave::kCancelled, ""},
      {"dialog failed", "{\"save\":\"error\"}", PlaintextSave::kDialogFailed,
       "无法打开文件对话框！"},
      {"not creatable", "{\"save\":\"" + Path("none/p.txt") + "\"}",
       PlaintextSave::kFileNotCreatable, "无法打开该文件！"},
      // The plaintext dialog's buffer is 260 bytes.
      {"path too long for the dialog", "{\"save\":\"/" + std::string(259, 'p') + "\"}",
       PlaintextSave::kDialogFailed, "无法打开文件对话框！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir_ / "plain.txt");
    ScriptedUi ui = Answers(c.answer);
    const PlaintextSave outcome = SavePlaintextWithDialog(ui, Bytes("plain"));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(PlaintextSaveFailureText(outcome), c.text);
    EXPECT_EQ(std::filesystem::exists(dir_ / "plain.txt"), c.outcome == PlaintextSave::kSaved);
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_NE(ui.transcript()[0].find(
                  R"({"kind":"save","title":"验证通过，保存明文","filter":"*.*","suggested":"")"),
              std::string::npos)
        << ui.transcript()[0];
  }
  // Each row removes plain.txt first and the last row creates nothing, so reading the now-missing
  // file gives an empty string.
  EXPECT_EQ(Get("plain.txt"), "");
}

// A missing settings file fails with -10006 and kTextNoSettingsKey. A missing value or one that is
// not a string fails with kTextNoStubPath. A string value returns code 0 and the folder, converted
// from UTF-8 to code page 936.
TEST_F(FilesTest, StubPathLookup) {
  const struct {
    const char* label;
    std::optional<std::string> settings;
    int32_t code;
    std::string_view text;
    std::string folder;  // code page 936
  } cases[] = {
      {"no settings file", std::nullopt, -10006, kTextNoSettingsKey, ""},
      {"no value", "\"maxsize\"=dword:00000001\n", -10006, kTextNoStubPath, ""},
      {"value not a string", "\"stubPath\"=dword:00000001\n", -10006, kTextNoStubPath, ""},
      {"folder", "\"stubPath\"=\"/srv/in/\"\n", 0, "", "/srv/in/"},
      {"folder in UTF-8 comes back in code page 936", "\"stubPath\"=\"/srv/收件/\"\n", 0, "",
       GbkFromUtf8("/srv/收件/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::filesystem::path path = dir_ / "CtlSettings.reg";
    std::filesystem::remove(path);
    // The settings file is written only for rows that have content, so the first row sees no file
    // at all.
    if (c.settings) std::ofstream(path) << *c.settings;
    const StubPathLookup lookup = LookupStubPath(path);
    EXPECT_EQ(lookup.code, c.code);
    EXPECT_EQ(lookup.failure_text, c.text);
    EXPECT_EQ(lookup.folder, c.folder);
  }
  // The name is appended without a separator: the folder must end with '/'.
  EXPECT_EQ(SilentSavePath("/out/", "a.txt"), "/out/a.txt");
  // "/out" plus "a.txt" gives "/outa.txt", which is why the stub folder must end in a slash.
  EXPECT_EQ(SilentSavePath("/out", "a.txt"), "/outa.txt");
  EXPECT_EQ(FileNameOf("/tmp/data.bin"), "data.bin");
  // A path with no slash is returned whole as its own file name.
  EXPECT_EQ(FileNameOf("data.bin"), "data.bin");
}

}  // namespace
}  // namespace tallowmark::files
