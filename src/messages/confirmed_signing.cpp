#include "messages/confirmed_signing.h"

#include <array>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "asn1/blob_compression.h"
#include "asn1/signed_data.h"
#include "certificates/cert_dialogs.h"
#include "certificates/cert_names.h"
#include "control/control.h"
#include "control/errors.h"
#include "control/user_messages.h"
#include "platform/content_digest.h"
#include "platform/error_values.h"
#include "platform/files_io.h"
#include "text/base64.h"
#include "text/byte_view.h"
#include "text/cp936.h"

using tallowmark::certificates::CertChoiceDialog;
using tallowmark::certificates::DescribeCertItem;
using tallowmark::certificates::NormalizeDnText;

namespace tallowmark::messages {
namespace {

constexpr std::string_view kCaptionError = "错误";
constexpr std::string_view kConfirmPrompt = "请确认是否对以下信息签名:\n\n";
// Labels are received in 128-byte buffers, the signer's DN text in 256.
constexpr std::size_t kLabelBuffer = 128;
constexpr std::size_t kSignerNameBuffer = 256;
// Record lengths are eight decimal digits.
constexpr uint64_t kMaxRecordNumber = 99'999'999;

// A failure of a step that is shown to the user in a box (errorCode -11).
struct RaisedMessage {
  std::string text;
};

void AppendNumber(std::string& out, uint64_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(value));
  out.append(digits, 8);
}

// CutAtCharacter shortens a code page 936 text to at most `limit` bytes
// without splitting a two-byte character.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  while (end < limit) {
    const auto b = static_cast<unsigned char>(text[end]);
    const std::size_t width = (b >= 0x81 && b <= 0xFE && end + 1 < text.size()) ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return text.substr(0, end);
}

// FieldsOf: the entries of formText, each "%08d" L then L bytes, as they are
// shown; an entry whose length does not fit what follows ends the list (the
// entries are written by AddFormText, so this does not happen).
std::vector<std::string> FieldsOf(std::string_view entries) {
  std::vector<std::string> fields;
  while (entries.size() >= 8) {
    uint64_t length = 0;
    for (char c : entries.substr(0, 8)) {
      if (c < '0' || c > '9') return fields;
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    entries.remove_prefix(8);
    if (length > entries.size()) break;
    fields.emplace_back(entries.substr(0, length));
    entries.remove_prefix(length);
  }
  return fields;
}

SignFormOutcome Refused(std::string message) { return {0, std::move(message), {}}; }

std::string_view UpToZero(std::string_view bytes) {
  return bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
}

// ReadWholeFile reads a file named by a code page 936 path. A file that
// opens but cannot be read whole, or is `max_file_size` bytes or more, is
// `too_long`.
std::optional<std::string> ReadWholeFile(std::string_view gbk_path, bool& too_long,
                                         int32_t max_file_size) {
  too_long = false;
  platform::ReadOptions options;
  options.max_bytes = max_file_size > 0 ? static_cast<std::uintmax_t>(max_file_size) - 1 : 0;
  platform::ReadResult read = platform::ReadFileWhole(Utf8FromGbk(gbk_path), options);
  if (read.status == platform::ReadStatus::kOpenFailed) return std::nullopt;
  if (read.status != platform::ReadStatus::kOk || max_file_size <= 0) {
    too_long = true;
    return std::nullopt;
  }
  return std::string(read.bytes.begin(), read.bytes.end());
}

// Label is the display name of a certificate as a 128-byte buffer holds it.
std::string Label(const platform::CertContext& cert, bool issuer) {
  return std::string(
      CutAtCharacter(platform::GetSimpleDisplayName(cert, issuer), kLabelBuffer - 1));
}

int32_t RunChoice(ui::UserInterface& ui, std::span<const platform::CertContext> certs,
                  std::string& message) {
  std::vector<std::string> subjects;
  std::vector<std::string> issuers;
  for (const platform::CertContext& cert : certs) {
    std::string subject = Label(cert, false);
    if (subject.empty()) {
      message = "证书缺少主题信息！";
      return -1;
    }
    std::string issuer = Label(cert, true);
    if (issuer.empty()) {
      message = "证书缺少签发者信息！";
      return -1;
    }
    subjects.push_back(std::move(subject));
    issuers.push_back(std::move(issuer));
  }
  CertChoiceDialog dialog(static_cast<int32_t>(subjects.size()), subjects, issuers);
  std::vector<ui::CertItemDetail> details;
  for (const platform::CertContext& cert : certs) details.push_back(DescribeCertItem(cert));
  dialog.context().SetDetails(std::move(details));
  dialog.Run(ui);
  return dialog.result();
}

std::vector<platform::CertContext> AllCertificates(const platform::CertStore& store) {
  std::vector<platform::CertContext> certs;
  for (platform::CertContext cert = store.Enumerate({}); cert; cert = store.Enumerate(cert)) {
    certs.push_back(cert);
  }
  return certs;
}

void ReleaseForm(ControlState& control) {
  control.signForm.Clear();
  control.formText.Reset();
  control.formFiles.Reset();
}

void ReleaseContent(ControlState& control, ConfirmMode mode) {
  if (mode == ConfirmMode::kText) {
    control.signText.Reset();
  } else {
    ReleaseForm(control);
  }
}

// The steps of ConfirmedSign; a RaisedMessage ends them with -11 and a box.
void SignSteps(ControlState& control, ConfirmMode mode) {
  ui::UserInterface& ui = control.ui;

  // 1. The content.
  std::string_view content;
  SignFormOutcome built;
  if (mode == ConfirmMode::kText) {
    if (control.signText.IsNull()) throw RaisedMessage{"未输入明文，无法进行签名！"};
    content = control.signText.View();
  } else {
    built = BuildSignForm(control);
    if (built.code != 0) {
      control.errorCode = built.code;
      return;
    }
    if (!built.message.empty()) throw RaisedMessage{built.message};
    content = control.signForm.View();
  }

  // 2. The user's consent.
  if (control.confirmEnabled != 0) {
    // The whole text is shown: a confirmation that left out the end of what
    // is signed (an amount, an account) would not be one.
    std::string text = GbkFromUtf8(kConfirmPrompt);
    text += content;
    const std::string caption = GbkFromUtf8("确认签名");
    ui::BoxRequest request;
    request.text = UpToZero(text);  // a form with zero bytes is shown cut
    request.caption = caption;
    request.style = ui::kBoxQuestionYesNo;
    request.origin = control.pageOrigin;
    if (mode == ConfirmMode::kForm) request.form = &built.view;
    const ui::BoxAnswer answer = ui.Box(request);
    if (answer != ui::kAnswerYes) {
      control.errorCode = code::kUserDeclined;
      ReleaseContent(control, mode);
      return;
    }
  }

  // 3. The personal store.
  std::optional<platform::CertStore> store;
  if (auto opened = platform::CertStore::OpenSystem(u"MY", nullptr))
    store = std::move(opened).value();
  if (!store) throw RaisedMessage{"The \"MY\" store could not be opened."};

  // 4. The signer.
  platform::CertContext signer;
  std::string message;
  const bool filter = !control.signerDnText.IsNull() && !control.signerDn.IsNull();
  if (!filter) {
    const std::vector<platform::CertContext> all = AllCertificates(*store);
    const int32_t chosen = RunChoice(ui, all, message);
    if (!message.empty()) throw RaisedMessage{message};
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= all.size()) {
      control.errorCode = code::kUserDeclined;
      ReleaseForm(control);
      return;
    }
    signer = all[static_cast<std::size_t>(chosen)];
  } else {
    const std::string normalized = NormalizeDnText(control.signerDn.View());
    // Without a delimiter the parts cannot be told apart: the whole text is one part.
    const std::vector<std::string_view> pieces =
        SplitAtDelimiter(normalized, control.dnDelimiter.View());
    std::vector<platform::CertContext> matches;
    for (const platform::CertContext& cert : AllCertificates(*store)) {
      const platform::Outcome<std::string> subject = platform::NameToStr(cert.subject_der());
      if (!subject) continue;
      for (std::string_view piece : pieces) {
        if (subject->find(piece) != std::string::npos) {
          matches.push_back(cert);
          break;
        }
      }
    }
    if (matches.empty()) {
      CertChoiceDialog empty(0, {}, {});
      empty.Run(ui);
      ReleaseForm(control);
      throw RaisedMessage{"找不到指定证书!"};
    }
    if (matches.size() == 1) {
      signer = matches.front();
    } else {
      const int32_t chosen = ChooseMatchingSignerInStore(ui, matches, message);
      if (!message.empty()) throw RaisedMessage{message};
      if (chosen < 0 || static_cast<std::size_t>(chosen) >= matches.size()) {
        control.errorCode = code::kUserDeclined;
        ReleaseForm(control);
        return;
      }
      signer = matches[static_cast<std::size_t>(chosen)];
    }
  }
  store.reset();

  // 5. The signature. The platform makes the message in one call, so a
  // failure is reported as the size request's.
  std::vector<uint8_t> blob;
  platform::Outcome<> signing = platform::Failure{platform::error::kSuccess};
  try {
    signing = platform::SignMessage(blob, signer, AsBytes(content), mode == ConfirmMode::kText);
  } catch (const std::bad_alloc&) {
    throw RaisedMessage{"Memory allocation error while signing."};
  }
  if (!signing) {
    ReleaseContent(control, mode);
    control.errorCode = code::kSignSizeFailed;
    ShowPlatformError(control, "获取签名包的长度", signing.error());
    return;
  }

  // 6. The signer, read back by the control's own library.
  std::array<char, asn1::kDnTextOctets> dn_text{};
  std::array<char, asn1::kIssuerNameOctets> issuer_name{};
  if (asn1::ReadBlobSigner(blob, dn_text, issuer_name) < 0) {
    control.errorCode = code::kSignerNotReadable;
    return;
  }
  control.signerName =
      MbToWide(CutAtCharacter(UpToZero({dn_text.data(), dn_text.size()}), kSignerNameBuffer - 1));

  // 7. Compression from the threshold on.
  asn1::CompressBlob(static_cast<uint32_t>(control.compressThreshold), blob);

  // 8. Single-line Base64.
  try {
    std::string text(blob.size() * 4 / 3 + 1024, '\0');
    const int32_t written =
        EncodeBase64Plain(blob, {reinterpret_cast<uint8_t*>(text.data()), text.size()});
    if (written < 0) {
      control.errorCode = code::kOldOutOfMemory;
      return;
    }
    text.resize(static_cast<std::size_t>(written));
    (mode == ConfirmMode::kForm ? control.formSignature : control.textSignature) =
        MbText::FromBytes(text);
  } catch (const std::bad_alloc&) {
    control.errorCode = code::kOldOutOfMemory;
    return;
  }
  control.errorCode = code::kOk;

  // 9. The collected entries are used up; signForm stays until a signature is taken.
  control.signText.Reset();
  control.formText.Reset();
  control.formFiles.Reset();
}

}  // namespace

SignFormOutcome BuildSignForm(ControlState& control) {
  if (control.formText.IsNull() && control.formFiles.IsNull()) {
    return Refused("未完成表单内容/文件名输入!");
  }
  try {
    ui::FormView view;
    view.fields = FieldsOf(control.formText.View());
    std::string record;
    AppendNumber(record, control.formText.size());
    record += control.formText.View();
    const std::size_t files_length_at = record.size();
    AppendNumber(record, 0);

    uint64_t files_length = 0;
    for (std::string_view path : SplitAtDelimiter(control.formFiles.View(), "\t")) {
      if (path.empty()) continue;
      const std::size_t slash = path.rfind('/');
      if (slash == std::string_view::npos) return Refused("无法打开文件!");
      const std::string_view name = path.substr(slash + 1);
      bool too_long = false;
      std::optional<std::string> content = ReadWholeFile(path, too_long, control.maxFileSize);
      if (!content) return Refused(too_long ? "文件长度过长!" : "无法打开文件!");
      const uint64_t entry = 8 + name.size() + content->size();
      files_length += 8 + entry;
      // The eight-digit lengths cannot describe a larger record.
      if (entry > kMaxRecordNumber || files_length > kMaxRecordNumber)
        return Refused("文件长度过长!");
      AppendNumber(record, entry);
      AppendNumber(record, name.size());
      record += name;
      record += *content;
      view.files.push_back(
          {std::string(name), content->size(), platform::Sha256Hex(AsBytes(*content))});
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(files_length));
    record.replace(files_length_at, 8, digits, 8);

    control.signForm = ByteBuf(std::move(record));
    control.formText.Reset();
    control.formFiles.Reset();
    return {0, {}, std::move(view)};
  } catch (const std::bad_alloc&) {
    return SignFormOutcome{code::kOldOutOfMemory, {}, {}};
  }
}

int32_t ChooseSignerInStore(ui::UserInterface& ui, const platform::CertStore& store,
                            std::string& message) {
  const std::vector<platform::CertContext> all = AllCertificates(store);
  return RunChoice(ui, all, message);
}

int32_t ChooseMatchingSignerInStore(ui::UserInterface& ui,
                                    std::span<const platform::CertContext> matches,
                                    std::string& message) {
  return RunChoice(ui, matches, message);
}

void ConfirmedSign(ControlState& control, ConfirmMode mode) {
  try {
    SignSteps(control, mode);
  } catch (const RaisedMessage& raised) {
    control.errorCode = code::kRaisedMessage;
    ShowMessage(control, raised.text, kCaptionError, ui::kBoxExclamation);
  }
}

}  // namespace tallowmark::messages

namespace tallowmark {

int32_t Control::ConfirmSignForm() {
  const platform::ScopedKeyUse keys = UseKeys();
  messages::ConfirmedSign(state_, messages::ConfirmMode::kForm);
  return 0;
}

int32_t Control::ConfirmSignText() {
  const platform::ScopedKeyUse keys = UseKeys();
  messages::ConfirmedSign(state_, messages::ConfirmMode::kText);
  return 0;
}

}  // namespace tallowmark
