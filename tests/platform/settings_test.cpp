/*
 * Tests how SettingsFile reads registry-export style text, one quoted name and one value per line.
 * Each test writes the text to a private temporary file, opens it, and then asks for values by
 * name and type. Single lines are checked first, then a whole exported file with header, comments
 * and bad lines. Files that cannot be opened are checked next, then the default path taken from
 * the environment. The last test checks how a Control built on such a file turns "maxsize" into
 * its maximum file size.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "control/control.h"
#include "ui/scripted_ui.h"

namespace tallowmark::platform {
namespace {

// Every test gets its own folder, which is emptied before the test and removed after it.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name go into the folder name, so tests running in parallel or
    // one after another never share a folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("tallowmark-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything an earlier run left behind under the same name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Always writes the same file name and truncates it, so each call replaces the previous content
  // completely.
  std::filesystem::path Write(const std::string& content) {
    const std::filesystem::path path = dir_ / "CtlSettings.reg";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  std::filesystem::path dir_;
};

// A nullopt expectation means that reading the line under that type must give no value.
struct LineCase {
  const char* label;
  std::string line;
  std::optional<uint32_t> dword;    // Dword("v")
  std::optional<std::string> text;  // String("v")
};

TEST_F(SettingsTest, ReadsOneValuePerLine) {
  const LineCase cases[] = {
      {"dword", "\"v\"=dword:00000064", 100, std::nullopt},
      {"dword upper hex", "\"v\"=dword:0000ABCD", 0xabcd, std::nullopt},
      {"dword max", "\"v\"=dword:ffffffff", 0xffffffffu, std::nullopt},
      {"dword crlf", "\"v\"=dword:00000001\r", 1, std::nullopt},
      {"dword seven digits", "\"v\"=dword:0000064", std::nullopt, std::nullopt},
      {"dword nine digits", "\"v\"=dword:000000064", std::nullopt, std::nullopt},
      {"dword not hex", "\"v\"=dword:0000006g", std::nullopt, std::nullopt},
      {"dword trailing text", "\"v\"=dword:00000064 x", std::nullopt, std::nullopt},
      {"dword empty", "\"v\"=dword:", std::nullopt, std::nullopt},
      {"string", "\"v\"=\"/srv/incoming/\"", std::nullopt, "/srv/incoming/"},
      {"string empty", "\"v\"=\"\"", std::nullopt, ""},
      {"string escapes", R"("v"="a\\b\"c")", std::nullopt, "a\\b\"c"},
      {"string utf-8", "\"v\"=\"/srv/收件/\"", std::nullopt, "/srv/收件/"},
      {"string unknown escape", R"("v"="a\nb")", std::nullopt, std::nullopt},
      {"string unterminated", "\"v\"=\"/srv", std::nullopt, std::nullopt},
      {"string backslash at end", "\"v\"=\"/srv\\", std::nullopt, std::nullopt},
      {"string trailing text", "\"v\"=\"a\"b", std::nullopt, std::nullopt},
      {"string with zero byte", std::string("\"v\"=\"a\0b\"", 8), std::nullopt, std::nullopt},
      {"name case", "\"V\"=dword:00000002", 2, std::nullopt},
      {"other name", "\"w\"=dword:00000002", std::nullopt, std::nullopt},
      {"space before =", "\"v\" =dword:00000002", std::nullopt, std::nullopt},
      {"unquoted name", "v=dword:00000002", std::nullopt, std::nullopt},
      {"hex type", "\"v\"=hex:01,02", std::nullopt, std::nullopt},
      {"comment", "; \"v\"=dword:00000002", std::nullopt, std::nullopt},
      {"key header", "[HKEY_LOCAL_MACHINE\\SOFTWARE]", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"lone quote", "\"", std::nullopt, std::nullopt},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Open must succeed even when the only line is bad, so a bad line is skipped rather than
    // failing the whole file.
    std::optional<SettingsFile> settings = SettingsFile::Open(Write(c.line + "\n"));
    ASSERT_TRUE(settings.has_value());
    // Both types are checked for every case, so a dword line must never also read as a string, nor
    // a string line as a dword.
    EXPECT_EQ(settings->Dword("v"), c.dword);
    EXPECT_EQ(settings->String("v"), c.text);
  }
}

TEST_F(SettingsTest, WholeFileWithHeaderCommentsAndBadLines) {
  std::optional<SettingsFile> settings = SettingsFile::Open(
      Write("Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{5D1E7A02}\\CtlSettings]\r\n"
            "; the maximum file size in KiB\r\n"
            "\"maxsize\"=dword:00000064\r\n"
            "\"broken\"=dword:xyz\r\n"
            "\"stubPath\"=\"/srv/incoming/\"\r\n"
            "\"stubPath\"=\"/srv/later/\"\r\n"
            "\"last\"=dword:00000007"));  // no line end
  ASSERT_TRUE(settings.has_value());
  // 0x64 is 100.
  EXPECT_EQ(settings->Dword("maxsize"), 100u);
  // When a name appears twice, the later line wins.
  EXPECT_EQ(settings->String("stubPath"), "/srv/later/");
  // The last line is read even though no line end follows it.
  EXPECT_EQ(settings->Dword("last"), 7u);
  // A malformed value leaves its name unset instead of turning into some default number.
  EXPECT_EQ(settings->Dword("broken"), std::nullopt);
  // A value of another type counts as missing.
  EXPECT_EQ(settings->String("maxsize"), std::nullopt);
  EXPECT_EQ(settings->Dword("stubPath"), std::nullopt);
}

// A missing path, a folder and an oversized file all make Open return nullopt.
TEST_F(SettingsTest, MissingOrUnreadableFileOpensNothing) {
  EXPECT_FALSE(SettingsFile::Open(dir_ / "absent.reg").has_value());
  EXPECT_FALSE(SettingsFile::Open(dir_).has_value());  // a folder
  const std::filesystem::path huge = dir_ / "huge.reg";
  {
    std::ofstream out(huge, std::ios::binary);
    const std::string block(64 * 1024, ';');
    // 32 blocks of 64 KiB make 2 MiB, and a file that size is refused even though every byte is a
    // comment.
    for (int i = 0; i < 32; ++i) out << block;  // 2 MiB of comment
  }
  EXPECT_FALSE(SettingsFile::Open(huge).has_value());
}

TEST(SettingsDefaultPath, FollowsTheEnvironment) {
  // The value is copied into a string right away, because the pointer getenv returns may not
  // survive the later setenv and unsetenv calls.
  const char* saved = std::getenv("TALLOWMARK_SETTINGS");
  const std::string kept = saved ? saved : "";
  ::setenv("TALLOWMARK_SETTINGS", "/tmp/x.reg", 1);
  EXPECT_EQ(SettingsFile::DefaultPath(), "/tmp/x.reg");
  ::unsetenv("TALLOWMARK_SETTINGS");
  // Without the variable, the default falls back to the fixed path under /etc.
  EXPECT_EQ(SettingsFile::DefaultPath(), "/etc/tallowmark/CtlSettings.reg");
  // The variable is restored only if it was set before, so an unset variable stays unset.
  if (saved) ::setenv("TALLOWMARK_SETTINGS", kept.c_str(), 1);
}

// "maxsize" is in KiB and gets multiplied by 1024. For example 0x2700 = 9984 KiB gives 10,223,616
// bytes, while 20000 KiB gives the cap of 10,240,000. Zero stays zero.
TEST_F(SettingsTest, MaxsizeSetsTheControlsMaximumFileSize) {
  const struct {
    const char* label;
    std::optional<std::string> file;  // nullopt: no settings file
    int32_t expected;
  } cases[] = {
      {"100 KiB", "\"maxsize\"=dword:00000064\n", 102'400},
      {"10000 KiB is above the cap", "\"maxsize\"=dword:00002710\n", 10'240'000},
      {"20000 KiB", "\"maxsize\"=dword:00004e20\n", 10'240'000},
      {"9984 KiB, just below the cap", "\"maxsize\"=dword:00002700\n", 0x2700 * 1024},
      {"zero", "\"maxsize\"=dword:00000000\n", 0},
      {"string instead of dword", "\"maxsize\"=\"100\"\n", 10'240'000},
      {"no maxsize value", "\"stubPath\"=\"/srv/\"\n", 10'240'000},
      {"no settings file", std::nullopt, 10'240'000},
      // The product wraps in 32 bits: 0x00200000 KiB * 1024 = 2^31, negative.
      {"product wraps negative", "\"maxsize\"=dword:00200000\n", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // For the "no settings file" case the Control is pointed at a path that does not exist.
    const std::filesystem::path path = c.file ? Write(*c.file) : dir_ / "absent.reg";
    // The scripted UI has an empty script, since reading the size asks nothing.
    ui::ScriptedUi ui({}, ui::UiTranscript());
    Control control(ui, path);
    // Starting at -1 shows that GetMaxFileSize really wrote the value.
    int32_t size = -1;
    EXPECT_EQ(control.GetMaxFileSize(size), 0);
    EXPECT_EQ(size, c.expected);
  }
}

}  // namespace
}  // namespace tallowmark::platform
