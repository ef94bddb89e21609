// Confirmed signing: every outcome of its state table, the sign form
// layout, and signatures that the openssl and gzip commands accept.
#include "messages/confirmed_signing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/control.h"
#include "platform/crypto.h"
#include "support/fake_ui.h"
#include "testing/test_pki.h"
#include "text/base64.h"
#include "text/cp936.h"

namespace tallowmark::messages {
namespace {

namespace fs = std::filesystem;

// Decodes base64 text without line breaks into raw bytes. The buffer starts at the text's length,
// which is enough because decoding shrinks the data. A negative count from the decoder leaves an
// empty string, so a failed decode reads as an empty blob in the tests.
std::string DecodePlain(const MbText& text) {
  std::string out(text.size(), '\0');
  const int32_t n =
      DecodeBase64Plain(text.Bytes(), {reinterpret_cast<uint8_t*>(out.data()), out.size()});
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// The temporary stream is flushed and closed at the end of the full expression, so the file is
// complete before the next statement packs or reads it.
void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file as bytes through the stream buffer; a missing file gives an empty string,
// not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ConfirmedSigningTest : public ::testing::Test {
 protected:
  // The profile must exist before the Control is built, because the control is handed a settings
  // path inside it. A failed ASSERT here ends SetUp, and gtest then does not run the test body.
  void SetUp() override {
    profile_ = testing::ScopedProfile::CreateWithStandardPki();
    ASSERT_TRUE(profile_.has_value());
    control_.emplace(ui_, profile_->path() / "no-settings.reg");
  }

  ControlState& state() { return control_->state(); }
  fs::path Path(const std::string& name) const { return profile_->path() / name; }

  // Form fields set up before a form-mode call.
  void CollectForm() {
    control_->AddFormText(Bstr(u"ab"));
    // Two bytes of content keep the packed file entry short enough to write out by hand in the
    // layout expectations: name "a.txt", content "hi".
    WriteFile(Path("a.txt"), "hi");
    control_->AddFormFile(Bstr::FromUtf8(Path("a.txt").string()));
  }

  // Declared in this order so that control_ is destroyed first, before the ui_ it was handed and
  // the profile directory its settings path points into.
  std::optional<testing::ScopedProfile> profile_;
  testing::FakeUi ui_;
  std::optional<Control> control_;
};

// Each section of the record starts with an 8-digit decimal length of what follows. "00000002ab"
// is the text "ab" with its length, and the "00000010" before it counts those 10 characters. With
// no files, the file section is just "00000000".
TEST_F(ConfirmedSigningTest, SignFormLayout) {
  control_->AddFormText(Bstr(u"ab"));
  // An empty message means the form was packed; packing consumes the text entries, as the IsNull
  // check below shows.
  ASSERT_TRUE(BuildSignForm(state()).message.empty());
  EXPECT_EQ(state().signForm.View(), std::string_view("0000001000000002ab00000000"));
  EXPECT_TRUE(state().formText.IsNull());

  CollectForm();
  ASSERT_TRUE(BuildSignForm(state()).message.empty());
  const std::string name = "a.txt";
  // Traced: the file entry is "00000005a.txthi", made of an 8-digit name length, the bare name
  // without its folder, and then the content. The content's 2 bytes follow from 15 − 8 − 5.
  // "00000015" prefixes the entry, and "00000023" counts the 8 + 15 characters of the whole file
  // section.
  EXPECT_EQ(state().signForm.View(),
            "00000010"
            "00000002ab"
            "00000023"
            "00000015"
            "00000005" +
                name + "hi");
  EXPECT_TRUE(state().formFiles.IsNull());
}

// A file is packed only when its size is below maxFileSize: with the 10-byte file, a limit of 10
// is refused and a limit of 11 passes.
TEST_F(ConfirmedSigningTest, SignFormRefusesFilesItCannotPack) {
  struct Case {
    const char* name;
    std::string path;
    int32_t file_size;
    const char* message;
  };
  WriteFile(Path("ten.bin"), std::string(10, 'x'));
  const Case cases[] = {
      {"size equal to the maximum", Path("ten.bin").string(), 10, "文件长度过长!"},
      {"one byte under the maximum", Path("ten.bin").string(), 11, ""},
      {"path without a folder", "ten.bin", 100, "无法打开文件!"},
      {"missing file", Path("missing.bin").string(), 100, "无法打开文件!"},
      {"empty collection", "", 100, "未完成表单内容/文件名输入!"},
  };
  // Each case resets both collections and the size limit, so no case depends on the one before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().formFiles.Reset();
    state().formText.Reset();
    // An empty path adds nothing, which leaves the form with no text and no files and gives the
    // incomplete-input message.
    if (!c.path.empty()) control_->AddFormFile(Bstr::FromUtf8(c.path));
    state().maxFileSize = c.file_size;
    const SignFormOutcome outcome = BuildSignForm(state());
    EXPECT_EQ(outcome.message, c.message);
    // A refused form leaves the collection as it was.
    EXPECT_EQ(state().formFiles.IsNull(), c.message[0] == '\0' || c.path.empty());
  }
}

// With confirmation off and exactly one certificate matching the DN, signing runs without any box
// or dialog. The call also clears the text to sign and the pending form entries.
TEST_F(ConfirmedSigningTest, TextSignedWithOneMatchingCertificateAndNoConfirmation) {
  control_->SetSignText(Bstr(u"pay 100"));
  control_->SetSignerDN(Bstr(u"CN=Bob 1024"));
  CollectForm();
  EXPECT_EQ(control_->ConfirmSignText(), 0);
  EXPECT_EQ(state().errorCode, 0);
  EXPECT_TRUE(ui_.boxes().empty());
  EXPECT_TRUE(ui_.dialogs().empty());
  EXPECT_TRUE(state().signText.IsNull());
  EXPECT_TRUE(state().formText.IsNull());  // pending form entries are gone too
  EXPECT_NE(state().signerName.ToUtf8().find("CN=Bob 1024"), std::string::npos);

  // Detached: the text is not inside the signature.
  const std::string blob = DecodePlain(state().textSignature);
  // The blob is DER, and 0x30 is the ASN.1 SEQUENCE tag. The signed text must not appear inside it
  // because the signature is detached, so VerifyDetachedMessage is given the 7 bytes of "pay 100"
  // separately.
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(static_cast<uint8_t>(blob[0]), 0x30);
  EXPECT_EQ(blob.find("pay 100"), std::string::npos);
  platform::CertContext signer;
  EXPECT_TRUE(platform::VerifyDetachedMessage(
      signer, {reinterpret_cast<const uint8_t*>(blob.data()), blob.size()},
      {reinterpret_cast<const uint8_t*>("pay 100"), 7}));
  // Taking the signature hands it out and nulls it in the state, so it can be taken only once.
  Bstr taken;
  control_->GetTextSignature(taken);
  EXPECT_FALSE(taken.IsNull());
  EXPECT_TRUE(state().textSignature.IsNull());
}

// A compress threshold of 1 sends the form signature through compression. The confirmation box is
// answered Yes, and its text is the prompt followed by the whole record laid out as in
// SignFormLayout.
TEST_F(ConfirmedSigningTest, CompressedFormSignatureExpandsWithGzipAndVerifiesWithOpenssl) {
  CollectForm();
  control_->SetSignerDN(Bstr(u"CN=Bob 1024"));
  control_->SetCompressThreshold(1);
  control_->EnableConfirm();
  ui_.AnswerBox(ui::kAnswerYes);
  EXPECT_EQ(control_->ConfirmSignForm(), 0);
  ASSERT_EQ(state().errorCode, 0);
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].caption, "确认签名");
  EXPECT_EQ(ui_.boxes()[0].style, 0x24u);
  EXPECT_EQ(ui_.boxes()[0].text,
            "请确认是否对以下信息签名:\n\n0000001000000002ab00000023000000150000000"
            "5a.txthi");
  EXPECT_FALSE(state().signForm.IsEmpty());  // kept until a signature is taken

  // The form signature decodes to a gzip member, which starts with the magic bytes 0x1F 0x8B.
  const std::string member = DecodePlain(state().formSignature);
  ASSERT_GE(member.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(member[0]), 0x1F);
  EXPECT_EQ(static_cast<uint8_t>(member[1]), 0x8B);
  WriteFile(Path("sig.gz"), member);
  const fs::path bob = Path("bob.pem");
  const testing::PkiMember* bob_member = testing::SharedStandardPki()->Find("bob1024");
  ASSERT_NE(bob_member, nullptr);
  WriteFile(bob, testing::CertPem(bob_member->issued.cert.get()));
  // gzip unpacks the member, and openssl then checks the signature against the embedded signer
  // without checking the chain (-noverify) and writes out the signed content. That content must
  // equal the packed record, so the form signature carries its content, unlike the detached text
  // signature.
  const std::string command =
      "gzip -dc '" + Path("sig.gz").string() + "' > '" + Path("sig.der").string() +
      "' && openssl smime -verify -inform DER -noverify -in '" + Path("sig.der").string() +
      "' -out '" + Path("content").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(Path("content")), state().signForm.View());

  // Taking the form signature also empties the record, which stayed in place until then.
  Bstr taken;
  control_->GetFormSignature(taken);
  EXPECT_TRUE(state().signForm.IsEmpty());
}

// Each row drives one failure path and records which pieces of state survive it. The kept flags
// are compared with whether each field is non-null or non-empty after the call.
TEST_F(ConfirmedSigningTest, OutcomesOfTheStateTable) {
  enum class Setup {
    kDeclineText,
    kDeclineForm,
    kCancelChoice,
    kNoMatch,
    kNoEntries,
    kNoText,
    kKeyless
  };
  struct Case {
    const char* name;
    Setup setup;
    ConfirmMode mode;
    int32_t code;
    bool sign_text_kept;
    bool form_kept;        // formText and formFiles
    bool sign_form_kept;   // signForm as it was before the call, or the new record
    const char* box_text;  // the last box, UTF-8; empty for none
  };
  // Across the rows, declining in text mode consumes the text to sign but leaves the form entries
  // and the earlier record. Declining in form mode consumes the entries and the earlier record but
  // keeps the text. A declined or cancelled step gives -3, a generic error box gives -11, and the
  // failed size request gives -18.
  const Case cases[] = {
      {"No at the confirmation, text mode", Setup::kDeclineText, ConfirmMode::kText, -3, false,
       true, true, ""},
      {"No at the confirmation, form mode", Setup::kDeclineForm, ConfirmMode::kForm, -3, true,
       false, false, ""},
      {"certificate choice cancelled", Setup::kCancelChoice, ConfirmMode::kForm, -3, true, false,
       false, ""},
      {"no certificate matches the DN parts", Setup::kNoMatch, ConfirmMode::kText, -11, true, false,
       false, "找不到指定证书!"},
      {"message raised by BuildSignForm", Setup::kNoEntries, ConfirmMode::kForm, -11, true, true,
       true, "未完成表单内容/文件名输入!"},
      {"no text to sign", Setup::kNoText, ConfirmMode::kText, -11, false, true, true,
       "未输入明文，无法进行签名！"},
      {"size request fails, text mode", Setup::kKeyless, ConfirmMode::kText, -18, false, true, true,
       "该证书缺少CERT_KEY_PROV_INFO_PROP_ID 或 CERT_KEY_CONTEXT_PROP_ID 属性, 无法用于签名！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.ClearShown();
    // The record is seeded with a known value so a row can tell whether the call left it alone,
    // replaced it or cleared it.
    state().signForm = ByteBuf(std::string("earlier record"));
    state().signText.Reset();
    state().formText.Reset();
    state().formFiles.Reset();
    state().signerDn.Reset();
    state().signerDnText = Bstr();
    // Confirmation stays off unless the row is a decline, so only decline rows see a Yes/No box.
    control_->DisableConfirm();
    if (c.setup != Setup::kNoText) control_->SetSignText(Bstr(u"text"));
    // kNoEntries skips collecting, so the form-mode call finds nothing to pack.
    if (c.setup != Setup::kNoEntries) CollectForm();
    switch (c.setup) {
      case Setup::kDeclineText:
      case Setup::kDeclineForm:
        control_->EnableConfirm();
        ui_.AnswerBox(ui::kAnswerNo);
        break;
      // With no DN set, the chooser is shown; cancelling it fails with -3, the same code as a
      // declined confirmation.
      case Setup::kCancelChoice: ui_.AnswerDialogCancel(); break;
      case Setup::kNoMatch: control_->SetSignerDN(Bstr(u"CN=Nobody")); break;
      // The root certificate is installed into MY and named as the signer by its DN. The row
      // expects signing to fail at the size request, with that step's own caption, instead of
      // producing a signature.
      case Setup::kKeyless: {
        const testing::PkiMember* root = testing::SharedStandardPki()->Find("root");
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(testing::InstallCertificate("MY", root->issued, false));
        control_->SetSignerDN(Bstr(u"CN=Test Root"));
        break;
      }
      default: break;
    }
    if (c.mode == ConfirmMode::kText) {
      control_->ConfirmSignText();
    } else {
      control_->ConfirmSignForm();
    }
    EXPECT_EQ(state().errorCode, c.code);
    EXPECT_EQ(!state().signText.IsNull(), c.sign_text_kept);
    // For kNoEntries the entries were never added, so they read as null even though the row marks
    // the form as kept.
    EXPECT_EQ(!state().formText.IsNull(), c.form_kept && c.setup != Setup::kNoEntries);
    EXPECT_EQ(!state().formFiles.IsNull(), c.form_kept && c.setup != Setup::kNoEntries);
    EXPECT_EQ(!state().signForm.IsEmpty(), c.sign_form_kept);
    if (c.sign_form_kept) {
      EXPECT_EQ(state().signForm.View(), "earlier record");
    }
    EXPECT_TRUE(state().textSignature.IsNull());
    EXPECT_TRUE(state().formSignature.IsNull());
    // Decline rows are left out of the empty-box check because they did show the confirmation box,
    // though no error box follows it.
    if (c.box_text[0] == '\0') {
      if (c.setup != Setup::kDeclineText && c.setup != Setup::kDeclineForm) {
        EXPECT_TRUE(ui_.boxes().empty());
      }
    } else {
      ASSERT_FALSE(ui_.boxes().empty());
      EXPECT_EQ(ui_.boxes().back().text, c.box_text);
      const bool platform_error = c.setup == Setup::kKeyless;
      EXPECT_EQ(ui_.boxes().back().caption, platform_error ? "获取签名包的长度" : "错误");
      EXPECT_EQ(ui_.boxes().back().style, 0x30u);
    }
    // In both rows the chooser was shown once. For CN=Nobody it comes up with an empty list,
    // before the error box.
    if (c.setup == Setup::kCancelChoice || c.setup == Setup::kNoMatch) {
      ASSERT_EQ(ui_.dialogs().size(), 1u);
      EXPECT_EQ(ui_.dialogs()[0].resource, 104);
      EXPECT_EQ(ui_.dialogs()[0].caption, "选择用于签名的本人证书");
      EXPECT_EQ(ui_.dialogs()[0].prompt, "请选择证书");
      EXPECT_EQ(ui_.dialogs()[0].items.empty(), c.setup == Setup::kNoMatch);
    }
  }
}

// With no DN set, the chooser lists the personal store's certificates in store order, each as
// issuer then subject, and the picked item decides the signer.
TEST_F(ConfirmedSigningTest, ChoiceListsEveryPersonalCertificateInOrder) {
  control_->SetSignText(Bstr(u"text"));
  ui_.AnswerDialogItem(1);  // the second certificate of "MY": Bob 1024
  control_->ConfirmSignText();
  EXPECT_EQ(state().errorCode, 0);
  ASSERT_EQ(ui_.dialogs().size(), 1u);
  const std::vector<std::string>& items = ui_.dialogs()[0].items;
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[0], "签发者：Test CA, 主题：Alice");
  EXPECT_EQ(items[1], "签发者：Test CA, 主题：Bob 1024");
  EXPECT_NE(state().signerName.ToUtf8().find("Bob 1024"), std::string::npos);
}

// A 2048-bit signer, as certificates are issued today, passes the own
// library's check of the blob just made (it used to end in -5).
TEST_F(ConfirmedSigningTest, A2048BitSignerPassesTheOwnLibrarysCheck) {
  control_->SetSignText(Bstr(u"text"));
  control_->SetSignerDN(Bstr(u"CN=Alice"));
  control_->ConfirmSignText();
  EXPECT_EQ(state().errorCode, 0);
  EXPECT_FALSE(state().textSignature.IsNull());
  EXPECT_NE(state().signerName.ToUtf8().find("CN=Alice"), std::string::npos);
  EXPECT_TRUE(ui_.boxes().empty());
}

// A DN of two parts joined by '|' matches two certificates, and the chooser then offers only those
// two.
TEST_F(ConfirmedSigningTest, SeveralMatchesAskAmongThemOnly) {
  control_->SetSignText(Bstr(u"text"));
  control_->SetSignerDN(Bstr(u"CN=Bob 1024|CN=Revoked"));
  ui_.AnswerDialogItem(0);
  control_->ConfirmSignText();
  EXPECT_EQ(state().errorCode, 0);
  ASSERT_EQ(ui_.dialogs().size(), 1u);
  EXPECT_EQ(ui_.dialogs()[0].items.size(), 2u);
}

// The confirmation of a form carries its fields and files (name, size,
// SHA-256) as they are in the record; the box text stays the record itself.
TEST_F(ConfirmedSigningTest, FormConfirmationCarriesFieldsAndFiles) {
  // Traced: in GBK the first field takes 14 bytes and the second 10. With its 8-digit length each
  // becomes 22 and 18, so the record's text section starts with "00000040".
  control_->AddFormText(Bstr(u"合同编号：HT-1"));
  control_->AddFormText(Bstr(u"金额=12.00"));
  WriteFile(Path("a.txt"), "abc");
  WriteFile(Path("合同.pdf"), "hi");
  control_->AddFormFile(Bstr::FromUtf8(Path("a.txt").string()));
  control_->AddFormFile(Bstr::FromUtf8(Path("合同.pdf").string()));
  control_->EnableConfirm();
  ui_.AnswerBox(ui::kAnswerNo);
  control_->ConfirmSignForm();
  EXPECT_EQ(state().errorCode, -3);
  ASSERT_EQ(ui_.boxes().size(), 1u);
  const testing::ShownBox& box = ui_.boxes()[0];
  ASSERT_TRUE(box.form.has_value());
  ASSERT_EQ(box.form->fields.size(), 2u);
  // The box carries the fields as GBK bytes, hence the conversion before comparing with the UTF-8
  // literals.
  EXPECT_EQ(Utf8FromGbk(box.form->fields[0]), "合同编号：HT-1");
  EXPECT_EQ(Utf8FromGbk(box.form->fields[1]), "金额=12.00");
  struct File {
    const char* name;
    uint64_t size;
    const char* sha256;
  };
  // Expected file name without its folder, size in bytes, and SHA-256 in lowercase hex for each
  // file written above.
  const File files[] = {
      {"a.txt", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"合同.pdf", 2, "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4"},
  };
  ASSERT_EQ(box.form->files.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(Utf8FromGbk(box.form->files[i].name), files[i].name);
    EXPECT_EQ(box.form->files[i].size, files[i].size);
    EXPECT_EQ(box.form->files[i].sha256, files[i].sha256);
  }
  // The text is the prompt and the record, as before.
  EXPECT_EQ(box.text.rfind("请确认是否对以下信息签名:\n\n00000040", 0), 0u) << box.text;
}

// A text longer than the old 1,024-byte box buffer is confirmed whole: what
// is signed is what was shown.
TEST_F(ConfirmedSigningTest, LongTextIsConfirmedWhole) {
  // The text is 400 copies of a four-character phrase plus a tail, so its GBK form runs past 3,200
  // bytes. The box must still show all of it after the prompt, in UTF-8, and without form details.
  std::u16string text;
  for (int i = 0; i < 400; ++i) text += u"付款金额";
  text += u"结尾：收款账号 6222";
  control_->SetSignText(Bstr(text));
  control_->EnableConfirm();
  ui_.AnswerBox(ui::kAnswerNo);
  control_->ConfirmSignText();
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].text, "请确认是否对以下信息签名:\n\n" + Bstr(text).ToUtf8());
  EXPECT_FALSE(ui_.boxes()[0].form.has_value());
}

// The certificate choice tells the front end about every item, in order.
TEST_F(ConfirmedSigningTest, ChoiceDialogDescribesEachItem) {
  // Cancelling ends the call at the chooser, which is all this test needs. The details must run
  // parallel to the items, and some item naming Revoked and some naming Expired must each carry
  // the matching mark.
  control_->SetSignText(Bstr(u"text"));
  ui_.AnswerDialogCancel();
  control_->ConfirmSignText();
  ASSERT_EQ(ui_.dialogs().size(), 1u);
  const testing::ShownDialog& dialog = ui_.dialogs()[0];
  ASSERT_EQ(dialog.details.size(), dialog.items.size());
  bool revoked = false, expired = false;
  for (std::size_t i = 0; i < dialog.items.size(); ++i) {
    revoked |= dialog.items[i].find("Revoked") != std::string::npos &&
               dialog.details[i].mark == ui::CertItemDetail::kRevoked;
    expired |= dialog.items[i].find("Expired") != std::string::npos &&
               dialog.details[i].mark == ui::CertItemDetail::kExpired;
  }
  EXPECT_TRUE(revoked);
  EXPECT_TRUE(expired);
}

}  // namespace
}  // namespace tallowmark::messages
