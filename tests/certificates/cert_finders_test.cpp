/*
 * Tests the certificate finders against a fixture that fills system stores with certificates
 * issued by two locally made authorities. Each finder gets a ScriptedUi whose JSON answers pick a
 * dialog row, press OK or cancel. The UI's transcript is then parsed to learn whether a selection
 * dialog appeared, with its caption and its item labels. Results and labels are compared in UTF-8,
 * while DN text given to the finders is in code page 936, converted with Gbk. FinderTest records
 * open handle counts in SetUp and compares them in TearDown after closing its stores, so a finder
 * that keeps a handle fails the test.
 */
#include "certificates/cert_finders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/cert_names.h"
#include "platform/crypto.h"
#include "support/cert_store_fixture.h"
#include "text/cp936.h"
#include "ui/scripted_ui.h"

namespace tallowmark::certificates {
namespace {

using testing::MakeCert;

// Finder inputs are code page 936 bytes; the tests write them in UTF-8 and convert here.
std::string Gbk(std::string_view utf8) { return GbkFromUtf8(utf8); }

// A parse failure is reported through the test's expectations, together with the parser's error
// text.
ui::ScriptedUi UiAnswering(std::string_view lines) {
  std::string error;
  std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText(lines, error);
  EXPECT_TRUE(ui) << error;
  return std::move(*ui);
}

// The subject text of a found certificate in UTF-8, or "none".
std::string Found(const platform::CertContext& cert) {
  // An empty context means nothing was found or the dialog was cancelled; "no text" marks a
  // certificate whose subject could not be written as text, so it is kept apart from both.
  if (cert.empty()) return "none";
  std::optional<std::string> text = SubjectText(cert);
  return text ? Utf8FromGbk(*text) : "no text";
}

// What the last selection dialog in a transcript looked like; shown stays false when no dialog
// appeared.
struct Shown {
  bool shown = false;
  std::string caption;
  std::vector<std::string> items;  // UTF-8
};

// Each transcript line is a JSON object and entries of other kinds are skipped. Caption and items
// are overwritten for every dialog, so only the last one is reported. Every dialog must use
// resource 203.
Shown DialogShown(const ui::ScriptedUi& ui) {
  Shown out;
  for (const std::string& line : ui.transcript()) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (entry["kind"] != "dialog") continue;
    EXPECT_EQ(entry["resource"], 203);
    out.shown = true;
    out.caption = entry["caption"].get<std::string>();
    out.items.clear();
    for (const auto& item : entry["items"]) out.items.push_back(item.get<std::string>());
  }
  return out;
}

// The personal store of these tests, in this order:
//   C=CN, O=Org, CN=Alice     by C=CN, O=CA   serial A1
//   C=CN, O=Org, CN=Bob       by C=CN, O=CA   serial 1002
//   C=CN, O=Org, CN=张三      by C=CN, O=CA   serial 1003 (UTF8String)
//   C=CN, O=Other, CN=Carol   by C=CN, O=CA2  serial 1002
// and in "AddressBook" two certificates named C=CN, O=Org, CN=Twin
// (serials 01 and 02) and then Alice again.
class FinderTest : public ::testing::Test {
 protected:
  // Handle counts are taken before any certificate or store exists, so TearDown can tell whether a
  // test left one open.
  void SetUp() override {
    before_ = platform::OpenHandles();
    ca_ = MakeCert({.subject = "C=CN, O=CA"}, nullptr);
    ca2_ = MakeCert({.subject = "C=CN, O=CA2"}, nullptr);
    ASSERT_TRUE(ca_ && ca2_);
    struct Member {
      const char* store;
      const char* subject;
      std::vector<uint8_t> serial;
      const testing::Issued* issuer;
    } members[] = {
        {"MY", "C=CN, O=Org, CN=Alice", {0xA1}, &*ca_},
        {"MY", "C=CN, O=Org, CN=Bob", {0x10, 0x02}, &*ca_},
        {"MY", "C=CN, O=Org, CN=张三", {0x10, 0x03}, &*ca_},
        {"MY", "C=CN, O=Other, CN=Carol", {0x10, 0x02}, &*ca2_},
        {"AddressBook", "C=CN, O=Org, CN=Twin", {0x01}, &*ca_},
        {"AddressBook", "C=CN, O=Org, CN=Twin", {0x02}, &*ca_},
    };
    for (const Member& m : members) {
      std::optional<testing::Issued> cert =
          MakeCert({.subject = m.subject, .serial = m.serial}, m.issuer);
      ASSERT_TRUE(cert);
      const std::u16string store = Utf16FromUtf8(m.store);
      ASSERT_TRUE(testing::AddToStore(store, cert->cert.get()));
      // Only Alice is also added to AddressBook, which gives one subject held in two stores; her
      // Issued is kept in alice_ after both additions.
      if (std::string_view(m.subject).ends_with("Alice")) {
        ASSERT_TRUE(testing::AddToStore(u"AddressBook", cert->cert.get()));
        alice_ = std::move(*cert);
      }
    }
    // A store that fails to open yields nullopt, and the ASSERT below then stops the test.
    auto open = [](std::u16string_view name) -> std::optional<platform::CertStore> {
      platform::Outcome<platform::CertStore> store = platform::CertStore::OpenSystem(name, nullptr);
      if (!store) return std::nullopt;
      return std::move(store).value();
    };
    my_ = open(u"MY");
    book_ = open(u"AddressBook");
    // No certificate is added to Empty; the tests use it as a store with no entries.
    empty_ = open(u"Empty");
    ASSERT_TRUE(my_ && book_ && empty_);
  }
  void TearDown() override {
    // The stores are closed before the counts are compared; otherwise their own handles would show
    // up as left open.
    my_.reset();
    book_.reset();
    empty_.reset();
    EXPECT_EQ(platform::OpenHandles(), before_) << "handles left open";
  }

  // Members are destroyed in reverse order, so profile_ outlives every store and certificate
  // declared below it.
  testing::TempProfile profile_;
  platform::HandleCounts before_;
  std::optional<testing::Issued> ca_, ca2_, alice_;
  std::optional<platform::CertStore> my_, book_, empty_;
};

TEST_F(FinderTest, SubjectPartsMatchAnyPiece) {
  // Each item pairs the issuer's label with the subject's label. For example, issuer C=CN, O=CA
  // gives CA from its O= value, and the subject gives Alice from its CN= value.
  const std::vector<std::string> all_my = {"签发者：CA ，主题：Alice", "签发者：CA ，主题：Bob",
                                           "签发者：CA ，主题：张三", "签发者：CA2 ，主题：Carol"};
  // A dialog answer is a row index counted from 0, "ok" or "cancel". "CN=Alice|O=Other" matches
  // Alice by its first piece and Carol by its second, so row 1 of the two-row list is Carol.
  // "cn=alice" matches nothing, yet a dialog with no rows still opens, and "ok" there returns
  // nothing.
  struct Case {
    const char* name;
    std::string dn_parts;  // code page 936
    std::string_view answers;
    std::string found;
    bool dialog;
    std::vector<std::string> items;
  } cases[] = {
      {"one match, no dialog", "CN=Alice", R"({"dialog":0})", "C=CN, O=Org, CN=Alice", false, {}},
      {"either piece suffices",
       "CN=Alice|O=Other",
       R"({"dialog":1})",
       "C=CN, O=Other, CN=Carol",
       true,
       {"签发者：CA ，主题：Alice", "签发者：CA2 ，主题：Carol"}},
      {"parts are normalized", "O=Org,CN=Alice", "", "C=CN, O=Org, CN=Alice", false, {}},
      {"empty last piece matches all", "CN=Nobody|", R"({"dialog":2})", "C=CN, O=Org, CN=张三",
       true, all_my},
      {"case-sensitive: no match, empty dialog",
       "cn=alice",
       R"({"dialog":"ok"})",
       "none",
       true,
       {}},
      {"no match, cancelled", "CN=Nobody", R"({"dialog":"cancel"})", "none", true, {}},
      {"Chinese name", Gbk("CN=张三"), "", "C=CN, O=Org, CN=张三", false, {}},
      {"several, OK without selection",
       "O=Org",
       R"({"dialog":"ok"})",
       "none",
       true,
       {"签发者：CA ，主题：Alice", "签发者：CA ，主题：Bob", "签发者：CA ，主题：张三"}},
  };
  for (const Case& c : cases) {
    ui::ScriptedUi ui = UiAnswering(c.answers);
    // Only MY is searched, so candidates and labels follow MY's order: Alice, Bob, 张三, Carol.
    const platform::CertStore* stores[] = {&*my_};
    const platform::CertContext cert = FindCertBySubjectParts(ui, stores, c.dn_parts, "|");
    EXPECT_EQ(Found(cert), c.found) << c.name;
    const Shown shown = DialogShown(ui);
    EXPECT_EQ(shown.shown, c.dialog) << c.name;
    // The caption and items are checked only when a dialog was expected.
    if (c.dialog) {
      EXPECT_EQ(shown.caption, "请选择签名用的证书") << c.name;
      EXPECT_EQ(shown.items, c.items) << c.name;
    }
  }
}

TEST_F(FinderTest, SubjectPartsOverSeveralStores) {
  // Empty comes first to show that a store with no entries adds no rows; Alice's two rows come
  // from AddressBook and MY.
  const platform::CertStore* stores[] = {&*empty_, &*book_, &*my_};
  // Twins: choosing the second gives the first (found again by name).
  {
    ui::ScriptedUi ui = UiAnswering(R"({"dialog":1})");
    const platform::CertContext cert = FindCertBySubjectParts(ui, stores, "CN=Twin", "|");
    ASSERT_FALSE(cert.empty());
    // Both twins share one subject, so the serial is the only way to tell which of them came back.
    EXPECT_EQ(SerialText(cert.serial_le()), "01");
    const Shown shown = DialogShown(ui);
    EXPECT_EQ(shown.caption, "请选择加密用的证书");
    EXPECT_EQ(shown.items,
              (std::vector<std::string>{"签发者：CA ，主题：Twin", "签发者：CA ，主题：Twin"}));
  }
  // Alice is in both stores: two candidates; either answer is found again
  // in the first store that holds her.
  {
    ui::ScriptedUi ui = UiAnswering(R"({"dialog":1})");
    // "CN=Alice" holds no separator, so the two-character "||" leaves it as a single piece.
    const platform::CertContext cert = FindCertBySubjectParts(ui, stores, "CN=Alice", "||");
    EXPECT_EQ(Found(cert), "C=CN, O=Org, CN=Alice");
    EXPECT_EQ(DialogShown(ui).items.size(), 2u);
  }
  // No stores: nothing, and no dialog.
  {
    ui::ScriptedUi ui = UiAnswering(R"({"dialog":0})");
    // An empty store list gives an empty context and shows nothing.
    EXPECT_TRUE(FindCertBySubjectParts(ui, {}, "CN=Alice", "|").empty());
    EXPECT_FALSE(DialogShown(ui).shown);
  }
}

TEST_F(FinderTest, ChooseFromAllCertificates) {
  // Every certificate of the given store is listed, so MY gives four rows and row 3 is Carol, the
  // fourth added by the fixture. A store with no entries still opens a dialog, and row 0 there
  // returns nothing.
  struct Case {
    const char* name;
    const platform::CertStore* store;
    std::string_view answers;
    std::string found;
    std::size_t items;
  } cases[] = {
      {"pick the fourth", &*my_, R"({"dialog":3})", "C=CN, O=Other, CN=Carol", 4},
      {"cancel", &*my_, R"({"dialog":"cancel"})", "none", 4},
      {"empty store still asks", &*empty_, R"({"dialog":0})", "none", 0},
  };
  for (const Case& c : cases) {
    ui::ScriptedUi ui = UiAnswering(c.answers);
    const platform::CertStore* stores[] = {c.store};
    EXPECT_EQ(Found(ChooseCertFromStores(ui, stores, "请选择加密用的证书")), c.found) << c.name;
    const Shown shown = DialogShown(ui);
    EXPECT_TRUE(shown.shown) << c.name;
    EXPECT_EQ(shown.caption, "请选择加密用的证书") << c.name;
    EXPECT_EQ(shown.items.size(), c.items) << c.name;
  }
}

TEST_F(FinderTest, EmptySubjectGetsAPlaceholderLabel) {
  // A certificate whose subject Name holds no attribute: its name text is
  // empty, and an empty label would break the triples of the list.
  testing::CertSpec spec;
  spec.serial = {0x77};
  testing::KeyPtr key = testing::CachedRsaKey(2048, 0);
  ASSERT_TRUE(key);
  // Only the serial is set in spec, so the issued certificate has the subject with no attributes
  // that the test needs.
  std::optional<testing::Issued> nameless = testing::MakeCertificate(spec, key.get(), &*ca_);
  ASSERT_TRUE(nameless);
  ASSERT_TRUE(testing::AddToStore(u"Odd", nameless->cert.get()));
  std::optional<testing::Issued> bob =
      MakeCert({.subject = "C=CN, O=Org, CN=Bob", .serial = {0x78}}, &*ca_);
  ASSERT_TRUE(bob);
  ASSERT_TRUE(testing::AddToStore(u"Odd", bob->cert.get()));
  platform::Outcome<platform::CertStore> odd = platform::CertStore::OpenSystem(u"Odd", nullptr);
  ASSERT_TRUE(odd);
  const platform::CertStore* stores[] = {&*odd};

  ui::ScriptedUi ui = UiAnswering(R"({"dialog":0})");
  // Row 0 must be the nameless certificate (serial 77) and row 1 Bob, as the expected labels show;
  // 没有主题 is the label given to the empty subject.
  const platform::CertContext chosen = ChooseCertFromStores(ui, stores, "请选择签名用的证书");
  ASSERT_FALSE(chosen.empty());
  EXPECT_EQ(SerialText(chosen.serial_le()), "77");
  EXPECT_EQ(DialogShown(ui).items,
            (std::vector<std::string>{"签发者：CA ，主题：没有主题", "签发者：CA ，主题：Bob"}));

  // A second chooser over the same store checks that row 1 yields Bob, so the placeholder row did
  // not shift certificates against their labels.
  ui::ScriptedUi second = UiAnswering(R"({"dialog":1})");
  EXPECT_EQ(Found(ChooseCertFromStores(second, stores, "请选择签名用的证书")),
            "C=CN, O=Org, CN=Bob")
      << "the labels stay paired with their certificates";
}

TEST(ParseSerialList, KeepsValidHexTokens) {
  using Bytes = std::vector<uint8_t>;
  // Twenty copies of 0F followed by A1 make 21 tokens; only the first twenty are kept, so A1 is
  // cut.
  std::string twenty_one;
  for (int i = 0; i < 21; ++i) {
    if (i != 0) twenty_one += ' ';
    twenty_one += i < 20 ? "0F" : "A1";
  }
  // Tokens are split at single spaces, and each must be an even-length run of hex digits. Each is
  // returned with its bytes reversed, so "01a2b3" gives B3 A2 01. Leading zeros are kept, so
  // "00A1" and "A1" stay two different tokens.
  struct Case {
    const char* name;
    std::string list;
    std::vector<Bytes> tokens;  // least significant first
  } cases[] = {
      {"two forms of one number", "00A1 A1", {{0xA1, 0x00}, {0xA1}}},
      {"odd length skipped", "ABC", {}},
      {"not hexadecimal dropped", "G1 12", {{0x12}}},
      {"lowercase", "01a2b3", {{0xB3, 0xA2, 0x01}}},
      {"double space gives an empty token", "A1  B2", {{0xA1}, {0xB2}}},
      {"leading and trailing space", " A1 ", {{0xA1}}},
      {"empty", "", {}},
      {"a tab is not a separator", "A1\tB2", {}},
      {"twenty tokens at most", twenty_one, std::vector<Bytes>(20, Bytes{0x0F})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSerialList(c.list), c.tokens) << c.name;
  }
}

TEST_F(FinderTest, SerialAndIssuer) {
  // fallback starts at 1 in every case; in these cases the finder sets it to 0 exactly when a
  // dialog was shown, whether cancelled or not.
  struct Case {
    const char* name;
    std::string serials;
    std::string issuer;
    std::string_view answers;
    std::string found;
    bool dialog;
    int32_t fallback_after;  // starting from 1
  } cases[] = {
      {"leading zeros do not matter, listed once", "00A1 A1", "C=CN,O=CA", "",
       "C=CN, O=Org, CN=Alice", false, 1},
      {"high bit set, no leading zero", "A1", "C=CN, O=CA", "", "C=CN, O=Org, CN=Alice", false, 1},
      {"odd length", "ABC", "C=CN, O=CA", "", "none", false, 1},
      {"not hexadecimal", "G1", "C=CN, O=CA", "", "none", false, 1},
      {"issuer with a trailing space", "A1", "C=CN, O=CA ", "", "none", false, 1},
      {"issuer is exact", "A1", "C=CN, O=C", "", "none", false, 1},
      {"same serial, issuer decides", "1002", "C=CN, O=CA2", "", "C=CN, O=Other, CN=Carol", false,
       1},
      {"two matches: dialog", "A1 1003", "C=CN, O=CA", R"({"dialog":1})", "C=CN, O=Org, CN=张三",
       true, 0},
      {"two matches: cancelled", "A1 1003", "C=CN, O=CA", R"({"dialog":"cancel"})", "none", true,
       0},
      {"beyond twenty tokens", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 A1",
       "C=CN, O=CA", "", "none", false, 1},
  };
  // For "00A1 A1" both tokens hit Alice, yet no dialog appears, so a certificate matched twice is
  // listed once. Serial 1002 belongs to both Bob and Carol, and only Carol's issuer equals C=CN,
  // O=CA2. The issuer text is normalized, so "C=CN,O=CA" matches. Otherwise it is compared
  // exactly, so "C=CN, O=C" and a trailing space find nothing.
  for (const Case& c : cases) {
    int32_t fallback = 1;
    ui::ScriptedUi ui = UiAnswering(c.answers);
    const platform::CertStore* stores[] = {&*my_};
    EXPECT_EQ(Found(FindCertBySerialAndIssuer(ui, stores, c.serials, c.issuer, fallback)), c.found)
        << c.name;
    const Shown shown = DialogShown(ui);
    EXPECT_EQ(shown.shown, c.dialog) << c.name;
    if (c.dialog) {
      EXPECT_EQ(shown.caption, "请选择签名用的证书") << c.name;
      EXPECT_EQ(shown.items,
                (std::vector<std::string>{"签发者：CA ，主题：Alice", "签发者：CA ，主题：张三"}))
          << c.name;
    }
    EXPECT_EQ(fallback, c.fallback_after) << c.name;
  }
  // No answers are scripted because with no stores no dialog is expected.
  ui::ScriptedUi ui = UiAnswering("");
  int32_t fallback = 1;
  EXPECT_TRUE(FindCertBySerialAndIssuer(ui, {}, "A1", "C=CN, O=CA", fallback).empty())
      << "no stores";
}

TEST_F(FinderTest, FullDn) {
  // A full DN must equal the normalized subject, including case and trailing spaces. "Org" occurs
  // in the subjects of Alice, Bob and 张三 in MY's order, and the second of these, Bob, is expected;
  // the empty text also gives Bob. The text is read only up to its first zero byte, so the bytes
  // after Alice's name are ignored.
  struct Case {
    const char* name;
    std::string dn;
    std::string found;
  } cases[] = {
      {"exact text", "C=CN, O=Org, CN=Alice", "C=CN, O=Org, CN=Alice"},
      {"normalized", "C=CN,O=Org,CN=Alice", "C=CN, O=Org, CN=Alice"},
      {"Chinese", Gbk("C=CN, O=Org, CN=张三"), "C=CN, O=Org, CN=张三"},
      {"only the CN", "CN=Alice", "none"},
      {"case-sensitive", "C=CN, O=Org, CN=alice", "none"},
      {"trailing space", "C=CN, O=Org, CN=Alice ", "none"},
      {"no key, one hit", "Caro", "C=CN, O=Other, CN=Carol"},
      {"no key, several hits: the second", "Org", "C=CN, O=Org, CN=Bob"},
      {"no key, empty: the second certificate", "", "C=CN, O=Org, CN=Bob"},
      {"no key, no hit", "C=CN", "none"},
      {"text ends at a zero byte", std::string("C=CN, O=Org, CN=Alice\0junk", 26),
       "C=CN, O=Org, CN=Alice"},
  };
  for (const Case& c : cases) {
    // The empty store comes first to show that the search moves on to the next store.
    const platform::CertStore* stores[] = {&*empty_, &*my_};
    EXPECT_EQ(Found(FindCertBySubjectDn(stores, c.dn)), c.found) << c.name;
  }
}

TEST_F(FinderTest, SubjectNameBytes) {
  // Passing the first context back to Enumerate yields the next one, so this is Bob, the second
  // certificate in MY. His DER-encoded subject is copied out into bob_name.
  const std::vector<uint8_t> bob_name = [&] {
    const platform::CertContext bob = my_->Enumerate(my_->Enumerate({}));
    return std::vector<uint8_t>(bob.subject_der().begin(), bob.subject_der().end());
  }();
  const platform::CertStore* stores[] = {&*empty_, &*book_, &*my_};
  EXPECT_EQ(Found(FindCertBySubjectName(stores, bob_name)), "C=CN, O=Org, CN=Bob");
  const std::string text = "C=CN, O=Org, CN=Bob";
  EXPECT_TRUE(
      FindCertBySubjectName(stores, {reinterpret_cast<const uint8_t*>(text.data()), text.size()})
          .empty())
      << "a DN text is not an encoded name";
  EXPECT_TRUE(FindCertBySubjectName({}, bob_name).empty()) << "no stores";
}

}  // namespace
}  // namespace tallowmark::certificates
