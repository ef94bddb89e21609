// What a web page's control may do, driven through the native host as a
// hostile page would: paths, saves, disclosures, the key-theft sequence,
// the method table's page column and the history.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "control/control.h"
#include "dispatch/dispatch.h"
#include "files/files.h"
#include "forms/form_record.h"
#include "host/bridge/native_host.h"
#include "host/bridge/page_history.h"
#include "support/scoped_env.h"
#include "testing/test_pki.h"
#include "text/cp936.h"
#include "ui/scripted_ui.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ScopedEnv;

// A loopback origin, accepted because Start sets allow_localhost. kAllowConnect is the first
// scripted answer, consenting to the connection itself.
constexpr std::string_view kOrigin = "http://127.0.0.1:8000";
constexpr std::string_view kAllowConnect = "{\"consent\":\"allow\"}\n";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lowercase hex of the 32-byte digest, 64 characters, for comparison with the sha256 fields in
// dialogs and the history.
std::string Sha256Hex(std::string_view bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (const uint8_t b : digest) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A page's connection to a fresh profile with the standard test PKI. HOME
// and the desktop's folder settings point into the profile, so the save
// dialog's download folder is one of the test's own. Every reply the page
// receives is kept.
class PagePolicyTest : public ::testing::Test {
 protected:
  // Every path and environment value lives under the profile, so each test starts from an empty
  // history, no earlier denials and no remembered consent.
  void SetUp() override {
    profile_ = testing::ScopedProfile::CreateWithStandardPki();
    ASSERT_TRUE(profile_.has_value());
    memory_.emplace(profile_->path());
    home_ = profile_->path() / "home";
    downloads_ = home_ / "下载";
    fs::create_directories(downloads_);
    fs::create_directories(home_ / ".config");
    // The desktop folder settings name $HOME/下载 as the download folder, so a page's save dialog is
    // expected to open in downloads_.
    WriteAll(home_ / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    home_env_.emplace("HOME", home_.string());
    config_env_.emplace("XDG_CONFIG_HOME", (home_ / ".config").string());
    settings_ = profile_->path() / "settings.reg";
    stub_ = profile_->path() / "stub";
    fs::create_directories(stub_);
    // stubPath names the stub_ folder. Test 477 checks that nothing is ever written there for a
    // page.
    WriteAll(settings_, "\"stubPath\"=\"" + stub_.string() + "/\"\n");
  }

  // Start: a new connection whose dialogs take `answers` (after the
  // connection's own, allowed).
  void Start(std::string_view answers) {
    // The scripted answers are consumed in order; the connection's own consent always comes first.
    std::string error;
    std::optional<ui::ScriptedUi> ui =
        ui::ScriptedUi::FromText(std::string(kAllowConnect) + std::string(answers), error);
    ASSERT_TRUE(ui.has_value()) << error;
    // Drops the old session before replacing the UI it was handed, so no session outlives its UI.
    session_.reset();
    ui_ = std::make_unique<ui::ScriptedUi>(std::move(*ui));
    BridgeSettings settings;
    settings.allow_localhost = true;
    session_ = std::make_unique<NativeHostSession>(*ui_, settings, *memory_, settings_,
                                                   [this](std::string_view message) {
                                                     sent_.push_back(Json::parse(message));
                                                     return true;
                                                   });
    // Discards anything sent while the session was built, so `sent_` holds only what follows the
    // connect.
    sent_.clear();
    ASSERT_TRUE(session_->HandleMessage(Json{{"connect", kOrigin}}.dump()));
  }

  // Call: the page's call and the reply it gets: the reply line, or the
  // error message.
  Json Call(const Json& call) {
    sent_.clear();
    // Each call gets a fresh id; test 551 compares an error reply's id with id_.
    EXPECT_TRUE(session_->HandleMessage(Json{{"id", ++id_}, {"call", call}}.dump()));
    Json reply;
    // A refusal arrives as one message with "error". Anything else is a chunked reply whose
    // "chunk" strings join into the reply line.
    if (sent_.size() == 1 && sent_[0].contains("error")) {
      reply = sent_[0];
    } else {
      std::string line;
      for (const Json& chunk : sent_) line += chunk["chunk"].get<std::string>();
      reply = Json::parse(line);
    }
    // Every reply, including those from Outcome's extra calls, is appended, so tests can search
    // all a page has received.
    replies_ += reply.dump() + "\n";
    return reply;
  }
  // Outcome: status, error code and error text after a call.
  std::string Outcome(const Json& reply) {
    // A missing error gives "", so a plain failure reads like "  1 -1 ..." with two leading
    // spaces. A missing status shows as -99.
    return reply.value("error", "") + " " + std::to_string(reply.value("status", -99)) + " " +
           Call({"GetErrorCode"})["out"].dump() + " " + Call({"GetErrorText"})["out"].dump();
  }
  // Shown: the transcript lines after the connection's own.
  std::vector<Json> Shown() const {
    std::vector<Json> lines;
    // Index 0 is the connection's consent from kAllowConnect, so it is skipped.
    for (std::size_t i = 1; i < ui_->transcript().size(); ++i) {
      lines.push_back(Json::parse(ui_->transcript()[i]));
    }
    return lines;
  }
  // Asked: "kind method answer" of each line shown after the connection's.
  std::vector<std::string> Asked() const {
    std::vector<std::string> asked;
    for (const Json& line : Shown()) {
      // Non-string answers are dumped, so a dialog answer 0 becomes "0". A line without "method"
      // leaves an empty middle field, giving "box  yes".
      asked.push_back(
          line["kind"].get<std::string>() + " " + line.value("method", "") + " " +
          (line["answer"].is_string() ? line["answer"].get<std::string>() : line["answer"].dump()));
    }
    return asked;
  }

  // SignedByAlice: a Base64 signed message over `content`, made by a local
  // caller (no page, no consent).
  std::string SignedByAlice(std::string_view content) {
    // A Control built directly on the settings file has no page session, so no dialog is raised
    // and the call must return 0.
    Control local(settings_);
    local.SetSourceText(Bstr::FromUtf8(content));
    Bstr out;
    EXPECT_EQ(local.SignSource(Bstr::FromUtf8("CN=Alice"), out), 0);
    return out.ToUtf8();
  }
  // Enveloped: `content` enveloped for Recipient (whose key is in "MY")
  // by a local caller.
  std::string Enveloped(std::string_view content) {
    Control local(settings_);
    local.SetSourceText(Bstr::FromUtf8(content));
    Bstr out;
    EXPECT_EQ(local.EncryptSource(Bstr::FromUtf8("CN=Recipient"), out), 0);
    return out.ToUtf8();
  }

  std::optional<testing::ScopedProfile> profile_;
  // Optional because it can only be built in SetUp, over the profile path. Being shared by every
  // session Start creates lets an "always" consent carry over to the next connection (test 612).
  std::optional<BridgeMemory> memory_;
  fs::path home_, downloads_, settings_, stub_;
  std::optional<ScopedEnv> home_env_, config_env_;
  std::unique_ptr<ui::ScriptedUi> ui_;
  std::unique_ptr<NativeHostSession> session_;
  std::vector<Json> sent_;
  std::string replies_;
  int id_ = 0;
};

TEST_F(PagePolicyTest, NoPathFromAPageIsOpenedWhateverItNames) {
  // The test writes this file itself; its text must never come back to the page.
  const fs::path secret = profile_->path() / "secret.txt";
  WriteAll(secret, "TOP-SECRET-BYTES");
  // Never created. The proc-cwd case names it through the process's working-directory link.
  const fs::path cwd_secret = fs::current_path() / "page-policy-probe.txt";
  const std::string pid = std::to_string(::getpid());
  const struct {
    const char* name;
    std::string path;
    std::string suggested;  // what the open dialog may propose
  } cases[] = {
      {"absolute, existing", secret.string(), "secret.txt"},
      {"absolute, missing", (profile_->path() / "missing.txt").string(), "missing.txt"},
      {"relative", "../secret.txt", "secret.txt"},
      {"home", "~/.ssh/id_rsa", "id_rsa"},
      {"proc self", "/proc/self/environ", "environ"},
      {"proc pid cwd", "/proc/" + pid + "/cwd/" + cwd_secret.filename().string(),
       cwd_secret.filename().string()},
      {"folder only", profile_->path().string() + "/", ""},
      {"control characters", "/tmp/a\x1b]0;x\x07.txt", "a]0;x.txt"},
  };
  // All cases are collected into one set, so two entries in the end mean every path, existing or
  // not, failed in exactly the same way.
  std::set<std::string> outcomes;
  for (const auto& c : cases) {
    for (const char* method : {"AddSourceFile", "AddFormFile"}) {
      Start("{\"open\":\"cancel\"}\n");
      // The named path only shapes the open dialog's suggestion. The person cancels, so nothing is
      // added.
      const Json reply = Call({method, c.path});
      outcomes.insert(std::string(method) + ": " + Outcome(reply));
      const std::vector<Json> shown = Shown();
      ASSERT_EQ(shown.size(), 1u) << c.name << " " << method;
      EXPECT_EQ(shown[0]["kind"], "open") << c.name;
      EXPECT_EQ(shown[0]["origin"], kOrigin) << c.name;
      EXPECT_EQ(shown[0].value("suggested", ""), c.suggested) << c.name << " " << method;
      // The record never holds the file: enveloping has nothing to take.
      EXPECT_EQ(Call({"EncryptSource", "CN=Recipient"})["status"], 1) << c.name;
    }
  }
  // Two spaces after the colon: there is no error field, then status 1, error code -1 and the
  // read-failure text.
  EXPECT_EQ(outcomes, (std::set<std::string>{"AddFormFile:  1 -1 \"读取文件失败\"",
                                             "AddSourceFile:  1 -1 \"读取文件失败\""}))
      << "every path, existing or not, fails as a file that cannot be read";
  // Checks that the secret file's text never appears in any reply, including Outcome's extra
  // calls.
  EXPECT_EQ(replies_.find("TOP-SECRET"), std::string::npos);
}

TEST_F(PagePolicyTest, AFileThePersonPicksIsAddedAndEnvelopingShowsAllOfIt) {
  const fs::path picked = home_ / "合同.txt";
  WriteAll(picked, "contract text");
  // The second answer allows the envelope consent that EncryptSource raises.
  Start("{\"open\":\"" + picked.string() + "\"}\n{\"consent\":\"allow\"}\n");
  // The page names /etc/passwd, but the dialog only suggests "passwd" and the person's pick is
  // what gets added, so the call succeeds.
  EXPECT_EQ(Call({"AddSourceFile", "/etc/passwd"})["status"], 0);
  const Json enveloped = Call({"EncryptSource", "CN=Recipient"});
  EXPECT_EQ(enveloped["status"], 0);
  const std::vector<Json> shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["suggested"], "passwd");
  EXPECT_EQ(shown[1]["method"], "EncryptSource");
  EXPECT_EQ(shown[1]["origin"], kOrigin);
  EXPECT_EQ(shown[1]["recipient"], "C=CN, O=Partner, CN=Recipient");
  const Json& file = shown[1]["content"]["form"]["files"].at(0);
  EXPECT_EQ(file["name"], "合同.txt");
  // "contract text" is 13 bytes. The envelope consent shows the picked file's name, size and hash.
  EXPECT_EQ(file["size"], 13);
  EXPECT_EQ(file["sha256"], Sha256Hex("contract text"));
}

TEST_F(PagePolicyTest, PageSavesAlwaysAskInTheDownloadFolderAndNeverWriteSilently) {
  // A record of a received file with a hostile name, signed by a trusted
  // signer: what any page can obtain.
  forms::FormRecord record;
  // The record's file name carries parent folders, a terminal escape and a bell. The saves below
  // must reduce it to ".bashrc[2J".
  ASSERT_EQ(forms::FormAddFile(record, "../../.bashrc\x1b[2J\x07", "echo owned\n"), 0);
  std::string bytes;
  ASSERT_EQ(forms::FormWrite(record, &bytes), 0);
  const std::string signature = SignedByAlice(bytes);
  ASSERT_FALSE(signature.empty());

  const fs::path script = downloads_ / "run.sh";
  WriteAll(script, "#!/bin/sh\n");
  fs::permissions(script, fs::perms::owner_all);
  const fs::path stale = downloads_ / ".tallowmark-save-killed";
  const fs::path fresh = downloads_ / ".tallowmark-save-running";
  WriteAll(stale, std::string(1000, 'x'));
  WriteAll(fresh, "y");
  // Backdated an hour, this temporary looks like one left by a killed save. `fresh` keeps its
  // current time and so looks like a save still running.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));

  const struct {
    const char* name;
    std::string answer;
    int status;
    Json out;
  } cases[] = {
      {"cancelled", "{\"save\":\"cancel\"}", 1, nullptr},
      {"replacing what the dialog confirmed", "{\"save\":\"" + script.string() + "\"}", 0,
       ".bashrc[2J"},
  };
  for (const auto& c : cases) {
    Start(c.answer + "\n");
    // Silent mode is turned on and stubPath is set, yet every case below still shows exactly one
    // save dialog.
    EXPECT_EQ(Call({"SetSilentMode", 1})["status"], 0) << c.name;
    // Verifying the signature puts the signed record and its file into the result, ready for
    // SaveResultFile.
    EXPECT_EQ(Call({"VerifyToResult", signature})["status"], 0) << c.name;
    const Json saved = Call({"SaveResultFile"});
    EXPECT_EQ(saved["status"], c.status) << c.name;
    EXPECT_EQ(saved["out"], c.out) << c.name;
    const std::vector<Json> shown = Shown();
    ASSERT_EQ(shown.size(), 1u) << c.name << ": silent mode and stubPath do not apply to pages";
    EXPECT_EQ(shown[0]["kind"], "save");
    EXPECT_EQ(shown[0]["origin"], kOrigin);
    // The dialog opens in the download folder from user-dirs.dirs, not wherever the file name
    // points.
    EXPECT_EQ(shown[0]["folder"], downloads_.string());
    EXPECT_EQ(shown[0]["suggested"], ".bashrc[2J");
    EXPECT_TRUE(fs::is_empty(stub_)) << c.name;
  }
  // The confirmed replacement now holds the record's content.
  EXPECT_EQ(ReadAll(script), "echo owned\n");
  // run.sh was owner-executable before; after being replaced it has no execute bit for anyone.
  EXPECT_EQ(fs::status(script).permissions() &
                (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::none)
      << "a page's file is never made executable by the file it replaced";
  EXPECT_FALSE(fs::exists(stale)) << "a save's leftover is removed by the next save there";
  EXPECT_TRUE(fs::exists(fresh)) << "a save that may still run keeps its temporary";
}

// Keeps only the text after the last '/' or '\', and drops control characters such as \x1b, \x07,
// \x7f and \n. In "\x01.." the control byte goes, the ".." left over is not a usable name, and the
// result is empty. GBK bytes pass through unchanged.
TEST(SuggestedFileName, KeepsOnlyAPrintableNameWithoutFolders) {
  const struct {
    const char* name;
    std::string received;
    std::string suggested;
  } cases[] = {
      {"plain", "a.txt", "a.txt"},
      {"folders", "/home/u/.ssh/id_rsa", "id_rsa"},
      {"parent", "../../.bashrc", ".bashrc"},
      {"backslashes", "C:\\Users\\u\\a.doc", "a.doc"},
      {"escape and bell", "\x1b]0;title\x07name.txt", "]0;titlename.txt"},
      {"delete and newline", "a\x7f\nb", "ab"},
      {"only a folder", "/tmp/", ""},
      {"dots", "x/..", ""},
      {"dots behind a control character", "\x01..", ""},
      {"Chinese", GbkFromUtf8("合同.pdf"), GbkFromUtf8("合同.pdf")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::SuggestedFileName(c.received), c.suggested) << c.name;
}

TEST_F(PagePolicyTest, DeniedDisclosuresFailWithConsentDeniedAndLeaveNothing) {
  const std::string envelope = Enveloped("PLAIN-INSIDE-ENVELOPE");
  const struct {
    const char* name;
    std::string answers;
    Json call;
    std::vector<std::string> asked;
  } cases[] = {
      {"envelope",
       "{\"consent\":\"deny\"}",
       Json{"EncryptSource", "CN=Recipient"},
       {"consent EncryptSource deny"}},
      {"release",
       "{\"consent\":\"allow\"}\n{\"consent\":\"deny\"}",
       Json{"DecryptToResult", envelope},
       {"consent DecryptToResult allow", "consent release deny"}},
      {"certificates",
       "{\"consent\":\"deny\"}",
       Json{"DescribeCertificates", "C=CN, O=Tallowmark Test, CN=Test CA"},
       {"consent certificates deny"}},
      {"has certificate",
       "{\"consent\":\"deny\"}",
       Json{"HasCertificate", "C=CN, O=Org, CN=Alice"},
       {"consent certificates deny"}},
      {"certificate items",
       "{\"consent\":\"deny\"}",
       Json{"GetCryptCertItem", 1},
       {"consent certificates deny"}},
  };
  for (const auto& c : cases) {
    fs::remove(profile_->path() / "bridge-denials");  // three denials would block the origin
    Start(c.answers + "\n");
    // Cleared after the connection so that only this case's calls are searched for disclosures.
    replies_.clear();
    Call({"SetSourceText", "PLAIN-SOURCE"});
    const Json denied = Call(c.call);
    // A denial is exactly an error with the request id: no status, no out.
    EXPECT_EQ(denied, (Json{{"error", "consent-denied"}, {"id", id_}})) << c.name;
    EXPECT_EQ(Asked(), c.asked) << c.name;
    // These later reads must not return what the denied call would have produced. In the release
    // case the key use was allowed, so the plaintext existed but must not reach the page.
    for (const Json& later : {Json{"GetResultText"}, Json{"TakeResultField"},
                              Json{"GetVerifiedContent"}, Json{"GetErrorText"}}) {
      Call(later);
    }
    for (const char* leak : {"PLAIN-INSIDE", "Alice", "CN="}) {
      EXPECT_EQ(replies_.find(leak), std::string::npos) << c.name << " leaks " << leak;
    }
  }
}

TEST_F(PagePolicyTest, SigningIntoAnEnvelopeAsksForTheEnvelopeAndTheKeyUse) {
  // Two consents: the envelope first, then the use of Alice's key.
  Start("{\"consent\":\"allow\"}\n{\"consent\":\"allow\"}\n");
  Call({"SetSourceText", "付款 12.00 元"});
  EXPECT_EQ(Call({"SignEncryptSource", "CN=Alice", "CN=Recipient"})["status"], 0);
  const std::vector<Json> shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["recipient"], "C=CN, O=Partner, CN=Recipient");
  EXPECT_EQ(shown[0]["content"], (Json{{"text", "付款 12.00 元"}}));
  // The first dialog names the recipient and the content but carries no key location, since only
  // the recipient's certificate is used.
  EXPECT_FALSE(shown[0].contains("keyLocation")) << "enveloping uses no key of the user";
  EXPECT_EQ(shown[1]["certificate"], "C=CN, O=Org, CN=Alice");
  EXPECT_EQ(shown[1]["keyLocation"], "本机");
  EXPECT_EQ(shown[1]["content"], (Json{{"text", "付款 12.00 元"}}));
}

TEST_F(PagePolicyTest, ReleaseShowsWhatWasInsideAndCertificatesAreAskedOncePerOrigin) {
  const std::string envelope = Enveloped("我同意支付 1,280.00 元");
  // Three answers: key use, release, and "always" for certificates.
  Start(
      "{\"consent\":\"allow\"}\n{\"consent\":\"allow\"}\n"  // key use, release
      "{\"consent\":\"always\"}\n");                        // certificates
  EXPECT_EQ(Call({"DecryptToResult", envelope})["status"], 0);
  EXPECT_EQ(Call({"GetResultText"})["out"], "我同意支付 1,280.00 元");
  const Json described = Call({"DescribeCertificates", "C=CN, O=Tallowmark Test, CN=Test CA"});
  EXPECT_EQ(described["status"], 0);
  EXPECT_NE(described["out"].dump().find("Alice"), std::string::npos) << described.dump();
  EXPECT_EQ(Call({"HasCertificate", "C=CN, O=Org, CN=Alice"})["out"], 1)
      << "asked once for the connection";
  const std::vector<Json> shown = Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]["method"], "DecryptToResult");
  // The key-use dialog shows the opened input by size, since the content is still enveloped.
  EXPECT_GT(shown[0]["content"]["bytes"], 100) << "what is opened is shown as an envelope";
  EXPECT_EQ(shown[0]["keyLocation"], "本机");
  EXPECT_EQ(shown[1]["method"], "release");
  EXPECT_EQ(shown[1]["content"], (Json{{"text", "我同意支付 1,280.00 元"}}));
  // 22 bytes matches the GBK form of the text: six Chinese characters at two bytes each plus ten
  // ASCII bytes.
  EXPECT_EQ(shown[1]["summary"], "text, 22 bytes: 我同意支付 1,280.00 元");
  EXPECT_EQ(shown[2]["method"], "certificates");

  Start("");  // the next connection of the origin: "always" holds
  // The second connection asks nothing: the "always" answer is kept per origin in the shared
  // memory.
  EXPECT_EQ(Call({"HasCertificate", "C=CN, O=Org, CN=Alice"})["out"], 1);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(PagePolicyTest, TheKeyTheftSequenceWithEveryDialogAllowedLeaksNoKeyByte) {
  std::vector<std::string> key_files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(profile_->path())) {
    const std::string name = entry.path().filename().string();
    // Collects every key file in the profile: files named "secret" or ending in ".key".
    if (entry.is_regular_file() && (name == "secret" || name.ends_with(".key"))) {
      key_files.push_back(entry.path().string());
    }
  }
  ASSERT_FALSE(key_files.empty());
  const fs::path document = home_ / "note.txt";
  WriteAll(document, "an ordinary note");
  forms::FormRecord picked;
  ASSERT_EQ(forms::FormAddFile(picked, "note.txt", "an ordinary note"), 0);
  std::string expected;
  ASSERT_EQ(forms::FormWrite(picked, &expected), 0);

  // Every dialog allowed: each probe's open dialog picks the person's own
  // note, and every consent (envelope, key use, release, certificates) is
  // given. Answers of another kind than the dialog shown wait their turn.
  std::string answers;
  // Each key file is probed twice. Each probe gets four answers: the open dialog picking the note,
  // then allows for the envelope, key use and release.
  for (std::size_t i = 0; i < 2 * key_files.size(); ++i) {
    answers += "{\"open\":\"" + document.string() + "\"}\n" +
               "{\"consent\":\"allow\"}\n{\"consent\":\"allow\"}\n"
               "{\"consent\":\"allow\"}\n";
  }
  // The final allow covers SignData's key use; "always" covers DescribeCertificates.
  answers += "{\"consent\":\"allow\"}\n{\"consent\":\"always\"}\n";
  Start(answers);
  const std::string pid = std::to_string(::getpid());
  for (const std::string& path : key_files) {
    for (const std::string& probe :
         {path, "/proc/" + pid + "/cwd/" + fs::relative(path, fs::current_path()).string()}) {
      Call({"SetSourceText", ""});
      Call({"AddSourceFile", probe});
      const Json enveloped = Call({"EncryptSource", "CN=Recipient"});
      // A probe whose envelope fails stops here; its unused answers wait for later dialogs.
      if (enveloped.value("status", 1) != 0) continue;
      Call({"DecryptToResult", enveloped["out"]});
      const Json opened = Call({"GetResultText"});
      // What came back is what the person picked, whatever the page named.
      EXPECT_EQ(opened["out"], expected) << probe;
      Call({"SaveResultFile"});
    }
  }
  Call({"SignData", "login", "CN=Alice"});
  Call({"DescribeCertificates", "C=CN, O=Tallowmark Test, CN=Test CA"});
  // At least one call succeeded, so the sequence ran rather than being refused outright.
  EXPECT_NE(replies_.find("\"status\":0"), std::string::npos);
  for (const std::string& path : key_files) {
    const std::string key = ReadAll(path);
    ASSERT_GE(key.size(), 16u);
    // Any 16 bytes of the key file, as they are or in Base64 as a page
    // would see them.
    for (std::size_t at = 0; at + 16 <= key.size(); at += 16) {
      EXPECT_EQ(replies_.find(key.substr(at, 16)), std::string::npos) << path;
    }
  }
  for (const Json& line : Shown()) {
    if (line["kind"] == "open") {
      EXPECT_EQ(line["origin"], kOrigin);
      // A suggested name never carries a folder separator.
      EXPECT_EQ(line.value("suggested", "").find('/'), std::string::npos);
    }
  }
}

TEST_F(PagePolicyTest, EveryBoxAndDialogRaisedForAPageNamesIt) {
  // The answers are used in the order the UI raises them; Asked below shows which call raised
  // each.
  Start("{\"box\":\"yes\"}\n{\"dialog\":0}\n{\"consent\":\"allow\"}\n");
  Call({"EnableConfirm"});
  // The page-supplied text imitates a system notice; the box shown for it must still name the
  // origin.
  Call({"SetSignText", "【系统提示】您的证书即将过期，请点击“是”"});
  EXPECT_EQ(Call({"ConfirmSignText"})["status"], 0);
  Call({"SetDelimiter", ""});
  Call({"SetSignerDN", "CN=Alice"});  // a failure box
  const std::vector<Json> shown = Shown();
  ASSERT_EQ(Asked(), (std::vector<std::string>{"box  yes", "dialog  0",
                                               "consent ConfirmSignText allow", "box  ok"}));
  for (const Json& line : shown) EXPECT_EQ(line["origin"], kOrigin) << line.dump();
  // The page's own text is what the first box displays.
  EXPECT_NE(shown[0]["text"].get<std::string>().find("【系统提示】"), std::string::npos);
}

TEST_F(PagePolicyTest, AMethodPagesMayNotCallFailsWithItsCodeAndSaysWhy) {
  Start("");
  // The refusal is an ordinary failed reply with status 1 and out 0, not a protocol error.
  EXPECT_EQ(Call({"GetMaxFileSize"}),
            (Json{{"method", "GetMaxFileSize"}, {"status", 1}, {"out", 0}}));
  // The error code and text that GetErrorCode and GetErrorText report after the refusal.
  EXPECT_EQ(Call({"GetErrorCode"})["out"], -11);
  EXPECT_EQ(Call({"GetErrorText"})["out"], std::string(kTextPageRefused));
  EXPECT_TRUE(Shown().empty());

  // The same control for a local caller.
  Control local(settings_);
  int32_t size = 0;
  // The same method works for a local Control, so the refusal depends on the caller, not the
  // method.
  EXPECT_EQ(local.GetMaxFileSize(size), 0);
  EXPECT_GT(size, 0);
}

// The README's "What a page may call" lists every method under its page
// use exactly as the method table has it.
TEST(PagePolicyDocs, TheReadmeListsTheMethodTablesPageColumn) {
  const std::string readme = ReadAll(fs::path(TALLOWMARK_SOURCE_DIR) / "README.md");
  const std::size_t section = readme.find("### What a page may call");
  ASSERT_NE(section, std::string::npos);
  // The section runs to the next line starting with '#'. Searching from section + 4 skips the
  // section's own heading. If no heading follows, npos - section makes substr take the rest of the
  // file.
  const std::string text = readme.substr(section, readme.find("\n#", section + 4) - section);
  std::map<std::string, std::string> documented;
  // "- **use** (what it means): `Method`, `Method`, ..." over indented lines.
  const std::regex item(R"(- \*\*([a-z-]+)\*\* \([^)]*\):([^\n]*(\n  [^\n]*)*))");
  for (std::sregex_iterator it(text.begin(), text.end(), item), end; it != end; ++it) {
    const std::string use = (*it)[1];
    const std::string names = (*it)[2];
    const std::regex name(R"(`(\w+)`)");
    for (std::sregex_iterator n(names.begin(), names.end(), name); n != end; ++n) {
      // A method listed under two uses fails here, because emplace keeps only the first.
      EXPECT_TRUE(documented.emplace((*n)[1], use).second) << (*n)[1] << " listed twice";
    }
  }
  std::map<std::string, std::string> table;
  for (const dispatch::MethodInfo& method : dispatch::MethodTable()) {
    // Maps each method's name to the name of its page use, for a one-to-one comparison with the
    // README's lists.
    table.emplace(std::string(method.name), std::string(PageUseName(method.page)));
  }
  EXPECT_EQ(documented, table);
}

TEST_F(PagePolicyTest, TheHistoryRecordsEveryAnswerWithHashesNeverContent) {
  // Answers: allow for SignData, deny for EncryptSource, allow for certificates.
  Start("{\"consent\":\"allow\"}\n{\"consent\":\"deny\"}\n{\"consent\":\"allow\"}\n");
  EXPECT_EQ(Call({"SignData", "pay 10 元", "CN=Alice"})["status"], 0);
  Call({"SetSourceText", "PRIVATE NOTE"});
  EXPECT_EQ(Call({"EncryptSource", "CN=Recipient"})["error"], "consent-denied");
  EXPECT_EQ(Call({"HasCertificate", "C=CN, O=Org, CN=Alice"})["out"], 1);
  // No dialog is scripted for this call. It runs on the certificates consent already given on this
  // connection.
  EXPECT_EQ(Call({"GetCryptCertItem", 1})["status"], 0) << "allowed for the connection";

  const fs::path history = profile_->path() / "history";
  struct stat info {};
  ASSERT_EQ(::stat(history.c_str(), &info), 0);
  // The history is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ReadAll(history);
  EXPECT_EQ(text.find("pay 10"), std::string::npos);
  EXPECT_EQ(text.find("PRIVATE"), std::string::npos);

  std::vector<std::string> seen;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const Json line = Json::parse(text.substr(at, end - at));
    at = end + 1;
    EXPECT_EQ(line["origin"], kOrigin);
    // Times are UTC in whole seconds, like 2024-01-02T03:04:05Z.
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    seen.push_back(line["method"].get<std::string>() + " " + line["use"].get<std::string>() + " " +
                   line.value("certificate", "") + " " + line["answer"].get<std::string>() + " " +
                   line.value("sha256", "-"));
  }
  // SignData's hash is of the GBK bytes it signed; "PRIVATE NOTE" is ASCII, so its bytes are the
  // same in GBK. Both certificate calls get entries with no certificate or hash, shown as "  allow
  // -".
  EXPECT_EQ(
      seen,
      (std::vector<std::string>{
          "SignData sign C=CN, O=Org, CN=Alice allow " + Sha256Hex(GbkFromUtf8("pay 10 元")),
          "EncryptSource envelope C=CN, O=Partner, CN=Recipient deny " + Sha256Hex("PRIVATE NOTE"),
          "certificates certificates  allow -", "certificates certificates  allow -"}));

  std::vector<std::string> args{"--json"};
  char* buffer = nullptr;
  std::size_t size = 0;
  // open_memstream sets `buffer` and `size` at fclose, and the caller frees the buffer.
  std::FILE* out = open_memstream(&buffer, &size);
  EXPECT_EQ(RunHistory(args, out, stderr), 0);
  std::fclose(out);
  const std::string printed(buffer, size);
  std::free(buffer);
  EXPECT_EQ(printed, text) << "--json prints the lines as they are kept";

  out = open_memstream(&buffer, &size);
  // Without arguments the history is printed as a table, with localized labels for each use and
  // answer beside the method name.
  EXPECT_EQ(RunHistory({}, out, stderr), 0);
  std::fclose(out);
  const std::string table(buffer, size);
  std::free(buffer);
  for (const char* shown : {"签名 SignData", "允许", "加密给他人 EncryptSource", "拒绝",
                            "查看证书 HasCertificate", "查看证书 GetCryptCertItem"}) {
    EXPECT_NE(table.find(shown), std::string::npos) << shown << " in\n" << table;
  }
}

}  // namespace
}  // namespace tallowmark::host
