/*
 * Turns the facts of a request into the Chinese UTF-8 phrases that the front ends show. It maps a
 * method name to plain words, groups byte counts by thousands, rewrites validity ranges and lays
 * out headings and line lists for signed content. It also builds the detail line that tells
 * certificates apart. Texts in code page 936 (form fields, file names, token names) pass through
 * Utf8FromGbk. The functions hold no state and do not depend on each other's order.
 */
#include "ui/consent_text.h"

#include "text/cp936.h"

namespace tallowmark::ui {

std::string_view ConsentMethodWords(std::string_view method) {
  const auto has = [method](std::string_view part) {
    return method.find(part) != std::string_view::npos;
  };
  // Three names are matched exactly. Every other name is classified by case-sensitive substrings.
  if (method == "connect") return "连接签名控件";
  if (method == "release") return "把解密出的内容交给网页";
  if (method == "certificates") return "查看您有哪些证书";
  const bool signs = has("Sign");
  const bool encrypts = has("Encrypt");
  // E.g. "EncryptAndSign" or a name holding both "Sign" and "Envelope" reads as signing plus an
  // envelope.
  if (signs && (encrypts || has("Envelope"))) return "签名并制作数字信封";
  if (signs) return "对内容签名";
  if (encrypts) return "制作数字信封（加密给收件人）";
  if (has("Envelope") || has("Open") || has("Decrypt")) return "打开数字信封（解密）";
  // Any name matching nothing above.
  return "使用您的私钥";
}

std::string ConsentMethodLine(std::string_view method) {
  std::string line(ConsentMethodWords(method));
  line += "（";
  // The name comes from the page's call; only printable ASCII is shown.
  for (char c : method.substr(0, 64)) line.push_back(c > 0x20 && c < 0x7F ? c : '?');
  line += "）";
  return line;
}

}  // namespace tallowmark::ui

namespace tallowmark::ui {

std::string ByteCount(uint64_t bytes) {
  const std::string digits = std::to_string(bytes);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before digit i when the digits left form a multiple of three: "1234567" gets
    // commas at i=1 (6 left) and i=4 (3 left), giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  grouped.append(" 字节");
  return grouped;
}

std::string ValidityWords(std::string_view validity) {
  constexpr std::string_view kTo = " to ";
  // Only the first " to " is replaced.
  const std::size_t at = validity.find(kTo);
  if (at == std::string_view::npos) return std::string(validity);
  return std::string(validity.substr(0, at)) + " 至 " +
         std::string(validity.substr(at + kTo.size()));
}

std::string ContentHeading(const ConsentContent& content) {
  switch (content.kind) {
    case ConsentContent::kText: return "文本，" + ByteCount(content.text.size());
    case ConsentContent::kForm:
      return "表单：" + std::to_string(content.form.fields.size()) + " 个字段，" +
             std::to_string(content.form.files.size()) + " 个文件";
    case ConsentContent::kBytes: return "数据，" + ByteCount(content.bytes);
    case ConsentContent::kNone: break;
  }
  // kNone gives an empty heading.
  return {};
}

std::string FormLines(const FormView& form) {
  std::string lines;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    lines += "字段 " + std::to_string(i + 1) + "：" + Utf8FromGbk(form.fields[i]) + "\n";
  }
  for (std::size_t i = 0; i < form.files.size(); ++i) {
    const FormFileView& file = form.files[i];
    lines += "文件 " + std::to_string(i + 1) + "：" + Utf8FromGbk(file.name) + "，" +
             ByteCount(file.size) + "，SHA-256：" + file.sha256 + "\n";
  }
  // A form with neither fields nor files still gets one line.
  if (form.fields.empty() && form.files.empty()) lines += "（空表单）\n";
  return lines;
}

std::string_view BoxQuestion(std::string_view text) {
  const std::size_t blank = text.find("\n\n");
  return blank == std::string_view::npos ? text : text.substr(0, blank);
}

std::string_view CertItemMarkWords(CertItemDetail::Mark mark) {
  switch (mark) {
    case CertItemDetail::kExpired: return "已过期";
    case CertItemDetail::kNotYetValid: return "尚未生效";
    case CertItemDetail::kRevoked: return "已吊销";
    case CertItemDetail::kUsable: break;
  }
  return {};
}

std::string CertItemDetailLine(const CertItemDetail& detail) {
  constexpr std::string_view kGap = "　";  // an ideographic space between parts
  std::string line;
  // Empty parts are skipped, and the gap goes only between parts.
  auto add = [&line, kGap](std::string_view part) {
    if (part.empty()) return;
    if (!line.empty()) line += kGap;
    line += part;
  };
  if (!detail.valid_to.empty()) add("至 " + detail.valid_to);
  if (!detail.serial_tail.empty()) add("序列号尾号 " + detail.serial_tail);
  // The token part is always present; without a token it names the local machine.
  add(detail.token.empty() ? std::string("本机") : "令牌：" + Utf8FromGbk(detail.token));
  add(CertItemMarkWords(detail.mark));
  return line;
}

}  // namespace tallowmark::ui
