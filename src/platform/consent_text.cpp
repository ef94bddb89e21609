/*
 * Turns a web page's method name into consent words: three exact names, then substring tests taken
 * in order, first match winning, else the private-key wording; ConsentMethodLine appends the name
 * itself, filtered.
 */
#include "platform/consent_text.h"

namespace tallowmark::platform {

std::string_view ConsentMethodWords(std::string_view method) {
  const auto has = [method](std::string_view part) {
    return method.find(part) != std::string_view::npos;
  };
  if (method == "connect") return "连接签名控件";
  if (method == "release") return "把解密出的内容交给网页";
  if (method == "certificates") return "查看您有哪些证书";
  const bool signs = has("Sign");
  const bool encrypts = has("Encrypt");
  // Tested before the single cases, so "SignAndEncrypt" or "SignEnvelope" reads as both signing
  // and enveloping.
  if (signs && (encrypts || has("Envelope"))) return "签名并制作数字信封";
  if (signs) return "对内容签名";
  if (encrypts) return "制作数字信封（加密给收件人）";
  if (has("Envelope") || has("Open") || has("Decrypt")) return "打开数字信封（解密）";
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

}  // namespace tallowmark::platform
