/*
 * Walks a throwaway profile through signing, verifying, enveloping and consent-driven signing with
 * one Control and a test PKI. RunDemo makes a temporary folder, points TALLOWMARK_HOME at it, and
 * writes a settings file and an invoice. It then installs the test PKI and runs a fixed list of
 * steps, each a lambda passed to Demo::Step. Later steps use what earlier ones produced: the
 * signature, the envelope and the form signature are held outside the lambdas. The ScriptedUi
 * answers the consent boxes in order, so the two Confirm steps must keep their order. The exit
 * code is 1 if any step failed.
 */
#include "host/commands/demo_command.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/control.h"
#include "host/terminal_text.h"
#include "testing/test_pki.h"
#include "ui/scripted_ui.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;

// The answers the demo's user gives, in the order the boxes appear: consent
// to sign the text, then consent to sign the form.
constexpr std::string_view kAnswers =
    "{\"box\":\"yes\"}\n"
    "{\"box\":\"yes\"}\n";

// Demo prints the outcome of each step and keeps two counters across steps: how much of the UI
// transcript is already printed, and how many steps failed.
class Demo {
 public:
  Demo(std::FILE* out, ui::ScriptedUi& ui, Control& control, fs::path work)
      : out_(out), ui_(ui), control_(control), work_(std::move(work)) {}

  // Step runs one step, prints its outcome and every box or dialog it showed.
  void Step(const std::string& title, const std::function<int32_t()>& body) {
    // The title is printed before the body runs, so anything the body prints appears under it.
    std::fprintf(out_, "\n== %s\n", title.c_str());
    const int32_t status = body();
    // shown_ carries over between steps, so each box in the transcript is printed once, under the
    // step that showed it.
    for (; shown_ < ui_.transcript().size(); ++shown_) {
      std::fprintf(out_, "   shown: %s\n", ui_.transcript()[shown_].c_str());
    }
    int32_t code = 0;
    control_.GetErrorCode(code);
    Bstr text;
    control_.GetErrorText(text);
    // A step passes only when both its returned status and the control's error code are 0; a
    // nonzero error code alone marks it failed.
    if (status == 0 && code == 0) {
      std::fprintf(out_, "   ok\n");
    } else {
      ++failures_;
      std::fprintf(out_, "   FAILED: status %d, errorCode %d%s%s\n", status, code,
                   text.IsNull() ? "" : ", errorText ", text.ToUtf8().c_str());
    }
  }

  void Say(const char* label, const Bstr& value, std::size_t limit = 72) {
    if (value.IsNull()) {
      std::fprintf(out_, "   %s: (null)\n", label);
      return;
    }
    // Line feeds become "\n" before the limit is applied, and the byte count given is that of the
    // raw text. A 100-byte text with the default limit of 72 prints 72 characters, then "... (100
    // bytes)".
    std::string text = value.ToUtf8();
    std::string shown;
    for (char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    if (shown.size() > limit)
      shown = shown.substr(0, limit) + "... (" + std::to_string(text.size()) + " bytes)";
    std::fprintf(out_, "   %s: %s\n", label, shown.c_str());
  }

  void SayItems(bool sign) {
    static const char* kLabels[] = {"subject", "issuer", "valid from", "valid to", "serial"};
    // Item kinds 1 to 5 map to kLabels[kind - 1]. `sign` chooses the signing certificate's items
    // over the encryption certificate's.
    for (int32_t kind = 1; kind <= 5; ++kind) {
      Bstr item;
      if (sign) {
        control_.GetSignCertItem(kind, item);
      } else {
        control_.GetCryptCertItem(kind, item);
      }
      Say(kLabels[kind - 1], item);
    }
  }

  // TakeApart walks a received form in `result`: its fields, then its
  // files, until nothing is left.
  int32_t TakeApart() {
    int32_t status = 0;
    // Each loop ends on the first nonzero status, an empty result, or a null value. Fields are
    // taken before files, the order the form is walked in.
    while (status == 0 && !control_.state().result.IsEmpty()) {
      Bstr field;
      status = control_.TakeResultField(field);
      if (field.IsNull()) break;
      Say("field", field);
    }
    while (status == 0 && !control_.state().result.IsEmpty()) {
      Bstr name;
      status = control_.SaveResultFile(name);
      if (name.IsNull()) break;
      Say("file saved", name);
    }
    return status;
  }

  int failures() const { return failures_; }
  Control& control() { return control_; }
  const fs::path& work() const { return work_; }

 private:
  std::FILE* out_;
  ui::ScriptedUi& ui_;
  Control& control_;
  fs::path work_;
  std::size_t shown_ = 0;
  int failures_ = 0;
};

// Returns the stream's state after the write, so a file that failed to open or write gives false.
bool WriteText(const fs::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

int32_t BuildForm(Control& control, const fs::path& file) {
  // The statuses are OR-ed together: the result is nonzero if any call failed, but it is not then
  // a single code.
  int32_t status = control.AddSourceField(Bstr(u"姓名：张三"));
  status |= control.AddSourceField(Bstr(u"金额：1,280.00 元"));
  status |= control.AddSourceFile(Bstr::FromUtf8(file.string()));
  return status;
}

}  // namespace

int RunDemo(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (!args.empty()) {
    std::fprintf(err, "usage: tallowmark demo\n");
    return 2;
  }
  // A throwaway profile: stores, keys, settings and the files of the demo.
  std::string pattern = (fs::temp_directory_path() / "tallowmark-demo-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the string itself, which is why the writable buffer is
  // passed and `pattern` is read afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(err, "tallowmark demo: cannot create a temporary folder\n");
    return 1;
  }
  const fs::path work = pattern;
  // The destructor removes the whole folder on every return from here on, including the early
  // error returns, and ignores any removal errors.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{work};
  const fs::path home = work / "home";
  const fs::path saved = work / "received";
  fs::create_directories(saved);
  ::setenv("TALLOWMARK_HOME", home.c_str(), 1);
  const fs::path settings = work / "CtlSettings.reg";
  // A one-line settings entry sets stubPath to the received folder with a trailing slash. The
  // silent-mode steps save files there.
  WriteText(settings, "\"stubPath\"=\"" + saved.string() + "/\"\n");
  const fs::path invoice = work / "invoice.txt";
  WriteText(invoice, "Invoice 2026-117\nOne signing control, licensed per user.\n");

  std::fprintf(out, "Tallowmark demo in a throwaway profile: %s\n", home.c_str());
  std::optional<testing::StandardPki> pki = testing::BuildStandardPki();
  // Building the PKI and installing it must both succeed; either failure ends the demo with 1.
  if (!pki || !testing::InstallStandardPki(*pki)) {
    std::fprintf(err, "tallowmark demo: cannot build the test PKI\n");
    return 1;
  }
  std::fprintf(out, "test PKI:\n");
  for (const testing::PkiMember& m : pki->members) {
    std::string stores;
    // Joins a member's store names with '+' and puts none before the first.
    for (const std::string& store : m.stores) stores += (stores.empty() ? "" : "+") + store;
    std::fprintf(out, "   %-15s %s %s\n", stores.c_str(), PadRight(m.subject, 38).c_str(),
                 m.has_key ? "(with key)" : "");
  }

  std::string error;
  // The two canned "yes" answers are used up in order by the two consent steps below.
  std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText(kAnswers, error);
  if (!ui) {
    std::fprintf(err, "tallowmark demo: %s\n", error.c_str());
    return 1;
  }
  Control control(*ui, settings);
  Demo demo(out, *ui, control, work);

  demo.Step("Base64 of a text", [&] {
    Bstr encoded;
    const int32_t status = control.Base64Encode(Bstr(u"Tallowmark 签名控件"), encoded);
    demo.Say("Base64", encoded);
    return status;
  });

  // Declared outside the lambda so the next step can verify this signature; envelope and
  // form_signature are held the same way.
  Bstr signature;
  demo.Step("a form of two fields and a file, signed by Alice (SignSource)", [&] {
    int32_t status = BuildForm(control, invoice);
    std::fprintf(out, "   form record: %d bytes\n", control.state().source.Length());
    status |= control.SignSource(Bstr(u"CN=Alice"), signature);
    demo.Say("signature", signature);
    demo.SayItems(true);
    return status;
  });

  demo.Step("the signature verified and the form taken apart (VerifyToResult)", [&] {
    int32_t status = control.VerifyToResult(signature);
    demo.SayItems(true);
    control.SetSilentMode(1);  // files go to the stubPath folder
    status |= demo.TakeApart();
    control.SetSilentMode(0);
    return status;
  });

  Bstr envelope;
  demo.Step("the same form enveloped for the recipient (EncryptSource)", [&] {
    int32_t status = BuildForm(control, invoice);
    status |= control.EncryptSource(Bstr(u"CN=Recipient"), envelope);
    demo.Say("envelope", envelope);
    demo.SayItems(false);
    return status;
  });

  demo.Step("the envelope opened and taken apart (DecryptToResult)", [&] {
    int32_t status = control.DecryptToResult(envelope);
    control.SetSilentMode(1);
    status |= demo.TakeApart();
    control.SetSilentMode(0);
    return status;
  });

  demo.Step("a text signed after the user's consent (ConfirmSignText)", [&] {
    control.SetSignText(Bstr(u"我同意支付 1,280.00 元"));
    control.SetSignerDN(Bstr(u"CN=Bob 1024"));
    // Confirmation must be enabled before ConfirmSignText so the consent box appears and takes the
    // first scripted answer.
    control.EnableConfirm();
    int32_t status = control.ConfirmSignText();
    int32_t code = 0;
    control.GetErrorCode(code);
    Bstr text_signature;
    control.GetTextSignature(text_signature);
    demo.Say("text signature", text_signature);
    Bstr signer;
    control.GetSignerName(signer);
    demo.Say("signer", signer);
    // A nonzero status wins; otherwise the error code is returned, so a refusal recorded only as a
    // code still shows as the step's status.
    return status != 0 ? status : code;
  });

  Bstr form_signature;
  demo.Step("a form signed after consent and compressed (ConfirmSignForm)", [&] {
    control.AddFormText(Bstr(u"合同编号：2026-117"));
    control.AddFormFile(Bstr::FromUtf8(invoice.string()));
    // The threshold is set low so this small form is compressed, as the step title says.
    control.SetCompressThreshold(1);
    int32_t status = control.ConfirmSignForm();
    int32_t code = 0;
    control.GetErrorCode(code);
    control.GetFormSignature(form_signature);
    demo.Say("form signature (gzip member, single-line Base64)", form_signature);
    return status != 0 ? status : code;
  });

  demo.Step("the compressed older signature verified (VerifyAttachedSignature)", [&] {
    int32_t status = control.VerifyAttachedSignature(form_signature, 0);
    Bstr signer, content, digest;
    control.GetSignerName(signer);
    control.GetVerifiedContent(content);
    control.GetVerifiedDigest(digest);
    demo.Say("signer", signer);
    demo.Say("content (Base64)", content);
    demo.Say("digest message (Base64)", digest);
    return status;
  });

  std::fprintf(out, "\n%s\n",
               demo.failures() == 0 ? "demo complete: every step succeeded"
                                    : "demo complete: some steps FAILED");
  // The process result follows the failure count kept by Step.
  return demo.failures() == 0 ? 0 : 1;
}

}  // namespace tallowmark::host
