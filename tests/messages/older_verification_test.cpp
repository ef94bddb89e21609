// VerifyAttachedSignature on signatures made by the openssl and gzip
// commands and by confirmed signing; the stored-signature methods.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/control.h"
#include "support/fake_ui.h"
#include "testing/test_pki.h"
#include "text/base64.h"

namespace tallowmark {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes. If the file cannot be opened, nothing is streamed in and the result
// is an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns a Base64 result from the control back into bytes. The wide text is converted to multibyte
// first, and the buffer is sized to that text because decoding never yields more bytes than it
// reads. A negative count from DecodeBase64Plain is clamped to zero, so a failed decode gives an
// empty string instead of a resize to a huge size_t.
std::string DecodePlain(const Bstr& text) {
  const MbText mb = WideToMb(text);
  std::string out(mb.size(), '\0');
  const int32_t n =
      DecodeBase64Plain(mb.Bytes(), {reinterpret_cast<uint8_t*>(out.data()), out.size()});
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

class OlderVerificationTest : public ::testing::Test {
 protected:
  // The control is built only after the profile exists because it takes a path inside the profile,
  // which is why control_ is optional. content.txt is the file that every SignWithOpenssl call
  // signs.
  void SetUp() override {
    profile_ = testing::ScopedProfile::CreateWithStandardPki();
    ASSERT_TRUE(profile_.has_value());
    control_.emplace(ui_, profile_->path() / "no-settings.reg");
    // kContent is written with no trailing line feed, so the signed bytes are exactly the constant
    // the tests compare with.
    std::ofstream(Path("content.txt"), std::ios::binary) << kContent;
  }

  fs::path Path(const std::string& name) const { return profile_->path() / name; }

  // SignWithOpenssl signs content.txt with a member's key and gives the
  // single-line Base64 of the result, optionally gzip'ed by the gzip command.
  std::string SignWithOpenssl(const std::string& member, const std::string& options, bool gzip) {
    // The helper uses EXPECT rather than ASSERT because gtest's fatal assertions only work in
    // functions returning void. An unknown member therefore ends the helper with an empty string.
    const testing::PkiMember* m = testing::SharedStandardPki()->Find(member);
    EXPECT_NE(m, nullptr);
    if (m == nullptr) return {};
    EXPECT_TRUE(
        testing::WriteFileSecret(Path("signer.pem"), testing::CertPem(m->issued.cert.get())));
    EXPECT_TRUE(testing::WriteFileSecret(Path("signer.key"), testing::KeyPem(m->issued.key.get())));
    // The command runs inside the profile folder so the relative file names resolve there. -binary
    // keeps the content bytes unchanged. -nodetach in options embeds the content, and leaving it
    // out gives a detached signature.
    std::string command = "cd '" + profile_->path().string() +
                          "' && openssl smime -sign -md sha1 -binary -outform DER -in content.txt "
                          "-signer signer.pem -inkey signer.key " +
                          options + " -out sig.der";
    // gzip -k keeps sig.der and writes sig.der.gz, which it will not overwrite, so an earlier one
    // is removed first. Because gzip reads a named file, it stores that name in the header.
    if (gzip)
      command += " && rm -f sig.der.gz && gzip -k sig.der && mv sig.der.gz sig.bin";
    else
      command += " && cp sig.der sig.bin";
    // -w 0 puts the Base64 on one line, so any line breaks a test needs are inserted by hand.
    command += " && base64 -w 0 sig.bin > sig.b64";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return ReadFile(Path("sig.b64"));
  }

  static constexpr std::string_view kContent = "contract 2026-117: pay 1,280.00";

  std::optional<testing::ScopedProfile> profile_;
  testing::FakeUi ui_;
  std::optional<Control> control_;
};

TEST_F(OlderVerificationTest, GzipOfAnOpensslSignatureVerifies) {
  const std::string text = SignWithOpenssl("bob1024", "-nodetach", true);
  // Byte 3 of a gzip header holds its flags, and bit 0x08 says a file name follows. This input
  // therefore also covers a header with that optional field.
  ASSERT_EQ(static_cast<uint8_t>(ReadFile(Path("sig.bin"))[3]) & 0x08, 0x08);  // the name flag
  // With 0 as the second argument no save dialog is offered, unlike the calls with 1 in
  // SavingTheContent.
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr::FromUtf8(text), 0), 0);
  EXPECT_EQ(control_->state().errorCode, 0);
  EXPECT_TRUE(ui_.boxes().empty());

  Bstr signer, content, digest;
  control_->GetSignerName(signer);
  // The signer name comes back in the compact comma form, without spaces.
  EXPECT_EQ(signer.ToUtf8(), "C=CN,O=Org,CN=Bob 1024");
  control_->GetVerifiedContent(content);
  EXPECT_EQ(DecodePlain(content), kContent);
  control_->GetVerifiedDigest(digest);
  // The verified digest is a DER structure holding both the SHA-1 of the content and the content
  // itself. The checks below look for the hash bytes, the plain text, and the pkcs7-digestData
  // type reported by openssl asn1parse.
  const std::string digested = DecodePlain(digest);
  uint8_t sha1[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const uint8_t*>(kContent.data()), kContent.size(), sha1);
  EXPECT_NE(digested.find(std::string(reinterpret_cast<const char*>(sha1), sizeof sha1)),
            std::string::npos);
  EXPECT_NE(digested.find(kContent), std::string::npos);  // the content is carried
  std::ofstream(Path("digest.der"), std::ios::binary) << digested;
  const std::string parse = "openssl asn1parse -inform DER -in '" + Path("digest.der").string() +
                            "' | grep -q pkcs7-digestData";
  EXPECT_EQ(std::system(parse.c_str()), 0);

  // Taken once.
  control_->GetVerifiedContent(content);
  // The first GetVerifiedContent handed the stored content over, so the same call now leaves a
  // null value.
  EXPECT_TRUE(content.IsNull());
}

TEST_F(OlderVerificationTest, UncompressedSignatureAndLineBreaksVerify) {
  // -noattr leaves out signed attributes, and no gzip is applied this time.
  std::string text = SignWithOpenssl("bob1024", "-nodetach -noattr", false);
  // Breaks are added to the single-line Base64: a bare line feed at offset 10 and, counted after
  // that insertion, a CR LF at offset 30. Verification must skip both.
  text.insert(10, 1, '\n');
  text.insert(30, "\r\n");
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr::FromUtf8(text), 0), 0);
  EXPECT_EQ(control_->state().errorCode, 0);
}

TEST_F(OlderVerificationTest, ExpiredSignerPassesWhenTheChainIsOtherwiseValid) {
  // The member named expired signs with its own key. The call still returns 0 with no error code,
  // so the signer's validity period does not fail this method.
  const std::string text = SignWithOpenssl("expired", "-nodetach", false);
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr::FromUtf8(text), 0), 0);
  EXPECT_EQ(control_->state().errorCode, 0);
}

TEST_F(OlderVerificationTest, FailuresAndTheirCodes) {
  // A detached signature is not accepted: the platform box, then -1.
  const std::string detached = SignWithOpenssl("bob1024", "", false);
  // Without -nodetach the content is missing. The method returns 1 and puts the code, here -1, in
  // state. One box appears with the method's caption and style 0x30.
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr::FromUtf8(detached), 0), 1);
  EXPECT_EQ(control_->state().errorCode, -1);
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].caption, "验证Attached方式签名");
  EXPECT_EQ(ui_.boxes()[0].style, 0x30u);

  // A 2048-bit signer is within the own library now.
  ui_.ClearShown();
  const std::string alice = SignWithOpenssl("alice", "-nodetach", false);
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr::FromUtf8(alice), 0), 0);
  EXPECT_EQ(control_->state().errorCode, 0);
  EXPECT_TRUE(ui_.boxes().empty());

  // No message at all.
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr(u""), 0), 1);
  EXPECT_EQ(control_->state().errorCode, -10001);
  // Not Base64 of anything: the platform rejects the empty message.
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr(u"QUJD!"), 0), 1);
  EXPECT_EQ(control_->state().errorCode, -1);
  EXPECT_TRUE(control_->state().errorText.IsNull());  // older methods keep no texts
}

TEST_F(OlderVerificationTest, SavingTheContent) {
  const std::string text = SignWithOpenssl("bob1024", "-nodetach", true);
  // The next file dialog is scripted to cancel. With 1 the method offers to save after verifying;
  // cancelling still leaves status 0 and keeps the content in state.
  ui_.AnswerSaveCancel();
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr::FromUtf8(text), 1), 0);
  EXPECT_EQ(control_->state().errorCode, 0);
  EXPECT_FALSE(control_->state().verifiedContent.IsNull());
  ASSERT_EQ(ui_.file_dialogs().size(), 1u);
  EXPECT_EQ(ui_.file_dialogs()[0].title, "验证通过，保存明文");

  // This time the dialog returns a path, and the decoded content is written there byte for byte.
  ui_.AnswerSave(Path("saved.txt").string());
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr::FromUtf8(text), 1), 0);
  EXPECT_EQ(ReadFile(Path("saved.txt")), kContent);

  // A file that cannot be created: the verification stands, the user is told.
  ui_.ClearShown();
  // The folder does not exist, so creating the file fails. The status and error code still report
  // success, and a single box tells the user.
  ui_.AnswerSave(Path("no-such-folder/saved.txt").string());
  EXPECT_EQ(control_->VerifyAttachedSignature(Bstr::FromUtf8(text), 1), 0);
  EXPECT_EQ(control_->state().errorCode, 0);
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].text, "无法打开该文件！");
}

TEST_F(OlderVerificationTest, ConfirmedFormSignatureVerifies) {
  // A form signature built from one text, a signer DN and a compress threshold of 1 must pass the
  // same attached-signature check as the openssl signatures.
  control_->AddFormText(Bstr(u"合同"));
  control_->SetSignerDN(Bstr(u"CN=Bob 1024"));
  control_->SetCompressThreshold(1);
  control_->ConfirmSignForm();
  // ConfirmSignForm's outcome is read from the error code, since no status is taken from the call.
  ASSERT_EQ(control_->state().errorCode, 0);
  Bstr signature;
  control_->GetFormSignature(signature);
  EXPECT_EQ(control_->VerifyAttachedSignature(signature, 0), 0);
  EXPECT_EQ(control_->state().errorCode, 0);
}

TEST_F(OlderVerificationTest, SignSourceOutputVerifiesDespiteItsLineFeeds) {
  ASSERT_EQ(control_->SetSourceText(Bstr(u"源文 source text")), 0);
  Bstr signature;
  ASSERT_EQ(control_->SignSource(Bstr(u"CN=Bob 1024"), signature), 0);
  // Confirms the premise that SignSource output is split into lines, so this test really covers
  // line feeds in the input.
  ASSERT_NE(signature.View().find(u'\n'), std::u16string_view::npos);
  EXPECT_EQ(control_->VerifyAttachedSignature(signature, 0), 0);
  EXPECT_EQ(control_->state().errorCode, 0);
  Bstr content;
  control_->GetVerifiedContent(content);
  // The content is the bytes the wide source text was converted to before signing, so it is
  // compared with those bytes rather than with UTF-8.
  EXPECT_EQ(DecodePlain(content), "\xD4\xB4\xCE\xC4 source text");
}

TEST_F(OlderVerificationTest, StoredSignatureMethodsAlwaysFindNothing) {
  // -42 is a marker: if any of the three methods wrote an error code, the final check would see
  // it.
  control_->state().errorCode = -42;
  EXPECT_EQ(control_->VerifyStoredSignature(), 1);
  EXPECT_EQ(control_->VerifyStoredDetached(), 1);
  EXPECT_EQ(control_->CheckStoredSignature(), 1);
  // Each method shows its own box with the same text, caption and style 0x10, and each returns 1.
  ASSERT_EQ(ui_.boxes().size(), 3u);
  for (const testing::ShownBox& box : ui_.boxes()) {
    EXPECT_EQ(box.text, "无法进行签名验证，请先输入签名信息!");
    EXPECT_EQ(box.caption, "ERROR");
    EXPECT_EQ(box.style, 0x10u);
  }
  EXPECT_EQ(control_->state().errorCode, -42);
}

}  // namespace
}  // namespace tallowmark
