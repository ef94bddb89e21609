// The record methods called one entry at a time, against a plain model that
// reads and writes the whole record at every call: the bytes left in
// `source` and `result`, the return values, codes and out-parameters must
// be the same after every step, whatever else changes the buffers between
// the calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "control/control.h"
#include "control/errors.h"
#include "forms/form_record.h"
#include "text/cp936.h"
#include "ui/scripted_ui.h"

namespace tallowmark::forms {
namespace {

// Model: the record methods as whole-record reads and writes.
struct Model {
  std::string source;
  std::string result;

  struct Outcome {
    int32_t status = 0;
    std::optional<int32_t> code;  // nullopt: errorCode kept
    std::optional<std::string> out;
  };

  FormRecord SourceRecord() const {
    FormRecord record;
    if (!source.empty() && FormRead(record, source) != form_status::kOk) record.Reset();
    return record;
  }

  Outcome Write(FormRecord& record, std::string& target) {
    std::string bytes;
    const int32_t status = FormWrite(record, &bytes);
    if (status != form_status::kOk) return {1, status, std::nullopt};
    target = std::move(bytes);
    return {};
  }

  Outcome AddField(std::string_view gbk) {
    FormRecord record = SourceRecord();
    if (gbk.empty()) return {1, code::kNoSourceData, std::nullopt};
    const int32_t status = FormAddField(record, gbk);
    if (status != form_status::kOk) return {1, status, std::nullopt};
    return Write(record, source);
  }

  Outcome AddFile(std::string_view name, std::string_view content) {
    FormRecord record = SourceRecord();
    const int32_t status = FormAddFile(record, name, content);
    if (status != form_status::kOk) return {1, status, std::nullopt};
    return Write(record, source);
  }

  // Take: the first field (files: false) or file (true) out of `result`.
  Outcome Take(bool file, std::string* content = nullptr) {
    if (result.empty()) return {1, std::nullopt, std::nullopt};
    FormRecord received;
    if (FormRead(received, result) != form_status::kOk) return {1, std::nullopt, std::nullopt};
    FormRecord rest;
    std::optional<std::string> taken;
    for (int32_t i = 0; i < FormFieldCount(received); ++i) {
      std::string_view field;
      EXPECT_EQ(FormGetField(received, i, &field), 0);
      if (!file && i == 0) {
        taken = std::string(field);
      } else {
        EXPECT_EQ(FormAddField(rest, field), 0);
      }
    }
    for (int32_t i = 0; i < FormFileCount(received); ++i) {
      std::string_view name, data;
      EXPECT_EQ(FormGetFile(received, i, &name, &data), 0);
      if (file && i == 0) {
        taken = std::string(name);
        if (content != nullptr) *content = std::string(data);
      } else {
        EXPECT_EQ(FormAddFile(rest, name, data), 0);
      }
    }
    Outcome written = Write(rest, result);
    if (written.status != 0) return written;
    return {0, 0, taken};
  }
};

std::string Number(std::size_t value) {
  std::string digits = std::to_string(value);
  return std::string(8 - digits.size(), '0') + digits;
}

std::string Utf8OfGbk(std::string_view gbk) { return MbToWide(gbk).ToUtf8(); }

// Steps runs the same calls on a control and on the model.
class FormStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tallowmark-form-steps-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "in");
    std::filesystem::create_directories(dir_ / "out");
    const std::filesystem::path settings = dir_ / "CtlSettings.reg";
    std::ofstream(settings) << "\"stubPath\"=\"" << (dir_ / "out").string() << "/\"\n";
    std::string error;
    std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText("", error);
    ASSERT_TRUE(ui.has_value()) << error;
    ui_ = std::make_unique<ui::ScriptedUi>(std::move(*ui));
    control_ = std::make_unique<Control>(*ui_, settings);
    control_->SetSilentMode(1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Check(const Model::Outcome& expected, int32_t status, int32_t code_before,
             const std::optional<std::string>& out) {
    EXPECT_EQ(status, expected.status);
    EXPECT_EQ(control_->state().errorCode, expected.code.value_or(code_before));
    EXPECT_EQ(out, expected.out);
    ASSERT_EQ(control_->state().source.View(), model_.source);
    ASSERT_EQ(control_->state().result.View(), model_.result);
  }

  void AddField(std::string_view utf8) {
    SCOPED_TRACE("AddSourceField " + std::string(utf8));
    const int32_t before = control_->state().errorCode;
    const int32_t status = control_->AddSourceField(Bstr::FromUtf8(utf8));
    Check(model_.AddField(GbkFromUtf8(utf8)), status, before, std::nullopt);
  }

  void AddFile(const std::string& name, const std::string& content) {
    SCOPED_TRACE("AddSourceFile " + name);
    std::ofstream((dir_ / "in" / name), std::ios::binary | std::ios::trunc) << content;
    const int32_t before = control_->state().errorCode;
    const int32_t status = control_->AddSourceFile(Bstr::FromUtf8((dir_ / "in" / name).string()));
    Check(model_.AddFile(name, content), status, before, std::nullopt);
  }

  void TakeField() {
    SCOPED_TRACE("TakeResultField");
    const int32_t before = control_->state().errorCode;
    Bstr out = Bstr::FromUtf8("stale");
    const int32_t status = control_->TakeResultField(out);
    Model::Outcome expected = model_.Take(false);
    if (expected.out) expected.out = Utf8OfGbk(*expected.out);
    Check(expected, status, before, out.IsNull() ? std::nullopt : std::optional(out.ToUtf8()));
  }

  void TakeFile() {
    SCOPED_TRACE("SaveResultFile");
    const int32_t before = control_->state().errorCode;
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    Bstr out = Bstr::FromUtf8("stale");
    const int32_t status = control_->SaveResultFile(out);
    std::string content;
    Model::Outcome expected = model_.Take(true, &content);
    if (expected.out) {
      const std::string name = *expected.out;
      expected.out = Utf8OfGbk(name);
      std::ifstream in(dir_ / "out" / name, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    }
    Check(expected, status, before, out.IsNull() ? std::nullopt : std::optional(out.ToUtf8()));
  }

  // What other methods and the host do to the buffers between the calls.
  void SetSource(const std::string& text) {
    SCOPED_TRACE("SetSourceText " + text);
    ASSERT_EQ(control_->SetSourceText(Bstr::FromUtf8(text)), 0);
    model_.source = GbkFromUtf8(text);
  }
  void SetResult(const std::string& bytes) {
    control_->state().result = ByteBuf(bytes);
    model_.result = bytes;
  }
  void SourceToResult() { SetResult(std::string(control_->state().source.View())); }
  void ChangeResultInPlace(const std::string& bytes) {
    control_->state().result.Storage() = bytes;
    model_.result = bytes;
  }

  std::filesystem::path dir_;
  std::unique_ptr<ui::ScriptedUi> ui_;
  std::unique_ptr<Control> control_;
  Model model_;
};

// Buffers replaced between calls by ones of the same length and a different
// layout: a position kept across the change would land in the wrong place.
TEST_F(FormStepsTest, ChangesBetweenCallsAreSeen) {
  // Fields "ab" and "cd": 36 bytes, F = 20, G = 0.
  const std::string two_fields =
      "00000020"
      "00000002ab"
      "00000002cd"
      "00000000";
  // One file "n" holding "xyz": 36 bytes too, F = 0, G = 20.
  const std::string one_file =
      "00000000"
      "00000020"
      "00000012"
      "00000001"
      "nxyz";
  ASSERT_EQ(two_fields.size(), one_file.size());

  // Both fields go through AddSourceField as UTF-8; the model receives the same text in code page
  // 936.
  AddField("ab");
  AddField("cd");
  // The control's writer must produce exactly the 36-byte layout spelled out above, since that
  // layout is reused below as a replacement of equal length.
  ASSERT_EQ(control_->state().source.View(), two_fields);
  SetSource(one_file);
  // The add reads the one-file record now in source, not the two-field one it built before.
  AddField("ef");
  AddFile("f.bin", "file");
  // This source does not read as a record, so the next add starts a fresh record on both sides.
  SetSource("not a record at all");
  AddField("gh");
  SetSource(two_fields);
  AddFile("g.bin", std::string("\0\1\2", 3));
  AddField("ij");

  SourceToResult();
  // Result now holds fields ab, cd and ij and the file g.bin; this take removes ab and rewrites
  // the rest.
  TakeField();
  SetResult(one_file);
  TakeField();  // none: null, result as it was
  TakeFile();
  TakeFile();  // empty now
  SetResult(two_fields);
  TakeFile();  // none
  TakeField();
  // The buffer stays the same object but gets new bytes; the next take must read the one-file
  // record, not the shorter one left by the previous take.
  ChangeResultInPlace(one_file);
  TakeFile();
  // A result that does not read as a record: both takes fail, keep errorCode and leave result as
  // it is.
  SetResult("garbage that is no record");
  TakeField();
  TakeFile();
  SourceToResult();
  TakeFile();
  ChangeResultInPlace(two_fields);
  TakeField();
  TakeField();
  TakeField();  // empty
}

// Received records that read as records but are not laid out as the writer
// lays them out, next to ones that are: each is taken apart like the model.
TEST_F(FormStepsTest, ReceivedRecordsOfEveryShape) {
  // Each shape is taken apart from result in two orders and then used as source for one add of
  // each kind.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"writer's layout",
       "00000021"
       "00000003abc"
       "00000002de"
       "00000023"
       "00000015"
       "00000005a.txthi"},
      {"bytes after the end",
       "00000011"
       "00000003abc"
       "00000000"
       "trailing"},
      {"no G after the fields",
       "00000011"
       "00000003abc"},
      {"F larger than the fields",
       "00000030"
       "00000003abc"
       "00000002de"
       "00000000"},
      {"F smaller than the fields",
       "00000005"
       "00000003abc"
       "00000002de"
       "00000000"},
      {"G larger than the files",
       "00000000"
       "00000040"
       "00000015"
       "00000005a.txthi"},
      {"a zero length ends the fields",
       "00000021"
       "00000003abc"
       "00000000"
       "de"
       "00000000"},
      {"file without content",
       "00000000"
       "00000021"
       "00000013"
       "00000005a.txt"},
      {"name longer than the entry",
       "00000000"
       "00000023"
       "00000015"
       "00000009a.txthi"},
      {"not digits",
       "0000001x"
       "00000003abc"
       "00000000"},
      {"only F and G",
       "00000000"
       "00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One order starts with a field take and the other with a file take, so each entry kind is
    // taken both before and after the other kind.
    for (const char* order : {"ttsts", "sttst"}) {
      SetResult(c.bytes);
      // Stops at the first fatal mismatch, since Check's ASSERTs return only from Check itself.
      for (const char* step = order; *step != 0 && !HasFatalFailure(); ++step) {
        if (*step == 't') {
          TakeField();
        } else {
          TakeFile();
        }
      }
    }
    // The same bytes as source: the add either extends what they read as or starts a fresh record,
    // as the model does.
    SetSource(c.bytes);
    AddField("x");
    SetSource(c.bytes);
    AddFile("y.bin", "y");
  }
}

TEST_F(FormStepsTest, BuildAndTakeApartStepByStep) {
  const struct {
    const char* name;
    std::vector<std::string> steps;  // f:<text> p:<file> t (field) s (file) c (source to result)
  } cases[] = {
      {"fields only", {"f:a", "f:中文", "f:ccc", "c", "t", "t", "t", "t"}},
      {"files only", {"p:a.txt", "p:b.txt", "c", "s", "s", "s"}},
      {"fields then files",
       {"f:a", "f:b", "p:x.txt", "p:y.txt", "c", "s", "t", "s", "t", "t", "s"}},
      {"mixed order", {"p:x.txt", "f:a", "p:y.txt", "f:b", "f:c", "c", "t", "s", "t", "s", "t"}},
      {"take before any record", {"t", "s", "f:a", "t", "c", "t", "t"}},
      {"files before fields taken", {"f:a", "f:b", "p:x.txt", "c", "s", "s", "t", "t", "t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only source is cleared for each case; result keeps what the previous case left, so early
    // takes in a case read those bytes.
    control_->state().source.Clear();
    model_.source.clear();
    for (const std::string& step : c.steps) {
      if (step.starts_with("f:")) {
        AddField(step.substr(2));
      } else if (step.starts_with("p:")) {
        AddFile(step.substr(2), "content of " + step.substr(2));
      } else if (step == "t") {
        TakeField();
      } else if (step == "s") {
        TakeFile();
      } else {
        SourceToResult();
      }
      // A fatal failure ends the whole test, not just the current case.
      if (HasFatalFailure()) return;
    }
  }
}

// A long random walk through every step and every change.
TEST_F(FormStepsTest, RandomSequencesMatchTheWholeRecordModel) {
  // A fixed seed, so a failing walk replays the same steps.
  std::mt19937 random(20261213);
  // Returns a value in 0..n-1.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto text = [&](int max_length) {
    // The text is 1 to max_length lowercase letters, never empty.
    std::string s(static_cast<std::size_t>(1 + pick(max_length)), 'a');
    for (char& ch : s) ch = static_cast<char>('a' + pick(26));
    return s;
  };
  for (int i = 0; i < 3000 && !HasFatalFailure(); ++i) {
    // Out of 100: 30 add a field, 8 add a file, 22 take a field, 12 take a file, 8 copy source to
    // result, and 4 for each of the five buffer changes.
    const int step = pick(100);
    if (step < 30) {
      AddField(text(12));
    } else if (step < 38) {
      std::string content = text(40);
      // Content has at least one character, so one byte at a random position becomes NUL; file
      // content must travel as bytes, not as a C string.
      content[static_cast<std::size_t>(pick(static_cast<int>(content.size())))] = '\0';
      AddFile(text(6) + ".bin", content);
    } else if (step < 60) {
      TakeField();
    } else if (step < 72) {
      TakeFile();
    } else if (step < 80) {
      SourceToResult();
    } else if (step < 84) {
      // A record of the same length as the one in source, laid out anew:
      // one file and no fields.
      const std::size_t length = control_->state().source.View().size();
      // Worked for length 36: G = 20, entry length 12, name length 1, name "n" and 3 content
      // bytes, 8+8+8+8+1+3 = 36. Requiring at least 34 keeps length - 33 from wrapping and leaves
      // at least one content byte.
      if (length >= 34) {
        SetSource("00000000" + Number(length - 16) + Number(length - 24) + Number(1) + "n" +
                  std::string(length - 33, 'z'));
      }
    } else if (step < 88) {
      // Random letters are set as source text.
      SetSource(text(30));
    } else if (step < 92) {
      SetResult(text(20));
    } else if (step < 96) {
      // Clears both sides directly, without a control method.
      control_->state().source.Clear();
      model_.source.clear();
    } else {
      // The contents stay equal while the result buffer's storage is reassigned with a copy of its
      // own bytes.
      ChangeResultInPlace(std::string(control_->state().result.View()));
    }
  }
}

}  // namespace
}  // namespace tallowmark::forms
