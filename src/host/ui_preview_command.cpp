/*
 * Implements the ui-preview command, which asks a preview user interface to draw each dialog of
 * the program into a directory and then checks that every expected picture exists. The run goes in
 * a fixed order: message boxes raised by a real control, the certificate dialogs, the open and
 * save dialogs, then consent and PIN requests, all filled with sample Chinese text. Answers are
 * thrown away; only the pictures matter. The exit status is 2 for bad arguments and 1 when the
 * directory, the interface or any picture is missing.
 */
#include "host/ui_preview_command.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "certificates/cert_dialogs.h"
#include "control/control.h"
#include "host/call_line.h"
#include "platform/gui_module.h"
#include "platform/settings.h"
#include "text/cp936.h"
#include "text/text_buffers.h"

namespace tallowmark::host {
namespace {

// The pictures, in the order they are made.
constexpr std::string_view kPictures[] = {
    "box-plain", "box-question", "box-stop",       "box-exclamation", "dialog-203", "dialog-104",
    "open",      "save",         "consent-always", "consent",         "pin",        "pin-retries"};

// The message boxes come from the control itself, answered by the
// drawing front end with their defaults.
void ShowControlBoxes(platform::UserInterface& ui) {
  // A settings file that does not exist: every setting takes its default.
  Control control(ui, std::filesystem::path("/nonexistent/tallowmark-preview/settings"));
  // Each line is a JSON call run in order on one control, so later calls see the settings made by
  // earlier ones; replies are ignored.
  for (const char* line : {
           R"(["SetDelimiter",","])",
           R"(["SetSignerDN","C=CN,O=示例单位,OU=财务部,L=北京,ST=北京,CN=张三"])",  // plain
           R"(["EnableConfirm"])",
           R"(["SetSignText","我同意支付 1,280.00 元，用于采购办公用品。"])",
           R"(["ConfirmSignText"])",        // question, Yes/No
           R"(["VerifyStoredSignature"])",  // stop
           R"(["SetBase64Input",null])",    // exclamation
       }) {
    (void)CallLine(control, line);
  }
}

// The selection dialog reads a flat list of three entries per person (subject, issuer, a fixed
// name field); the choice dialog then gets the same subjects and issuers as two lists.
void ShowCertificateDialogs(platform::UserInterface& ui) {
  TextList candidates;
  const std::vector<std::pair<std::string, std::string>> people = {
      {"张三", "Test CA"}, {"李四", "Test CA"}, {"Alice", "示例银行 CA"}};
  // These keep the converted names alive for the choice dialog after the loop.
  std::vector<std::string> subjects;
  std::vector<std::string> issuers;
  for (const auto& [subject, issuer] : people) {
    subjects.push_back(GbkFromUtf8(subject));
    issuers.push_back(GbkFromUtf8(issuer));
    (void)candidates.Append(subjects.back());
    (void)candidates.Append(issuers.back());
    (void)candidates.Append("subject-name");
  }
  const std::string caption = GbkFromUtf8("请选择签名用的证书");
  CertSelectDialog select(static_cast<int32_t>(people.size()), &candidates, caption);
  select.Run(ui);
  CertChoiceDialog choice(static_cast<int32_t>(people.size()), subjects, issuers);
  choice.Run(ui);
}

// Results are discarded; showing the dialogs is enough to draw them.
void ShowFileDialogs(platform::UserInterface& ui) {
  platform::FileDialogRequest open;
  open.title = GbkFromUtf8("选择文件");
  open.filter = "*.*";
  (void)ui.OpenFile(open);
  platform::FileDialogRequest save;
  save.title = GbkFromUtf8("保存文件");
  save.filter = "*.*";
  save.suggested = GbkFromUtf8("合同.pdf");
  (void)ui.SaveFile(save);
}

void ShowBridgeRequests(platform::UserInterface& ui) {
  platform::ConsentRequest connect;
  connect.origin = "https://bank.example";
  connect.method = "connect";
  connect.offer_always = true;
  (void)ui.Consent(connect);

  platform::ConsentRequest sign;
  sign.origin = "https://bank.example";
  sign.method = "SignData";
  sign.certificate = GbkFromUtf8("C=CN, O=示例单位, CN=张三");
  sign.issuer = GbkFromUtf8("C=CN, O=Test CA, CN=Test CA");
  sign.validity = "2026-01-01 至 2027-01-01";
  sign.summary = GbkFromUtf8("text, 18 bytes: 我同意支付 1,280.00 元");
  (void)ui.Consent(sign);

  platform::PinRequest pin;
  pin.token = GbkFromUtf8("张三的 USB Key");
  pin.certificate = GbkFromUtf8("C=CN, O=示例单位, CN=张三");
  (void)ui.Pin(pin);
  // The same request shown again after a wrong entry with two retries left, for the second PIN
  // picture.
  pin.retries_left = 2;
  pin.after_wrong = true;
  (void)ui.Pin(pin);
}

}  // namespace

int RunUiPreview(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  // Exactly two arguments, --out then a directory, are accepted.
  if (args.size() != 2 || args[0] != "--out") {
    std::fprintf(err, "usage: tallowmark ui-preview --out DIR\n");
    return 2;
  }
  const std::filesystem::path dir = args[1];
  std::error_code failed;
  std::filesystem::create_directories(dir, failed);
  // Either a failed create or a path that is not a directory stops the run.
  if (failed || !std::filesystem::is_directory(dir, failed)) {
    std::fprintf(err, "tallowmark ui-preview: cannot create %s\n", dir.c_str());
    return 1;
  }
  // Pictures left from an earlier run are deleted first, so one could not pass the final check;
  // failures to remove are ignored.
  for (std::string_view name : kPictures) {
    std::filesystem::remove(dir / (std::string(name) + ".png"), failed);
  }
  // Drawing needs no screen.
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);

  std::string why;
  std::unique_ptr<platform::UserInterface> ui =
      platform::LoadPreviewUserInterface(dir.string(), why);
  // On failure `why` holds the reason, printed as the error.
  if (!ui) {
    std::fprintf(err, "tallowmark ui-preview: %s\n", why.c_str());
    return 1;
  }
  ShowControlBoxes(*ui);
  ShowCertificateDialogs(*ui);
  ShowFileDialogs(*ui);
  ShowBridgeRequests(*ui);

  // Each picture found is printed on out; each missing one is reported on err and makes the status
  // 1.
  int missing = 0;
  for (std::string_view name : kPictures) {
    const std::filesystem::path file = dir / (std::string(name) + ".png");
    if (std::filesystem::is_regular_file(file, failed)) {
      std::fprintf(out, "%s\n", file.c_str());
    } else {
      std::fprintf(err, "tallowmark ui-preview: %s was not drawn\n", file.c_str());
      ++missing;
    }
  }
  return missing == 0 ? 0 : 1;
}

}  // namespace tallowmark::host
