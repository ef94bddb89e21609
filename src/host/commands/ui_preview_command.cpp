/*
 * Draws every dialog style of the desktop front end to PNG files without a screen. RunUiPreview
 * prepares the output folder and deletes pictures left from an earlier run. It then loads the
 * preview user interface and has four helpers raise, in turn, message boxes through a Control, the
 * certificate dialogs, the open and save dialogs, and the consent and PIN requests. Dialog texts
 * are turned from UTF-8 into code page 936 before they are handed over. Success is judged
 * afterwards only by whether a file exists for each name in kPictures, so the helpers discard
 * every result.
 */
#include "host/commands/ui_preview_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include "certificates/cert_dialogs.h"
#include "control/control.h"

#include "host/call_line.h"
#include "platform/settings.h"
#include "text/cp936.h"
#include "text/text_buffers.h"
#include "ui/gui_module.h"

namespace tallowmark::host {
namespace {

// The pictures, in the order they are made.
constexpr std::string_view kPictures[] = {
    "box-plain", "box-question",   "box-stop",   "box-exclamation",  "box-long",
    "box-form",  "dialog-203",     "dialog-104", "dialog-203-marks", "open",
    "save",      "consent-always", "consent",    "consent-long",     "consent-form",
    "pin",       "pin-retries"};

// A payment order long enough that its confirmation needs scrolling.
std::string LongPaymentOrder() {
  // A base order, then 40 numbered detail clauses and a closing sentence, so that the text
  // overflows any dialog and forces scrolling.
  std::string order =
      "付款指令：收款人：北京市海淀区示例科技有限公司；开户行：示例银行北京中关村支行；"
      "账号：6222 0000 1234 5678 901；金额：人民币壹拾贰万捌仟元整（128,000.00 元）；"
      "用途：2026 年度办公设备采购合同（合同编号 HT-2026-0042）第二期货款。";
  for (int i = 1; i <= 40; ++i) {
    order += "明细 " + std::to_string(i) +
             "：办公设备一批，单价与数量以合同附件为准，本期支付该项应付金额的百分之五十。";
  }
  order += "付款人确认：以上内容已核对无误，到账后不予撤销。";
  return order;
}

// The sample files of a form, in a folder of their own that goes with it.
class SampleFiles {
 public:
  // mkdtemp fills in the XXXXXX in place; when it fails, dir_ and paths_ stay empty, so the form
  // gets no files and the destructor removes nothing.
  SampleFiles() {
    char pattern[] = "/tmp/tallowmark-preview-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    for (const auto& [name, text] :
         {std::pair<const char*, const char*>{"合同.pdf", "%PDF-1.4 sample\n"},
          {"报价单.xlsx", "sample quotation\n"}}) {
      const std::filesystem::path file = dir_ / name;
      // A file that cannot be opened is skipped rather than listed, so paths() names only files
      // that were written.
      if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fputs(text, out);
        std::fclose(out);
        paths_.push_back(file.string());
      }
    }
  }
  // The error_code overload keeps remove_all from throwing out of the destructor; a failed removal
  // is ignored.
  ~SampleFiles() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // Copying is deleted because two copies would both delete the same folder.
  SampleFiles(const SampleFiles&) = delete;
  SampleFiles& operator=(const SampleFiles&) = delete;
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> paths_;
};

// The message boxes come from the control itself, answered by the
// drawing front end with their defaults.
void ShowControlBoxes(ui::UserInterface& ui) {
  // A settings file that does not exist: every setting takes its default.
  Control control(ui, std::filesystem::path("/nonexistent/tallowmark-preview/settings"));
  // Each line is a JSON array of a method name and its arguments, run through CallLine for the box
  // it raises. The trailing comments name the box style each call is expected to produce.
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
  // A confirmation that needs scrolling, and one of a form.
  (void)CallLine(control, nlohmann::json::array({"SetSignText", LongPaymentOrder()}).dump());
  (void)CallLine(control, R"(["ConfirmSignText"])");
  // Declared before the AddFormFile calls so the folder and its files last until after
  // ConfirmSignForm; they are deleted only when the function returns.
  SampleFiles files;
  for (const char* field : {"合同编号：HT-2026-0042", "甲方：北京市海淀区示例科技有限公司",
                            "乙方：示例银行北京中关村支行", "金额：128,000.00 元"}) {
    (void)CallLine(control, nlohmann::json::array({"AddFormText", field}).dump());
  }
  for (const std::string& path : files.paths()) {
    (void)CallLine(control, nlohmann::json::array({"AddFormFile", path}).dump());
  }
  (void)CallLine(control, R"(["ConfirmSignForm"])");
}

// Each certificate takes three consecutive entries in the candidate list: subject, issuer and the
// literal "subject-name". The count passed to both dialogs is people.size(), one per triple.
void ShowCertificateDialogs(ui::UserInterface& ui) {
  TextList candidates;
  const std::vector<std::pair<std::string, std::string>> people = {
      {"张三", "Test CA"}, {"李四", "Test CA"}, {"Alice", "示例银行 CA"}};
  std::vector<std::string> subjects;
  std::vector<std::string> issuers;
  for (const auto& [subject, issuer] : people) {
    // The converted subjects and issuers are kept for CertChoiceDialog and for the third dialog,
    // which reuses the first person's pair.
    subjects.push_back(GbkFromUtf8(subject));
    issuers.push_back(GbkFromUtf8(issuer));
    (void)candidates.Append(subjects.back());
    (void)candidates.Append(issuers.back());
    (void)candidates.Append("subject-name");
  }
  const std::string caption = GbkFromUtf8("请选择签名用的证书");
  certificates::CertSelectDialog select(static_cast<int32_t>(people.size()), &candidates, caption);
  select.Run(ui);
  certificates::CertChoiceDialog choice(static_cast<int32_t>(people.size()), subjects, issuers);
  choice.Run(ui);

  // Asked by a page, over a profile certificate, the same person's token
  // certificate and an expired one.
  std::vector<ui::CertItemDetail> details(3);
  // The details go with the three triples in same_person by index: a profile certificate (empty
  // token label), a token certificate and an expired one.
  details[0] = {"2027-01-01", "0000100A", "", ui::CertItemDetail::kUsable};
  details[1] = {"2027-06-30", "5D3F09C2", GbkFromUtf8("张三的 USB Key"),
                ui::CertItemDetail::kUsable};
  details[2] = {"2025-12-31", "00001005", "", ui::CertItemDetail::kExpired};
  TextList same_person;
  for (int i = 0; i < 3; ++i) {
    (void)same_person.Append(subjects[0]);
    (void)same_person.Append(issuers[0]);
    (void)same_person.Append("subject-name");
  }
  certificates::CertSelectDialog marked(3, &same_person, caption);
  // Details and origin are set on the dialog's context before Run, so this third dialog is drawn
  // with them.
  marked.context().SetDetails(std::move(details));
  marked.context().SetOrigin("https://bank.example");
  marked.Run(ui);
}

void ShowFileDialogs(ui::UserInterface& ui) {
  ui::FileDialogRequest open;
  open.title = GbkFromUtf8("选择文件");
  open.filter = "*.*";
  (void)ui.OpenFile(open);
  ui::FileDialogRequest save;
  save.title = GbkFromUtf8("保存文件");
  save.filter = "*.*";
  save.suggested = GbkFromUtf8("合同.pdf");
  (void)ui.SaveFile(save);
}

void ShowBridgeRequests(ui::UserInterface& ui) {
  ui::ConsentRequest connect;
  connect.origin = "https://bank.example";
  connect.method = "connect";
  connect.offer_always = true;
  (void)ui.Consent(connect);

  ui::ConsentRequest sign;
  sign.origin = "https://bank.example";
  sign.method = "SignData";
  sign.certificate = GbkFromUtf8("C=CN, O=示例单位, CN=张三");
  sign.issuer = GbkFromUtf8("C=CN, O=Test CA, CN=Test CA");
  sign.validity = "2026-01-01 至 2027-01-01";
  sign.summary = GbkFromUtf8("text, 18 bytes: 我同意支付 1,280.00 元");
  sign.key_location = GbkFromUtf8("本机");
  sign.content.kind = ui::ConsentContent::kText;
  sign.content.text = GbkFromUtf8("我同意支付 1,280.00 元");
  (void)ui.Consent(sign);

  // A text of 2,000 characters, on a token.
  ui::ConsentRequest long_text = sign;
  long_text.key_location = GbkFromUtf8("令牌：张三的 USB Key");
  std::string text;
  while (text.size() < 2000 * 3) text += LongPaymentOrder();
  long_text.content.text = GbkFromUtf8(text);
  // 2,000 characters exactly (code page 936 counts two bytes for each of these).
  std::u16string wide = Utf16FromGbk(long_text.content.text).substr(0, 2000);
  long_text.content.text = GbkFromUtf16(wide);
  // The summary reports the byte count in code page 936. For example, 2,000 characters of two
  // bytes each would give 4,000, and fewer where ASCII digits count one byte.
  long_text.summary =
      GbkFromUtf8("text, " + std::to_string(long_text.content.text.size()) + " bytes: …");
  (void)ui.Consent(long_text);

  // A form of 12 fields and two files, enveloped for a recipient.
  ui::ConsentRequest form = sign;
  form.method = "SignAndEnvelopeData";
  form.recipient = GbkFromUtf8("C=CN, O=示例银行, CN=示例银行对公业务部");
  form.content.kind = ui::ConsentContent::kForm;
  for (int i = 1; i <= 12; ++i) {
    form.content.form.fields.push_back(
        GbkFromUtf8("字段" + std::to_string(i) + "：第 " + std::to_string(i) + " 项申请内容"));
  }
  // Each file entry holds a display name, a size in bytes and a hex digest text.
  form.content.form.files.push_back(
      {GbkFromUtf8("合同.pdf"), 482133,
       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"});
  form.content.form.files.push_back(
      {GbkFromUtf8("报价单.xlsx"), 20480,
       "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"});
  form.summary = GbkFromUtf8("form, 12 fields ... | 2 files");
  (void)ui.Consent(form);

  ui::PinRequest pin;
  pin.token = GbkFromUtf8("张三的 USB Key");
  pin.certificate = GbkFromUtf8("C=CN, O=示例单位, CN=张三");
  (void)ui.Pin(pin);
  // The same request is shown a second time with retries_left and after_wrong set, for the variant
  // with the warning.
  pin.retries_left = 2;
  pin.after_wrong = true;
  (void)ui.Pin(pin);
}

}  // namespace

int RunUiPreview(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  // Exactly two words are accepted: "--out" followed by the directory.
  if (args.size() != 2 || args[0] != "--out") {
    std::fprintf(err, "用法：tallowmark ui-preview --out 目录\n");
    return 2;
  }
  const std::filesystem::path dir = args[1];
  std::error_code failed;
  std::filesystem::create_directories(dir, failed);
  // An existing path that is not a directory also fails here. The error_code is reused, so only
  // this step's result is checked.
  if (failed || !std::filesystem::is_directory(dir, failed)) {
    std::fprintf(err, "tallowmark ui-preview：无法创建目录 %s\n", dir.c_str());
    return 1;
  }
  for (std::string_view name : kPictures) {
    // Stale pictures are removed so that the final check counts only files drawn in this run.
    // Removal errors, such as a file that is absent, are ignored.
    std::filesystem::remove(dir / (std::string(name) + ".png"), failed);
  }
  // Drawing needs no screen.
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);

  std::string why;
  // On failure the loader returns null and leaves the reason in why.
  std::unique_ptr<ui::UserInterface> ui = ui::LoadPreviewUserInterface(dir.string(), why);
  if (!ui) {
    std::fprintf(err, "tallowmark ui-preview: %s\n", why.c_str());
    return 1;
  }
  ShowControlBoxes(*ui);
  ShowCertificateDialogs(*ui);
  ShowFileDialogs(*ui);
  ShowBridgeRequests(*ui);

  // Each absent picture is reported on err and counted; any one of them makes the status 1.
  int missing = 0;
  for (std::string_view name : kPictures) {
    const std::filesystem::path file = dir / (std::string(name) + ".png");
    if (std::filesystem::is_regular_file(file, failed)) {
      std::fprintf(out, "%s\n", file.c_str());
    } else {
      std::fprintf(err, "tallowmark ui-preview：未能画出 %s\n", file.c_str());
      ++missing;
    }
  }
  return missing == 0 ? 0 : 1;
}

}  // namespace tallowmark::host
