/*
 * Tests the form record codec directly: adding fields and files, writing them to bytes, and
 * reading bytes back. A record is an eight-digit F with the byte length of its field entries, each
 * entry an eight-digit length and its bytes. Then comes an eight-digit G with the length of its
 * file entries, each an eight-digit E, an eight-digit name length, the name and the content.
 * Writes are checked against exact bytes and read back. Reads of malformed, truncated and
 * over-long input are checked for status and for leaving the record empty on failure.
 */
#include "forms/form_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tallowmark::forms {
namespace {

// Defaulted equality lets whole lists of read-back files be compared at once.
struct File {
  std::string name;
  std::string content;
  friend bool operator==(const File&, const File&) = default;
};

// Each add is expected to succeed, so the inputs given here must be non-empty.
FormRecord Make(const std::vector<std::string>& fields, const std::vector<File>& files) {
  FormRecord record;
  for (const std::string& field : fields) EXPECT_EQ(FormAddField(record, field), 0);
  for (const File& file : files) EXPECT_EQ(FormAddFile(record, file.name, file.content), 0);
  return record;
}

// Reads the fields back by index, from 0 up to the count.
std::vector<std::string> Fields(const FormRecord& record) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < FormFieldCount(record); ++i) {
    std::string_view field;
    EXPECT_EQ(FormGetField(record, i, &field), 0);
    out.emplace_back(field);
  }
  return out;
}

std::vector<File> Files(const FormRecord& record) {
  std::vector<File> out;
  for (int32_t i = 0; i < FormFileCount(record); ++i) {
    std::string_view name, content;
    EXPECT_EQ(FormGetFile(record, i, &name, &content), 0);
    out.push_back({std::string(name), std::string(content)});
  }
  return out;
}

std::string Written(const FormRecord& record) {
  // "unchanged" is the starting value, so a write that leaves `out` alone would show up in
  // comparisons.
  std::string out = "unchanged";
  EXPECT_EQ(FormWrite(record, &out), 0);
  return out;
}

// In the last case, "名" is 3 UTF-8 bytes, since files are taken as raw bytes: E values are 8 + 1 +
// 1 = 10 and 8 + 3 + 2 = 13, so G = 18 + 21 = 39. Fields give F = 9 + 10 = 19.
TEST(FormWrite, ByteLayouts) {
  const struct {
    const char* label;
    std::vector<std::string> fields;
    std::vector<File> files;
    std::string bytes;
  } cases[] = {
      {"nothing", {}, {}, ""},
      {"one field abc",
       {"abc"},
       {},
       "00000011"
       "00000003abc"
       "00000000"},
      {"one file a.txt",
       {},
       {{"a.txt", "hi"}},
       "00000000"
       "00000023"
       "00000015"
       "00000005"
       "a.txt"
       "hi"},
      {"field then file: G follows the last field",
       {"abc"},
       {{"a.txt", "hi"}},
       "00000011"
       "00000003abc"
       "00000023"
       "00000015"
       "00000005a.txthi"},
      {"two of each, binary content",
       {"x", std::string("\0\xff", 2)},
       {{"n", std::string("\0", 1)}, {"名", "yz"}},
       std::string("00000019"
                   "00000001x"
                   "00000002") +
           std::string("\0\xff", 2) +
           "00000039"
           "00000010"
           "00000001n" +
           std::string("\0", 1) +
           "00000013"
           "00000003名yz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FormRecord record = Make(c.fields, c.files);
    const std::string bytes = Written(record);
    EXPECT_EQ(bytes, c.bytes);
    // The reader takes back exactly what the writer wrote.
    FormRecord read;
    // A record with nothing writes zero bytes, and zero bytes do not read as a record.
    if (c.bytes.empty()) {
      EXPECT_EQ(FormRead(read, bytes), -1);  // zero bytes are no record
      continue;
    }
    EXPECT_EQ(FormRead(read, bytes), 0);
    EXPECT_EQ(Fields(read), c.fields);
    EXPECT_EQ(Files(read), c.files);
  }
  // 8 + 11 + 8 = 27 for one field "abc". For one file, 8 + 23 + 8 = 39.
  EXPECT_EQ(std::string("00000011"
                        "00000003abc"
                        "00000000")
                .size(),
            27u);
  EXPECT_EQ(Written(Make({}, {{"a.txt", "hi"}})).size(), 39u);
  // A null output gives -10001.
  EXPECT_EQ(FormWrite(FormRecord(), nullptr), -10001);
}

// Every section length is written in exactly eight digits, so 99,999,999 is the largest. One more
// byte gives -10000 and `out` is left untouched.
TEST(FormWrite, LengthsBeyondEightDigitsAreRefused) {
  const struct {
    const char* label;
    std::size_t field_size;    // one field of this size, when not 0
    std::size_t content_size;  // one file "n" with content of this size, when not 0
    int32_t status;
    const char* leading;  // the record's first sixteen bytes on success
  } cases[] = {
      // F = 8 + L.
      {"largest field section", 99'999'991, 0, 0,
       "99999999"
       "99999991"},
      {"field section of 100,000,000", 99'999'992, 0, -10000, nullptr},
      // E = 8 + 1 + content, G = 8 + E.
      {"largest file section", 0, 99'999'982, 0,
       "00000000"
       "99999999"},
      {"file section of 100,000,000", 0, 99'999'983, -10000, nullptr},
  };
  // Inputs near 100 MB are built for real, so this test is memory-heavy.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FormRecord record;
    if (c.field_size != 0) {
      ASSERT_EQ(FormAddField(record, std::string(c.field_size, 'f')), 0);
    }
    if (c.content_size != 0) {
      ASSERT_EQ(FormAddFile(record, "n", std::string(c.content_size, 'c')), 0);
    }
    std::string out = "unchanged";
    EXPECT_EQ(FormWrite(record, &out), c.status);
    if (c.status != 0) {
      EXPECT_EQ(out, "unchanged");
    } else {
      EXPECT_EQ(out.substr(0, 16), c.leading);
    }
  }
}

// Each case gives the status and what the record holds afterwards. Every failure leaves it with no
// fields and no files.
TEST(FormRead, EdgeCases) {
  const struct {
    const char* label;
    std::string bytes;
    int32_t status;
    std::vector<std::string> fields;
    std::vector<File> files;
  } cases[] = {
      {"empty data", "", -1, {}, {}},
      {"seven bytes", "0000001", -1, {}, {}},
      {"eight zeros and eight more: T is 0", "0000000000000000", -1, {}, {}},
      {"eight zeros alone", "00000000", -1, {}, {}},
      {"00000005 alone is an empty record", "00000005", 0, {}, {}},
      {"non-digit first byte",
       "x0000011"
       "00000003abc"
       "00000000",
       -1,
       {},
       {}},
      {"F larger than the data",
       "00000099"
       "00000003abc"
       "00000000",
       -1,
       {},
       {}},
      {"F larger than its fields but within the data",
       "00000020"
       "00000003abc"
       "00000000",
       0,
       {"abc"},
       {}},
      {"field runs past the end",
       "00000011"
       "00000004abc",
       -1,
       {},
       {}},
      {"field record without its G",
       "00000011"
       "00000003abc",
       0,
       {"abc"},
       {}},
      // After the fields the next eight bytes are taken as G, which reads as 0.
      {"fields only, trailing bytes",
       "00000011"
       "00000003abc"
       "00000000"
       "junk",
       -1,
       {},
       {}},
      {"file record, trailing bytes",
       "00000000"
       "00000023"
       "00000015"
       "00000005a.txthi"
       "junk",
       0,
       {},
       {{"a.txt", "hi"}}},
      {"both, trailing bytes",
       "00000011"
       "00000003abc"
       "00000023"
       "00000015"
       "00000005a.txthi"
       "xx",
       0,
       {"abc"},
       {{"a.txt", "hi"}}},
      {"G larger than the rest",
       "00000011"
       "00000003abc"
       "00000099"
       "00000015"
       "00000005a.txthi",
       -1,
       {},
       {}},
      {"file entry runs past the end",
       "00000000"
       "00000023"
       "00000016"
       "00000005a.txthi",
       -1,
       {},
       {}},
      {"name longer than the entry",
       "00000000"
       "00000023"
       "00000015"
       "00000008a.txthi",
       -1,
       {},
       {}},
      {"file without content",
       "00000000"
       "00000021"
       "00000013"
       "00000005a.txt",
       -1,
       {},
       {}},
      {"file without name",
       "00000000"
       "00000018"
       "00000010"
       "00000000hi",
       -1,
       {},
       {}},
      {"entry shorter than its name length field",
       "00000000"
       "00000013"
       "00000005"
       "000",
       -1,
       {},
       {}},
      {"name length not digits",
       "00000000"
       "00000023"
       "00000015"
       "0000000xa.txthi",
       -1,
       {},
       {}},
      {"files stop at the declared G",
       "00000000"
       "00000023"
       "00000015"
       "00000005a.txthi"
       "00000011"
       "00000001bc",
       0,
       {},
       {{"a.txt", "hi"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FormRecord record;
    EXPECT_EQ(FormRead(record, c.bytes), c.status);
    EXPECT_EQ(Fields(record), c.fields);
    EXPECT_EQ(Files(record), c.files);
  }
  FormRecord record;
  // A default `string_view` gives -10001, unlike an empty string, which gives -1.
  EXPECT_EQ(FormRead(record, std::string_view()), -10001);
}

// Every prefix of a valid record, from 0 bytes to the whole, must either parse or fail with -1 and
// an empty record, without reading past its end.
TEST(FormRead, TruncatedRecordsNeverReadPastTheirEnd) {
  const std::string whole =
      Written(Make({"abc", "de"}, {{"a.txt", "hi"}, {"b", std::string(300, 'z')}}));
  // Includes the "b" entry of 300 bytes, so prefixes end inside long content as well as inside
  // headers.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    // An allocation of exactly `length` bytes, so that a read past it is caught
    // by the address sanitizer.
    auto exact = std::make_unique<char[]>(length == 0 ? 1 : length);
    std::copy_n(whole.data(), length, exact.get());
    FormRecord record;
    const int32_t status = FormRead(record, std::string_view(exact.get(), length));
    // No other status appears, whatever the cut.
    EXPECT_TRUE(status == 0 || status == -1);
    if (status == -1) {
      EXPECT_TRUE(record.IsEmpty());
    }
  }
  FormRecord record;
  ASSERT_EQ(FormRead(record, whole), 0);
  EXPECT_EQ(FormFileCount(record), 2);
}

// A read first clears the record, so old entries never mix with new ones and a failed read leaves
// it empty.
TEST(FormRead, EmptiesTheRecordFirst) {
  FormRecord record = Make({"old"}, {});
  ASSERT_EQ(FormRead(record,
                     "00000011"
                     "00000003abc"
                     "00000000"),
            0);
  EXPECT_EQ(Fields(record), std::vector<std::string>{"abc"});
  // A bad record also wipes what the previous read put there.
  ASSERT_EQ(FormRead(record, "garbage!"), -1);
  EXPECT_TRUE(record.IsEmpty());
}

// Empty fields, empty names and empty content are refused with -10001 and add nothing.
TEST(FormRecordEntries, ArgumentsAndIndexes) {
  FormRecord record;
  EXPECT_EQ(FormAddField(record, ""), -10001);
  EXPECT_EQ(FormAddFile(record, "a.txt", ""), -10001);
  EXPECT_EQ(FormAddFile(record, "", "hi"), -10001);
  EXPECT_TRUE(record.IsEmpty());
  ASSERT_EQ(FormAddField(record, "abc"), 0);
  ASSERT_EQ(FormAddFile(record, "a.txt", "hi"), 0);
  EXPECT_EQ(FormFieldCount(record), 1);
  EXPECT_EQ(FormFileCount(record), 1);

  std::string_view a, b;
  // Null outputs give -10001. Indexes outside [0, count) give -1, including negative ones.
  EXPECT_EQ(FormGetField(record, 0, nullptr), -10001);
  EXPECT_EQ(FormGetField(record, 1, &a), -1);
  EXPECT_EQ(FormGetField(record, -1, &a), -1);
  EXPECT_EQ(FormGetFile(record, 0, &a, nullptr), -10001);
  EXPECT_EQ(FormGetFile(record, 0, nullptr, &b), -10001);
  EXPECT_EQ(FormGetFile(record, 1, &a, &b), -1);
  EXPECT_EQ(FormGetFile(record, -1, &a, &b), -1);
  ASSERT_EQ(FormGetFile(record, 0, &a, &b), 0);
  EXPECT_EQ(a, "a.txt");
  EXPECT_EQ(b, "hi");
}

}  // namespace
}  // namespace tallowmark::forms
