/*
 * Tests the helpers that turn certificate fields into display text in code page 936: DN
 * normalization, name labels, serial and UTC time formatting, and the five-field description, then
 * DescribeCertificates through a Control. The pure text helpers run through tables of cases.
 * CertTextTest and DescribeCertificatesTest build certificates from locally made authorities and
 * compare open handle counts in TearDown with those taken in SetUp. Sized outputs are checked with
 * two calls: first a null buffer to learn the length, then a buffer to receive the text.
 */
#include "certificates/cert_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "control/control.h"
#include "control/errors.h"
#include "platform/crypto.h"
#include "support/cert_store_fixture.h"
#include "text/cp936.h"
#include "ui/scripted_ui.h"

namespace tallowmark::certificates {
namespace {

using testing::MakeCert;
using testing::TempProfile;

// Expected texts are written in UTF-8 and converted to the code page 936 bytes that the helpers
// take and return.
std::string Gbk(std::string_view utf8) { return GbkFromUtf8(utf8); }

// A DER that cannot be parsed gives an empty context, which the tests reject with
// ASSERT_FALSE(cert.empty()).
platform::CertContext ContextOf(const testing::Issued& issued) {
  return platform::CertContext::FromDer(testing::CertDer(issued.cert.get())).value_or({});
}

// Seconds since 1970 to a platform file time, as two halves.
struct FileTimeHalves {
  uint32_t low, high;
};
FileTimeHalves FileTimeOf(int64_t unix_seconds) {
  // Adds the 11644473600 seconds from 1601 to 1970 and counts in 100-nanosecond ticks. For 0
  // seconds this gives 116444736000000000, split into high 0x019DB1DE and low 0xD53E8000.
  const uint64_t ft = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
  return {static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32)};
}

TEST(NormalizeDnText, PutsOneSpaceAfterEveryComma) {
  // A space is added after a comma only when the next byte is not already a space. So "a,\tb"
  // still gains one, two spaces stay two, and a trailing comma gets one.
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"no commas", "CN=Alice", "CN=Alice"},
      {"bare commas", "C=CN,O=Org,CN=Alice", "C=CN, O=Org, CN=Alice"},
      {"already spaced", "C=CN, O=Org", "C=CN, O=Org"},
      {"two spaces kept", "C=CN,  O=Org", "C=CN,  O=Org"},
      {"mixed", "C=CN, O=Org,CN=Alice", "C=CN, O=Org, CN=Alice"},
      {"commas in a row", "a,,b", "a, , b"},
      {"trailing comma", "O=CA,", "O=CA, "},
      {"empty", "", ""},
      {"only the next byte counts", "a,\tb", "a, \tb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeDnText(c.in), c.out) << c.name;
  }
}

TEST(ExtractNameLabel, TakesTheFirstKeyInPriorityOrder) {
  // Keys are searched as plain substrings in the order CN=, OU=, O=, and the value runs to the
  // next comma or the end. So "SCN=x" yields x through its CN= and "CO=x" through its O=. With no
  // key the whole text is the label and key_found is false; an empty value still counts as found.
  struct Case {
    const char* name;
    std::string in;
    std::string label;
    bool key_found;
  } cases[] = {
      {"CN cut at the next comma", "C=CN, CN=Zhang, O=Org", "Zhang", true},
      {"CN last", "C=CN, O=Org, CN=Alice", "Alice", true},
      {"OU before O", "C=CN, O=Org, OU=Unit", "Unit", true},
      {"O only", "C=CN, O=Org", "Org", true},
      {"no key: whole text", "C=CN, L=Beijing", "C=CN, L=Beijing", false},
      {"empty value", "C=CN, CN=", "", true},
      {"plain substring search", "C=CN, SCN=x, O=Org", "x", true},
      {"O= inside another key", "C=CN, CO=x", "x", true},
      {"Chinese label", Gbk("C=CN, O=Org, CN=张三"), Gbk("张三"), true},
      {"empty text", "", "", false},
  };
  for (const Case& c : cases) {
    const NameLabel found = FindNameLabel(c.in);
    EXPECT_EQ(found.label, c.label) << c.name;
    EXPECT_EQ(found.key_found, c.key_found) << c.name;
    // ExtractNameLabel gives the same label as FindNameLabel, without key_found.
    EXPECT_EQ(ExtractNameLabel(c.in), c.label) << c.name;
  }
}

TEST(SerialText, GroupsFourDigits) {
  struct Case {
    const char* name;
    std::vector<uint8_t> big_endian;
    std::string text;
  } cases[] = {
      {"one byte", {0x07}, "07"},
      {"two bytes, no space", {0x0F, 0x10}, "0F10"},
      {"five bytes", {0x01, 0x02, 0x03, 0x04, 0x05}, "0102 0304 05"},
      {"four bytes, no trailing space", {0x01, 0xA2, 0xB3, 0xC4}, "01A2 B3C4"},
      {"uppercase", {0x01, 0xA2, 0xB3, 0xC4, 0xD5}, "01A2 B3C4 D5"},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) {
    // SerialText takes bytes least significant first, so each big-endian table entry is reversed
    // before the call; {0x0F, 0x10} reads as 0F10.
    const std::vector<uint8_t> little(c.big_endian.rbegin(), c.big_endian.rend());
    EXPECT_EQ(SerialText(little), c.text) << c.name;
  }
  // A serial of 60 bytes is written in full: 120 digits and 29 spaces.
  const std::vector<uint8_t> long_serial(60, 0xAB);
  // Every two bytes form a group of four digits. 60 bytes give 30 groups joined by 29 spaces, 120
  // + 29 = 149 characters, with no cap on length.
  const std::string text = SerialText(long_serial);
  EXPECT_EQ(text.size(), 149u);
  EXPECT_EQ(text.substr(0, 10), "ABAB ABAB ");
}

TEST(FormatCertTime, WritesUtcWithTheChineseUnits) {
  // The local time zone must not matter.
  const char* old_tz = ::getenv("TZ");
  // TZ is saved and then set to UTC+8. A formatter using local time would print 1299334029 as
  // 22:07:09 instead of 14:07:09.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();

  struct Case {
    const char* name;
    int64_t unix_seconds;
    std::string text;
  } cases[] = {
      {"example", 1299334029, Gbk("2011年03月05日 14:07:09(格林威治时间)")},
      {"midnight", 946684800, Gbk("2000年01月01日 00:00:00(格林威治时间)")},
      {"before 1970", -86400, Gbk("1969年12月31日 00:00:00(格林威治时间)")},
  };
  for (const Case& c : cases) {
    const FileTimeHalves ft = FileTimeOf(c.unix_seconds);
    // The negative start shows that the size query overwrites the length. The reported length has
    // no terminator, unlike GetCertText's kinds 1 and 2.
    int32_t length = -5;
    EXPECT_EQ(FormatCertTime(ft.low, ft.high, nullptr, &length), 0) << c.name;
    EXPECT_EQ(length, static_cast<int32_t>(c.text.size())) << c.name;
    std::string text;
    EXPECT_EQ(FormatCertTime(ft.low, ft.high, &text, &length), 0) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  // Each of the nine Chinese characters takes two bytes in code page 936: 18 bytes plus 19 ASCII
  // bytes make 37.
  EXPECT_EQ(cases[0].text.size(), 37u);

  // Starting at 9 shows that a failure resets the length to 0; the all-ones file time cannot be
  // converted, so the call returns -1.
  int32_t length = 9;
  EXPECT_EQ(FormatCertTime(0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, &length), -1)
      << "beyond the platform's range";
  EXPECT_EQ(length, 0);
  // A null length pointer is refused with kNoSourceData, even when no text is asked for.
  EXPECT_EQ(FormatCertTime(0, 0, nullptr, nullptr), code::kNoSourceData) << "no length";

  // TZ is restored, or removed if it was unset, and tzset runs again so that later tests see the
  // previous zone.
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

class CertTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = platform::OpenHandles();
    ca_ = MakeCert({.subject = "C=CN, O=CA"}, nullptr);
    ASSERT_TRUE(ca_);
  }
  void TearDown() override { EXPECT_EQ(platform::OpenHandles(), before_) << "handles left open"; }

  platform::HandleCounts before_;
  std::optional<testing::Issued> ca_;
};

TEST_F(CertTextTest, GivesTheFiveTexts) {
  // not_after is 631152000 seconds after not_before, twenty years with five leap days, so the
  // valid-to text reads 2031 at the same time of day.
  std::optional<testing::Issued> alice = MakeCert({.subject = "C=CN, O=Org, CN=张三",
                                                   .serial = {0x01, 0xA2, 0xB3, 0xC4, 0xD5},
                                                   .not_before = 1299334029,
                                                   .not_after = 1930486029},
                                                  &*ca_);
  ASSERT_TRUE(alice);
  const platform::CertContext cert = ContextOf(*alice);
  ASSERT_FALSE(cert.empty());

  struct Case {
    const char* name;
    int32_t kind;
    std::string text;
    int32_t length;  // as reported
  } cases[] = {
      {"subject, count with terminator", 1, Gbk("C=CN, O=Org, CN=张三"), 0},
      {"issuer", 2, "C=CN, O=CA", 0},
      {"valid from", 3, Gbk("2011年03月05日 14:07:09(格林威治时间)"), 0},
      {"valid to", 4, Gbk("2031年03月05日 14:07:09(格林威治时间)"), 0},
      {"serial", 5, "01A2 B3C4 D5", 0},
  };
  for (Case& c : cases) {
    // Kinds 1 and 2, the subject and issuer DNs, count one byte for a terminator; the time and
    // serial kinds report the bare text length.
    c.length = static_cast<int32_t>(c.text.size()) + (c.kind <= 2 ? 1 : 0);
    int32_t length = -1;
    // length is reset to -1, so the value checked comes from this size query.
    EXPECT_EQ(GetCertText(&cert, c.kind, nullptr, &length), 0) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    std::string text;
    EXPECT_EQ(GetCertText(&cert, c.kind, &text, &length), 0) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }

  CertDescription description;
  // DescribeCert fills its texts in kind order, so texts[kind - 1] holds the text that GetCertText
  // gave for that kind.
  ASSERT_EQ(DescribeCert(&cert, &description), 0);
  ASSERT_TRUE(description.IsComplete());
  for (const Case& c : cases) {
    EXPECT_EQ(description.texts[static_cast<std::size_t>(c.kind - 1)].View(), c.text) << c.name;
  }
}

TEST_F(CertTextTest, RefusesWhatItCannotDescribe) {
  const platform::CertContext cert = ContextOf(*ca_);
  // Kinds outside 1 to 5 are not errors: they return 0 and set the length to 0.
  int32_t length = 7;
  std::string text = "untouched";
  EXPECT_EQ(GetCertText(&cert, 6, &text, &length), 0) << "kind 6";
  EXPECT_EQ(length, 0);
  EXPECT_EQ(GetCertText(&cert, 0, nullptr, &length), 0) << "kind 0";
  EXPECT_EQ(length, 0);
  EXPECT_EQ(GetCertText(nullptr, 1, nullptr, &length), code::kNoSourceData) << "no certificate";
  EXPECT_EQ(GetCertText(&cert, 1, nullptr, nullptr), code::kNoSourceData) << "no length";
  const platform::CertContext empty;
  EXPECT_EQ(GetCertText(&empty, 1, nullptr, &length), code::kNoSourceData) << "empty context";

  CertDescription description;
  // A stale entry is planted first; the failing calls must leave none behind.
  description.texts[0] = MbText::FromBytes("old");
  EXPECT_EQ(DescribeCert(nullptr, &description), code::kNoSourceData);
  EXPECT_EQ(DescribeCert(&cert, nullptr), code::kNoSourceData);
  EXPECT_EQ(DescribeCert(&empty, &description), code::kNoSourceData);
  EXPECT_TRUE(description.IsEmpty()) << "a failed description is emptied";
}

// DescribeCertificates, through the control: subjects of the personal
// certificates by issuer DN.
class DescribeCertificatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = platform::OpenHandles();
    // "O=CA1" and "C=CN, O=CA1" differ only by their C= part, so a match on one and not the other
    // shows that issuer matching is exact.
    for (const char* issuer : {"C=CN, O=CA", "O=CA1", "O=CA2", "C=CN, O=CA1", "C=CN, O=测试CA"}) {
      std::optional<testing::Issued> ca = MakeCert({.subject = issuer}, nullptr);
      ASSERT_TRUE(ca);
      issuers_.push_back(std::move(*ca));
    }
    // issuer indexes issuers_: Alice and Carol by C=CN, O=CA, Bob by O=CA1, Dan by O=CA2, Erin by
    // C=CN, O=CA1, and 张三 by the authority with the Chinese name.
    struct Member {
      const char* subject;
      int issuer;
    } members[] = {
        {"C=CN, O=Org, CN=Alice", 0}, {"C=CN, O=Org, CN=Bob", 1},  {"C=CN, O=Org, CN=Carol", 0},
        {"C=CN, O=Org, CN=Dan", 2},   {"C=CN, O=Org, CN=Erin", 3}, {"C=CN, O=Org, CN=张三", 4},
    };
    uint8_t serial = 1;
    for (const Member& m : members) {
      std::optional<testing::Issued> cert = MakeCert({.subject = m.subject, .serial = {serial++}},
                                                     &issuers_[static_cast<std::size_t>(m.issuer)]);
      ASSERT_TRUE(cert);
      ASSERT_TRUE(testing::AddToStore(u"MY", cert->cert.get()));
    }
    // An issuer's own certificate in another store is not searched.
    ASSERT_TRUE(testing::AddToStore(u"CA", issuers_[0].cert.get()));
  }
  void TearDown() override { EXPECT_EQ(platform::OpenHandles(), before_) << "handles left open"; }

  TempProfile profile_;
  platform::HandleCounts before_;
  std::vector<testing::Issued> issuers_;
};

TEST_F(DescribeCertificatesTest, ListsSubjectsByExactIssuer) {
  // The input is a ';'-separated list of issuer DNs, each normalized and compared exactly.
  // Matching subjects are joined with ';' segment by segment, so a repeated issuer repeats its
  // subjects. "O=CA1;O=CA2;" gives Bob and Dan but not Erin, whose issuer also carries C=CN. No
  // match gives a null output with status 0, and a null input gives status 1.
  struct Case {
    const char* name;
    Bstr in;
    int32_t status;
    std::optional<std::string> out;  // UTF-8; nullopt: null
  } cases[] = {
      {"spaced DN", Bstr::FromUtf8("C=CN, O=CA"), 0, "C=CN, O=Org, CN=Alice;C=CN, O=Org, CN=Carol"},
      {"DN without spaces", Bstr::FromUtf8("C=CN,O=CA"), 0,
       "C=CN, O=Org, CN=Alice;C=CN, O=Org, CN=Carol"},
      {"segments with an empty last one", Bstr::FromUtf8("O=CA1;O=CA2;"), 0,
       "C=CN, O=Org, CN=Bob;C=CN, O=Org, CN=Dan"},
      {"same issuer twice", Bstr::FromUtf8("O=CA1;O=CA1"), 0,
       "C=CN, O=Org, CN=Bob;C=CN, O=Org, CN=Bob"},
      {"case matters", Bstr::FromUtf8("c=cn, o=ca"), 0, std::nullopt},
      {"trailing space", Bstr::FromUtf8("C=CN, O=CA "), 0, std::nullopt},
      {"Chinese issuer", Bstr::FromUtf8("C=CN, O=测试CA"), 0, "C=CN, O=Org, CN=张三"},
      {"empty segments only", Bstr::FromUtf8(";;"), 0, std::nullopt},
      {"empty text", Bstr::FromUtf8(""), 0, std::nullopt},
      {"null", Bstr(), 1, std::nullopt},
  };
  ui::ScriptedUi ui({}, ui::UiTranscript());
  Control control(ui, profile_.home() / "no-settings.reg");
  // A marker value lets each case check that DescribeCertificates leaves errorCode unchanged, both
  // on success and on null input.
  control.state().errorCode = 77;
  for (const Case& c : cases) {
    // out starts non-null, so a null result shows that it was reset.
    Bstr out = Bstr::FromUtf8("stale");
    EXPECT_EQ(control.DescribeCertificates(c.in, out), c.status) << c.name;
    if (c.out) {
      EXPECT_EQ(out, Bstr::FromUtf8(*c.out)) << c.name;
    } else {
      EXPECT_TRUE(out.IsNull()) << c.name;
    }
    EXPECT_EQ(control.state().errorCode, 77) << c.name << ": errorCode is left alone";
  }
  EXPECT_TRUE(ui.transcript().empty()) << "nothing is shown";
}

TEST_F(DescribeCertificatesTest, KeepsTheFirstHundredSubjects) {
  std::vector<std::vector<uint8_t>> ders;
  {
    platform::Outcome<platform::CertStore> my = platform::CertStore::OpenSystem(u"MY", nullptr);
    ASSERT_TRUE(my);
    for (platform::CertContext c = my->Enumerate({}); !c.empty(); c = my->Enumerate(c)) {
      ders.emplace_back(c.der().begin(), c.der().end());
    }
  }
  // 105 more subjects are issued under C=CN, O=CA with two-byte serials 10 00 to 10 68, so none
  // clash with the fixture's one-byte serials.
  for (int i = 0; i < 105; ++i) {
    std::optional<testing::Issued> cert =
        MakeCert({.subject = "C=CN, O=Many, CN=M" + std::to_string(i),
                  .serial = {0x10, static_cast<uint8_t>(i)}},
                 &issuers_[0]);
    ASSERT_TRUE(cert);
    ders.push_back(testing::CertDer(cert->cert.get()));
  }
  ASSERT_TRUE(testing::WriteStoreFile(profile_, "MY", ders));

  ui::ScriptedUi ui({}, ui::UiTranscript());
  Control control(ui, profile_.home() / "no-settings.reg");
  Bstr out;
  EXPECT_EQ(control.DescribeCertificates(Bstr::FromUtf8("C=CN, O=CA"), out), 0);
  const std::string joined = out.ToUtf8();
  std::vector<std::string_view> subjects;
  // Splits on ';' and keeps the piece after the last separator.
  for (std::string_view rest = joined;;) {
    const std::size_t at = rest.find(';');
    subjects.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  // Alice and Carol come first, then M0 onward. The cap counts every kept subject, so index 99 is
  // M97 and M98 to M104 are dropped.
  ASSERT_EQ(subjects.size(), kMaxCollectedSubjects);
  EXPECT_EQ(subjects[0], "C=CN, O=Org, CN=Alice");
  EXPECT_EQ(subjects[1], "C=CN, O=Org, CN=Carol");
  EXPECT_EQ(subjects[2], "C=CN, O=Many, CN=M0");
  EXPECT_EQ(subjects[99], "C=CN, O=Many, CN=M97");
}

TEST_F(DescribeCertificatesTest, PersonalStoreThatCannotBeOpened) {
  // A file where the store's folder belongs.
  std::filesystem::remove_all(profile_.StoreDir("MY"));
  { std::ofstream(profile_.StoreDir("MY")) << "not a folder"; }
  // MY cannot be opened, so the call returns 1, nulls out and sets errorCode to -1, unlike the
  // no-match cases where errorCode is left alone.
  ui::ScriptedUi ui({}, ui::UiTranscript());
  Control control(ui, profile_.home() / "no-settings.reg");
  Bstr out = Bstr::FromUtf8("stale");
  EXPECT_EQ(control.DescribeCertificates(Bstr::FromUtf8("C=CN, O=CA"), out), 1);
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(control.state().errorCode, -1);
}

}  // namespace
}  // namespace tallowmark::certificates
